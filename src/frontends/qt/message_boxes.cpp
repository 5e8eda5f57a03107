/*
 * Gives the platform layer's message boxes a Qt implementation: the installed handler brings a
 * request to the application's thread, where Show runs the box until it is closed.
 */
#include "frontends/qt/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/message_box.h"

namespace oak {
namespace {

void Show(const std::u16string& text, const std::u16string& title, platform::MessageIcon icon) {
  QMessageBox::Icon shown = QMessageBox::NoIcon;
  switch (icon) {
    case platform::MessageIcon::Error:
      shown = QMessageBox::Critical;
      break;
    case platform::MessageIcon::Warning:
      shown = QMessageBox::Warning;
      break;
    case platform::MessageIcon::Information:
      shown = QMessageBox::Information;
      break;
    case platform::MessageIcon::None:
      break;
  }
  QMessageBox box(shown, QString::fromStdU16String(title), QString::fromStdU16String(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace

void InstallWindowMessageBoxes() {
  platform::SetMessageBoxHandler(
      [](const std::u16string& text, const std::u16string& title, platform::MessageIcon icon) {
        QCoreApplication* application = QCoreApplication::instance();
        // A blocking queued call to the caller's own thread would deadlock, so there the box is
        // shown directly. Without an application there is no thread to queue to.
        if (!application || QThread::currentThread() == application->thread()) {
          Show(text, title, icon);
          return;
        }
        // Capturing by reference relies on the blocking connection: the caller's strings outlive
        // the call.
        QMetaObject::invokeMethod(
            application, [&] { Show(text, title, icon); }, Qt::BlockingQueuedConnection);
      });
}

}  // namespace oak
