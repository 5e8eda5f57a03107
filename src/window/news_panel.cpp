#include "window/news_panel.h"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace oak {
namespace {

// Routes the page's navigation requests, its frames' included, and its new-window requests to
// the panel.
class PanelPage : public QWebEnginePage {
 public:
  PanelPage(NewsPanel* panel, QObject* parent) : QWebEnginePage(parent), panel_(panel) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return !panel_->BeforeNavigate(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override;

 private:
  NewsPanel* panel_;
};

// The page of a window asked for before the news page is complete. It never shows: its first
// navigation goes to the default browser, and the page goes with it.
class OutsidePage : public QWebEnginePage {
 public:
  explicit OutsidePage(NewsPanel* panel) : QWebEnginePage(panel), panel_(panel) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!done_) {
      done_ = true;
      panel_->OpenOutside(url);
      deleteLater();
    }
    return false;
  }

 private:
  NewsPanel* panel_;
  bool done_ = false;
};

QWebEnginePage* PanelPage::createWindow(WebWindowType) {
  if (panel_->NewWindow(url())) return nullptr;
  return new OutsidePage(panel_);
}

}  // namespace

NewsPanel::NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl)
    : QObject(window),
      openUrl_(std::move(openUrl)),
      rules_(
          [this](const std::u16string& url) {
            if (openUrl_) openUrl_(QUrl(QString::fromStdU16String(url), QUrl::StrictMode));
          },
          [this] {
            view_->show();
            view_->raise();
            view_->window()->update();
            emit pageShown();
          }) {
  auto* view = new QWebEngineView(window);
  view->setPage(new PanelPage(this, view));
  view->setGeometry(bounds);
  view->hide();
  // Only a whole page counts as complete: loadFinished comes once per navigation of the main
  // frame, after all of its frames.
  connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (ok) DocumentComplete();
  });
  view_ = view;
}

NewsPanel::~NewsPanel() {
  delete view_.data();
}

void NewsPanel::Load(const QUrl& page) {
  if (view_) view_->load(page);
}

void NewsPanel::DocumentComplete() {
  if (view_) rules_.DocumentComplete();
}

bool NewsPanel::BeforeNavigate(const QUrl& url) {
  return rules_.BeforeNavigate(url.toString(QUrl::FullyEncoded).toStdU16String());
}

bool NewsPanel::NewWindow(const QUrl& currentUrl) {
  return rules_.NewWindow(currentUrl.toString().toStdU16String());
}

void NewsPanel::OpenOutside(const QUrl& url) {
  rules_.OpenOutside(url.toString(QUrl::FullyEncoded).toStdU16String());
}

}  // namespace oak
