// The yardstick of the Linux launcher's start-up: an empty frameless translucent top-level window
// of the same size, made and shown the way the launcher shows its background window, and nothing
// else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.setWindowTitle("Oakhelm empty window");
  window.resize(800, 600);
  window.show();
  return application.exec();
}
