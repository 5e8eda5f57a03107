#pragma once
// The news panel's browser as a module that the launcher carries in its own file and loads from
// memory the first time a browser is asked for: Qt WebEngine's libraries are then loaded after the
// window's first frame rather than before the program's first line.
#include <cstddef>

#include "frontends/qt/news_browser.h"

// The module's entry: makes the browser, or returns null.
extern "C" oak::NewsBrowser* oak_make_news_browser(QWidget* window, const QRect* bounds,
                                                   oak::NewsBrowserEvents* events);

namespace oak {

// The browsers of the module whose file bytes are given (which stay where they are for the life of
// the process). When the module cannot be loaded, the reason goes to the standard error and the
// panel stays without a browser.
NewsBrowserFactory ModuleNewsBrowsers(const void* moduleBytes, size_t size);

}  // namespace oak
