#pragma once
// The news panel: a browser placed over Panel1 that stays hidden until its first page is
// complete, and from then on only shows that page: navigations go to the default browser and
// new windows are refused. Built without Qt WebEngine, the panel never shows.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <functional>

class QWidget;

namespace oak {

class NewsPanel : public QObject {
  Q_OBJECT

 public:
  // openUrl opens an address in the default browser.
  NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl);
  ~NewsPanel() override;

  static bool Available();
  void Load(const QUrl& page);
  bool PageLoaded() const { return pageLoaded_; }
  QWidget* Widget() const { return widget_.data(); }

  // The browser's events, public so that a page object can report them.
  void DocumentComplete();
  // True when the navigation must be cancelled (the panel shows its page already).
  bool BeforeNavigate(const QUrl& url);
  // True when the new window must be refused.
  bool NewWindow(const QUrl& currentUrl);

 signals:
  void pageShown();

 private:
  // The browser view, a child window of the window but owned by the panel: the view's page
  // reports to the panel, so the view must not outlive it.
  QPointer<QWidget> widget_;
  bool pageLoaded_ = false;
  std::function<bool(const QUrl&)> openUrl_;
};

}  // namespace oak
