/*
 * Pins a browser to its first page: one flag, set before show_ runs so that nested completions do
 * nothing, switches navigations and new windows from allowed to refused.
 */
#include "skin/news_rules.h"

namespace oak {

void NewsRules::DocumentComplete() {
  if (pageLoaded_) return;
  pageLoaded_ = true;
  if (show_) show_();
}

bool NewsRules::BeforeNavigate(const std::u16string& url) {
  if (!pageLoaded_) return false;
  OpenOutside(url);
  return true;
}

bool NewsRules::NewWindow(const std::u16string& currentUrl) {
  if (!pageLoaded_) return false;
  if (refusals_) refusals_({currentUrl, u"NewWindow2", ProblemLevel::kInformation});
  return true;
}

void NewsRules::OpenOutside(const std::u16string& url) {
  if (openOutside_) openOutside_(url);
}

}  // namespace oak
