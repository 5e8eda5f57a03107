#include "window/news_panel.h"

#include <QWidget>

#include "platform/message_box.h"

#ifdef OAK_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

namespace oak {

#ifdef OAK_HAVE_WEBENGINE
namespace {

// Routes the page's navigation requests and new-window requests to the panel.
class PanelPage : public QWebEnginePage {
 public:
  PanelPage(NewsPanel* panel, QObject* parent) : QWebEnginePage(parent), panel_(panel) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame) return true;
    return !panel_->BeforeNavigate(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    if (panel_->NewWindow(url())) return nullptr;
    // Before the first page is complete a new window opens in the panel itself.
    return this;
  }

 private:
  NewsPanel* panel_;
};

}  // namespace
#endif

NewsPanel::NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl)
    : QObject(window), openUrl_(std::move(openUrl)) {
#ifdef OAK_HAVE_WEBENGINE
  auto* view = new QWebEngineView(window);
  view->setPage(new PanelPage(this, view));
  view->setGeometry(bounds);
  view->hide();
  // Only a whole page counts as complete: loadFinished comes once per navigation of the main
  // frame, after all of its frames.
  connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (ok) DocumentComplete();
  });
  widget_ = view;
#else
  (void)window;
  (void)bounds;
#endif
}

NewsPanel::~NewsPanel() {
  delete widget_.data();
}

bool NewsPanel::Available() {
#ifdef OAK_HAVE_WEBENGINE
  return true;
#else
  return false;
#endif
}

void NewsPanel::Load(const QUrl& page) {
#ifdef OAK_HAVE_WEBENGINE
  if (auto* view = qobject_cast<QWebEngineView*>(widget_)) view->load(page);
#else
  (void)page;
#endif
}

void NewsPanel::DocumentComplete() {
  if (pageLoaded_ || !widget_) return;
  pageLoaded_ = true;
  widget_->show();
  widget_->raise();
  widget_->window()->update();
  emit pageShown();
}

bool NewsPanel::BeforeNavigate(const QUrl& url) {
  if (!pageLoaded_) return false;
  if (openUrl_) openUrl_(url);
  return true;
}

bool NewsPanel::NewWindow(const QUrl& currentUrl) {
  if (!pageLoaded_) return false;
  platform::ShowMessageBox(currentUrl.toString().toStdU16String(), u"NewWindow2",
                           platform::MessageIcon::Information);
  return true;
}

}  // namespace oak
