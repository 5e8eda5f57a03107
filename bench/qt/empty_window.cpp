// The yardstick of the Linux launcher's start-up: an empty frameless translucent top-level window
// of the same size, made and shown the way the launcher shows its windows, and nothing else. Like
// the launcher, it marks its first frame once it has reached the display.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "platform/first_frame_mark.h"

namespace {

class EmptyWindow : public QWidget {
 public:
  EmptyWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, this, [] {
      QGuiApplication::sync();
      oak::platform::MarkFirstFrame();
    });
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  EmptyWindow window;
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.setWindowTitle("Oakhelm empty window");
  window.resize(800, 600);
  window.show();
  return application.exec();
}
