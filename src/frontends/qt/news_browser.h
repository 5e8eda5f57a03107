#pragma once
// The browser behind the news panel, apart from the panel's rules: the launcher's window does
// not link the web engine, which it loads only after its first frame (see news_module.h).
#include <QRect>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace oak {

// What the browser reports; the panel answers.
class NewsBrowserEvents {
 public:
  // True when the navigation must be cancelled.
  virtual bool BeforeNavigate(const QUrl& url) = 0;
  // True when the new window must be refused.
  virtual bool NewWindow(const QUrl& currentUrl) = 0;
  // The first navigation of a window that was not refused.
  virtual void OpenOutside(const QUrl& url) = 0;
  // The main frame's page is complete, its frames included.
  virtual void DocumentComplete() = 0;

 protected:
  ~NewsBrowserEvents() = default;
};

class NewsBrowser {
 public:
  virtual ~NewsBrowser() = default;
  // The browser's child window of the launcher's window; hidden until the panel shows it.
  virtual QWidget* View() const = 0;
  virtual void Load(const QUrl& page) = 0;
};

// Makes the browser in `window` at `bounds`, reporting to `events`, which outlives it; null when
// there is none.
using NewsBrowserFactory = std::function<std::unique_ptr<NewsBrowser>(
    QWidget* window, const QRect& bounds, NewsBrowserEvents* events)>;

// The browser of Qt WebEngine (news_browser_web_engine.cpp).
std::unique_ptr<NewsBrowser> MakeWebEngineNewsBrowser(QWidget* window, const QRect& bounds,
                                                      NewsBrowserEvents* events);

}  // namespace oak
