#pragma once
// The news panel's rules, the same for every browser a front-end hosts (Qt WebEngine on Linux,
// the WebBrowser control on Windows): the panel stays hidden until its first page is complete,
// and from then on only shows that page. Every later navigation, a sub-frame's as well as the
// page's own, is cancelled and its address goes to the default browser; a new window is refused
// with a box that names the page's address.
#include <functional>
#include <string>

#include "engine/problem.h"

namespace oak {

class NewsRules {
 public:
  // openOutside opens an address in the default browser; show reveals the browser (called once,
  // at the first complete page); refusals shows the box that refuses a new window.
  NewsRules(std::function<void(const std::u16string&)> openOutside, std::function<void()> show,
            ProblemSink refusals)
      : openOutside_(std::move(openOutside)),
        show_(std::move(show)),
        refusals_(std::move(refusals)) {}

  bool PageLoaded() const { return pageLoaded_; }

  // A page of the main frame is complete, all of its frames included.
  void DocumentComplete();
  // True when the navigation must be cancelled: the panel shows its page already, and the
  // address went to the default browser instead.
  bool BeforeNavigate(const std::u16string& url);
  // True when the new window must be refused ("NewWindow2" box with currentUrl). Before the
  // first page is complete the browser may open it.
  bool NewWindow(const std::u16string& currentUrl);
  // A new window asked for before the first page was complete: its address goes to the default
  // browser, the nearest thing to a window of its own, and the panel keeps its page.
  void OpenOutside(const std::u16string& url);

 private:
  std::function<void(const std::u16string&)> openOutside_;
  std::function<void()> show_;
  ProblemSink refusals_;
  bool pageLoaded_ = false;
};

}  // namespace oak
