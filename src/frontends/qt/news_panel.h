#pragma once
// The news panel: a browser placed over Panel1, following the panel's rules of the skin core
// (skin/news_rules.h): hidden until its first page is complete, and from then on only showing
// that page. The browser is made on demand, so that a window can show before the web engine is
// loaded.
#include <QObject>
#include <QRect>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "frontends/qt/news_browser.h"
#include "skin/news_rules.h"

class QWidget;

namespace oak {

class NewsPanel : public QObject, private NewsBrowserEvents {
  Q_OBJECT

 public:
  // openUrl opens an address in the default browser; makeBrowser makes the browser itself.
  NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl,
            NewsBrowserFactory makeBrowser);
  ~NewsPanel() override;

  // Loads the page, at once when the browser is made, or else when it is.
  void Load(const QUrl& page);
  // True when a page waits for the browser to be made.
  bool HasPendingPage() const { return pending_.has_value(); }
  // Makes the browser if it is not made yet and loads the page waiting for it. False when there
  // is no browser to be had.
  bool MakeBrowser();
  bool PageLoaded() const { return rules_.PageLoaded(); }
  // The browser's view; null until the browser is made.
  QWidget* View() const { return browser_ ? browser_->View() : nullptr; }

  // The browser's events, public so that a page can report them.
  void DocumentComplete() override;
  // True when the navigation must be cancelled (the panel shows its page already).
  bool BeforeNavigate(const QUrl& url) override;
  // True when the new window must be refused.
  bool NewWindow(const QUrl& currentUrl) override;
  // A new window asked for before the first page is complete opens its address in the default
  // browser, the nearest thing to a window of its own; the panel keeps its page.
  void OpenOutside(const QUrl& url) override;

 signals:
  void pageShown();

 private:
  QWidget* window_;
  QRect bounds_;
  std::function<bool(const QUrl&)> openUrl_;
  NewsBrowserFactory makeBrowser_;
  std::unique_ptr<NewsBrowser> browser_;
  bool browserTried_ = false;
  std::optional<QUrl> pending_;
  NewsRules rules_;
};

}  // namespace oak
