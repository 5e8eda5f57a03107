#include "skin/news_rules.h"

#include "platform/message_box.h"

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
  platform::ShowMessageBox(currentUrl, u"NewWindow2", platform::MessageIcon::Information);
  return true;
}

void NewsRules::OpenOutside(const std::u16string& url) {
  if (openOutside_) openOutside_(url);
}

}  // namespace oak
