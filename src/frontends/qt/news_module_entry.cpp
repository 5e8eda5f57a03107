// The entry of the news browser's module (see news_module.h).
#include "frontends/qt/news_module.h"

extern "C" __attribute__((visibility("default"))) oak::NewsBrowser* oak_make_news_browser(
    QWidget* window, const QRect* bounds, oak::NewsBrowserEvents* events) {
  return oak::MakeWebEngineNewsBrowser(window, *bounds, events).release();
}
