/*
 * Sends the launcher's progress over D-Bus as an "Update" signal. Both setters change progress_
 * and visible_ and then call Publish, which compares them with the values last sent and stays
 * silent when nothing visible has changed. The address and object path are worked out once, in the
 * constructor.
 */
#include "frontends/qt/unity_taskbar.h"

#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace oak {

std::unique_ptr<UnityTaskbar> UnityTaskbar::Create(const QString& desktopFileName) {
  return Create(QDBusConnection::sessionBus(), desktopFileName);
}

std::unique_ptr<UnityTaskbar> UnityTaskbar::Create(const QDBusConnection& bus,
                                                   const QString& desktopFileName) {
  if (!bus.isConnected()) return nullptr;
  return std::unique_ptr<UnityTaskbar>(new UnityTaskbar(bus, desktopFileName));
}

UnityTaskbar::UnityTaskbar(const QDBusConnection& bus, const QString& desktopFileName) : bus_(bus) {
  QString fileName = desktopFileName;
  if (!fileName.endsWith(QLatin1String(".desktop"))) fileName += QLatin1String(".desktop");
  appUri_ = QStringLiteral("application://") + fileName;
  path_ = QStringLiteral("/com/canonical/unity/launcherentry/");
  // Works on UTF-8 bytes, so "my-app.desktop" ends the path as "my_2dapp_2edesktop". An underscore
  // is escaped too, as "_5f", which keeps the paths of different names different.
  for (char byte : fileName.toUtf8()) {
    unsigned char c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      path_ += QLatin1Char(static_cast<char>(c));
    else
      path_ += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
  }
}

void UnityTaskbar::SetProgressValue(int64_t completed, int64_t total) {
  // A total of zero or less counts as no progress, which also avoids the division.
  progress_ =
      total > 0 ? std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0)
                : 0.0;
  visible_ = true;
  Publish();
}

void UnityTaskbar::SetProgressState(State state) {
  visible_ = state != kNoProgress;
  // A hidden bar starts again from nothing when it is shown for the next run.
  if (!visible_) progress_ = 0;
  Publish();
}

void UnityTaskbar::Publish() {
  // With a total of 3000, 500 and 501 both round to 167 thousandths, so the second sends nothing.
  // While the bar is hidden the progress is not compared at all.
  long thousandths = std::lround(progress_ * 1000);
  if (published_ && visible_ == publishedVisible_ &&
      (!visible_ || thousandths == publishedThousandths_))
    return;
  QDBusMessage signal =
      QDBusMessage::createSignal(path_, QLatin1String(kInterface), QStringLiteral("Update"));
  signal << appUri_
         << QVariantMap{{QStringLiteral("progress"), progress_},
                        {QStringLiteral("progress-visible"), visible_}};
  // A signal that could not be sent is not recorded, so the next call tries again even with the
  // same values.
  if (!bus_.send(signal)) return;
  published_ = true;
  publishedVisible_ = visible_;
  publishedThousandths_ = thousandths;
}

}  // namespace oak
