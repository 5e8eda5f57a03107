// The news panel's browser: a Qt WebEngine view whose page asks the panel about every
// navigation and every new window.
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "frontends/qt/news_browser.h"

namespace oak {
namespace {

// Routes the page's navigation requests, its frames' included, and its new-window requests to
// the panel.
class PanelPage : public QWebEnginePage {
 public:
  PanelPage(NewsBrowserEvents* events, QObject* parent) : QWebEnginePage(parent), events_(events) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return !events_->BeforeNavigate(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override;

 private:
  NewsBrowserEvents* events_;
};

// The page of a window asked for before the news page is complete. It never shows: its first
// navigation goes to the default browser, and the page goes with it.
class OutsidePage : public QWebEnginePage {
 public:
  OutsidePage(NewsBrowserEvents* events, QObject* parent)
      : QWebEnginePage(parent), events_(events) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!done_) {
      done_ = true;
      events_->OpenOutside(url);
      deleteLater();
    }
    return false;
  }

 private:
  NewsBrowserEvents* events_;
  bool done_ = false;
};

QWebEnginePage* PanelPage::createWindow(WebWindowType) {
  if (events_->NewWindow(url())) return nullptr;
  return new OutsidePage(events_, parent());
}

class WebEngineNewsBrowser : public NewsBrowser {
 public:
  WebEngineNewsBrowser(QWidget* window, const QRect& bounds, NewsBrowserEvents* events) {
    auto* view = new QWebEngineView(window);
    view->setPage(new PanelPage(events, view));
    view->setGeometry(bounds);
    view->hide();
    // Only a whole page counts as complete: loadFinished comes once per navigation of the main
    // frame, after all of its frames.
    QObject::connect(view, &QWebEngineView::loadFinished, view, [events](bool ok) {
      if (ok) events->DocumentComplete();
    });
    view_ = view;
  }
  // The view is a child of the window but goes with the browser: its page reports to the panel,
  // which must outlive it.
  ~WebEngineNewsBrowser() override { delete view_.data(); }

  QWidget* View() const override { return view_.data(); }
  void Load(const QUrl& page) override {
    if (view_) view_->load(page);
  }

 private:
  QPointer<QWebEngineView> view_;
};

}  // namespace

std::unique_ptr<NewsBrowser> MakeWebEngineNewsBrowser(QWidget* window, const QRect& bounds,
                                                      NewsBrowserEvents* events) {
  return std::make_unique<WebEngineNewsBrowser>(window, bounds, events);
}

}  // namespace oak
