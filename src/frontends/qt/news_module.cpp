#include "frontends/qt/news_module.h"

#include <QCoreApplication>
#include <QOpenGLContext>

#include <cstdio>
#include <string>

#include "platform/memory_module.h"

// Qt's own setter of the context that all OpenGL contexts of the application share, which
// QGuiApplication calls when it is made with Qt::AA_ShareOpenGLContexts; exported by Qt GUI for
// the modules that need it to be set later.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace oak {
namespace {

// The web engine draws its pages with OpenGL in contexts that share with the window's. Qt makes
// the shared context when the application starts with Qt::AA_ShareOpenGLContexts, and then every
// start pays for an OpenGL context, a fifth of a second on a software renderer. The launcher
// makes it only now, before the web engine is loaded, as the web engine would make it itself; the
// web engine finds it there when it is loaded. (The attribute cannot be set any more: Qt only
// reads it while the application is made.)
void ShareOpenGLContexts() {
  if (QOpenGLContext::globalShareContext()) return;
  auto* context = new QOpenGLContext;
  if (!context->create()) {
    // No OpenGL here: the web engine is left to do without the shared context.
    delete context;
    return;
  }
  qt_gl_set_global_share_context(context);
  qAddPostRoutine([] {
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    qt_gl_set_global_share_context(nullptr);
    delete shared;
  });
}

}  // namespace

NewsBrowserFactory ModuleNewsBrowsers(const void* moduleBytes, size_t size) {
  using Entry = decltype(&oak_make_news_browser);
  struct Module {
    bool tried = false;
    Entry entry = nullptr;
  };
  auto module = std::make_shared<Module>();
  return [module, moduleBytes, size](QWidget* window, const QRect& bounds,
                                     NewsBrowserEvents* events) -> std::unique_ptr<NewsBrowser> {
    if (!module->tried) {
      module->tried = true;
      ShareOpenGLContexts();
      std::string error;
      module->entry = reinterpret_cast<Entry>(platform::LoadMemoryModule(
          moduleBytes, size, "oakhelm-news", "oak_make_news_browser", &error));
      if (!module->entry)
        std::fprintf(stderr, "The news panel has no browser: %s\n", error.c_str());
    }
    if (!module->entry) return nullptr;
    return std::unique_ptr<NewsBrowser>(module->entry(window, &bounds, events));
  };
}

}  // namespace oak
