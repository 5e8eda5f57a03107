#pragma once
// The news panel: a Qt WebEngine view placed over Panel1, following the panel's rules of the
// skin core (skin/news_rules.h): hidden until its first page is complete, and from then on only
// showing that page.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

#include "skin/news_rules.h"

class QWidget;

namespace oak {

class NewsPanel : public QObject {
  Q_OBJECT

 public:
  // openUrl opens an address in the default browser.
  NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl);
  ~NewsPanel() override;

  void Load(const QUrl& page);
  bool PageLoaded() const { return rules_.PageLoaded(); }
  QWebEngineView* View() const { return view_.data(); }

  // The browser's events, public so that a page object can report them.
  void DocumentComplete();
  // True when the navigation must be cancelled (the panel shows its page already).
  bool BeforeNavigate(const QUrl& url);
  // True when the new window must be refused.
  bool NewWindow(const QUrl& currentUrl);
  // A new window asked for before the first page is complete opens its address in the default
  // browser, the nearest thing to a window of its own; the panel keeps its page.
  void OpenOutside(const QUrl& url);

 signals:
  void pageShown();

 private:
  // A child window of the window but owned by the panel: the view's page reports to the panel,
  // so the view must not outlive it.
  QPointer<QWebEngineView> view_;
  std::function<bool(const QUrl&)> openUrl_;
  NewsRules rules_;
};

}  // namespace oak
