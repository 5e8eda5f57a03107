/*
 * Passes the browser's questions to the news rules as UTF-16 text and carries out their answers
 * through callbacks set at construction. A page given to Load waits in pending_ until MakeBrowser
 * has a browser to load it.
 */
#include "frontends/qt/news_panel.h"

#include <QWidget>

#include "skin/launcher_front_end.h"

namespace oak {

NewsPanel::NewsPanel(QWidget* window, const QRect& bounds, std::function<bool(const QUrl&)> openUrl,
                     NewsBrowserFactory makeBrowser)
    : QObject(window),
      window_(window),
      bounds_(bounds),
      openUrl_(std::move(openUrl)),
      makeBrowser_(std::move(makeBrowser)),
      rules_(
          [this](const std::u16string& url) {
            if (openUrl_) openUrl_(QUrl(QString::fromStdU16String(url), QUrl::StrictMode));
          },
          [this] {
            QWidget* view = View();
            if (!view) return;
            view->show();
            view->raise();
            view->window()->update();
            emit pageShown();
          },
          ShowProblemBox) {}

NewsPanel::~NewsPanel() {
  // The browser's page reports here: it goes first.
  browser_.reset();
}

void NewsPanel::Load(const QUrl& page) {
  if (browser_) {
    browser_->Load(page);
    return;
  }
  // A second Load before the browser exists replaces the first, so only the latest page is loaded.
  pending_ = page;
}

bool NewsPanel::MakeBrowser() {
  if (!browser_ && !browserTried_) {
    // Set before the factory runs, so a null result is final: later calls return false without
    // asking again.
    browserTried_ = true;
    if (makeBrowser_) browser_ = makeBrowser_(window_, bounds_, this);
  }
  if (!browser_) return false;
  if (pending_) {
    QUrl page = std::move(*pending_);
    pending_.reset();
    browser_->Load(page);
  }
  return true;
}

void NewsPanel::DocumentComplete() {
  // An event that arrives while the factory is still running finds browser_ null and is dropped.
  if (browser_) rules_.DocumentComplete();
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
