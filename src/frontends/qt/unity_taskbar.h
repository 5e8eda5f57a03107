#pragma once
// Taskbar progress on Linux desktops: the launcher-entry signal that Unity introduced and that
// other docks and task managers (KDE Plasma, Dash to Dock, Plank) follow. A dock shows the
// progress on the entry of the application whose desktop file the signal names.
#include <QDBusConnection>
#include <QString>
#include <memory>

#include "engine/window_link.h"

namespace oak {

class UnityTaskbar : public TaskbarView {
 public:
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

  // A taskbar on the session bus, or null when there is no session bus. desktopFileName names
  // the launcher's desktop file; ".desktop" is added when it is missing, so that the
  // application's desktopFileName() can be passed as it is.
  static std::unique_ptr<UnityTaskbar> Create(const QString& desktopFileName);
  // The same on a given bus; null when it is not connected.
  static std::unique_ptr<UnityTaskbar> Create(const QDBusConnection& bus,
                                              const QString& desktopFileName);

  // Like the Windows taskbar, setting a value shows the progress; kNoProgress hides it. The
  // other states have no counterpart in the signal and keep the progress shown.
  void SetProgressValue(int64_t completed, int64_t total) override;
  void SetProgressState(State state) override;

  // "application://<name>.desktop", as the signal carries it.
  const QString& AppUri() const { return appUri_; }
  // The object path the signal is sent from: the desktop file name with every character that
  // an object path cannot hold written as "_" and two hexadecimal digits.
  const QString& ObjectPath() const { return path_; }

 private:
  UnityTaskbar(const QDBusConnection& bus, const QString& desktopFileName);
  void Publish();

  QDBusConnection bus_;
  QString appUri_;
  QString path_;
  double progress_ = 0;
  bool visible_ = false;
  // The update runs report every received piece; the dock draws at most a few hundred pixels.
  // A signal goes out only when what a dock shows changes: the visibility, or the progress in
  // steps of one thousandth.
  bool published_ = false;
  bool publishedVisible_ = false;
  long publishedThousandths_ = -1;
};

}  // namespace oak
