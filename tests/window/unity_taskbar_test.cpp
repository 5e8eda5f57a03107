#include "frontends/qt/unity_taskbar.h"

#include <gtest/gtest.h>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "support/qt_application.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace oak {
namespace {

struct ReceivedUpdate {
  QString path;
  QString appUri;
  QVariant progress;
  QVariant visible;
};

// Listens to the launcher-entry signal on a bus, as a dock does.
class UpdateRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<ReceivedUpdate> updates;

 public slots:
  void Update(const QString& appUri, const QVariantMap& properties, const QDBusMessage& message) {
    updates.push_back({message.path(), appUri, properties.value(QStringLiteral("progress")),
                       properties.value(QStringLiteral("progress-visible"))});
  }
};

// A private session bus, started for the tests and ended with them.
class UnityTaskbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) return;
    folder_ = new QTemporaryDir;
    daemon_ = new QProcess;
    daemon_->start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1"),
                             QStringLiteral("--address=unix:dir=") + folder_->path()});
    if (daemon_->waitForReadyRead(20000))
      address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  }
  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(QStringLiteral("oak-sender"));
    QDBusConnection::disconnectFromBus(QStringLiteral("oak-receiver"));
    if (daemon_) {
      daemon_->kill();
      daemon_->waitForFinished(10000);
      delete daemon_;
      daemon_ = nullptr;
    }
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon printed no address";
  }

  static QDBusConnection Bus(const char* name) {
    return QDBusConnection::connectToBus(address_, QString::fromLatin1(name));
  }

  // Connects the recorder to the signal from any path and returns it.
  std::unique_ptr<UpdateRecorder> Listen() {
    auto recorder = std::make_unique<UpdateRecorder>();
    QDBusConnection receiver = Bus("oak-receiver");
    EXPECT_TRUE(receiver.isConnected());
    EXPECT_TRUE(receiver.connect(QString(), QString(), QLatin1String(UnityTaskbar::kInterface),
                                 QStringLiteral("Update"), recorder.get(),
                                 SLOT(Update(QString, QVariantMap, QDBusMessage))));
    return recorder;
  }

  // Everything the taskbar has sent so far, as the listener got it. Signals from one connection
  // arrive in order, so once a marker sent after them has arrived, so have they. The wait is a
  // bound on waiting, not a measure of speed.
  static std::vector<ReceivedUpdate> Received(UpdateRecorder& recorder) {
    QDBusMessage marker = QDBusMessage::createSignal(QStringLiteral("/marker"),
                                                     QLatin1String(UnityTaskbar::kInterface),
                                                     QStringLiteral("Update"));
    marker << QStringLiteral("marker") << QVariantMap();
    EXPECT_TRUE(Bus("oak-sender").send(marker));
    QDeadlineTimer deadline(20000);
    auto arrived = [&recorder] {
      return !recorder.updates.empty() && recorder.updates.back().appUri == "marker";
    };
    while (!arrived() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(arrived()) << "the marker signal did not arrive";
    std::vector<ReceivedUpdate> updates = std::move(recorder.updates);
    recorder.updates.clear();
    if (!updates.empty() && updates.back().appUri == "marker") updates.pop_back();
    return updates;
  }

  static inline QTemporaryDir* folder_ = nullptr;
  static inline QProcess* daemon_ = nullptr;
  static inline QString address_;
};

TEST(UnityTaskbarWithoutBusTest, NoBusNoTaskbar) {
  QTemporaryDir empty;
  QDBusConnection missing = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=") + empty.path() + QStringLiteral("/no-bus"),
      QStringLiteral("oak-missing"));
  EXPECT_FALSE(missing.isConnected());
  EXPECT_EQ(UnityTaskbar::Create(missing, QStringLiteral("oakhelm")), nullptr);
  QDBusConnection::disconnectFromBus(QStringLiteral("oak-missing"));
}

TEST_F(UnityTaskbarTest, ARunShowsAndHidesProgressOnTheEntry) {
  std::unique_ptr<UpdateRecorder> recorder = Listen();
  std::unique_ptr<UnityTaskbar> taskbar =
      UnityTaskbar::Create(Bus("oak-sender"), QStringLiteral("oakhelm"));
  ASSERT_NE(taskbar, nullptr);
  EXPECT_EQ(taskbar->AppUri(), QStringLiteral("application://oakhelm.desktop"));
  EXPECT_EQ(taskbar->ObjectPath(),
            QStringLiteral("/com/canonical/unity/launcherentry/oakhelm_2edesktop"));

  // What the window and an update run do: no progress at start, normal for the transfers, the
  // values, no progress at the end.
  taskbar->SetProgressState(TaskbarView::kNoProgress);
  taskbar->SetProgressState(TaskbarView::kNormal);
  taskbar->SetProgressValue(25, 100);
  taskbar->SetProgressValue(100, 100);
  taskbar->SetProgressState(TaskbarView::kNoProgress);
  std::vector<ReceivedUpdate> updates = Received(*recorder);

  struct Expected {
    double progress;
    bool visible;
  };
  const Expected expected[] = {{0, false}, {0, true}, {0.25, true}, {1, true}, {0, false}};
  ASSERT_EQ(updates.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const ReceivedUpdate& update = updates[i];
    EXPECT_EQ(update.path, taskbar->ObjectPath());
    EXPECT_EQ(update.appUri, QStringLiteral("application://oakhelm.desktop"));
    EXPECT_EQ(update.progress.typeId(), QMetaType::Double);
    EXPECT_EQ(update.visible.typeId(), QMetaType::Bool);
    EXPECT_DOUBLE_EQ(update.progress.toDouble(), expected[i].progress);
    EXPECT_EQ(update.visible.toBool(), expected[i].visible);
  }
}

TEST_F(UnityTaskbarTest, ValuesBecomeAFractionOfOne) {
  struct Case {
    int64_t completed;
    int64_t total;
    double progress;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {0, 100, 0},     {1, 3, 1.0 / 3}, {int64_t{1} << 40, int64_t{1} << 41, 0.5},
      {kMax, kMax, 1}, {150, 100, 1},  // a position past the maximum
      {-5, 100, 0},                    // the bars do not clamp; the taskbar does
      {5, 0, 0},                       // no maximum yet
      {5, -10, 0},
  };
  std::unique_ptr<UpdateRecorder> recorder = Listen();
  std::unique_ptr<UnityTaskbar> taskbar =
      UnityTaskbar::Create(Bus("oak-sender"), QStringLiteral("oakhelm.desktop"));
  ASSERT_NE(taskbar, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.completed);
    // Hidden in between, so that every value is published.
    taskbar->SetProgressState(TaskbarView::kNoProgress);
    taskbar->SetProgressValue(c.completed, c.total);
    std::vector<ReceivedUpdate> updates = Received(*recorder);
    ASSERT_FALSE(updates.empty());
    const ReceivedUpdate& update = updates.back();
    EXPECT_EQ(update.appUri, QStringLiteral("application://oakhelm.desktop"));
    EXPECT_DOUBLE_EQ(update.progress.toDouble(), c.progress);
    EXPECT_TRUE(update.visible.toBool());
  }
}

TEST_F(UnityTaskbarTest, OnlyVisibleChangesReachTheBus) {
  std::unique_ptr<UpdateRecorder> recorder = Listen();
  std::unique_ptr<UnityTaskbar> taskbar =
      UnityTaskbar::Create(Bus("oak-sender"), QStringLiteral("Oak Helm-1"));
  ASSERT_NE(taskbar, nullptr);
  EXPECT_EQ(taskbar->ObjectPath(),
            QStringLiteral("/com/canonical/unity/launcherentry/Oak_20Helm_2d1_2edesktop"));

  // A run that reports many small pieces: each thousandth of progress is one signal.
  taskbar->SetProgressState(TaskbarView::kNormal);  // shown, 0
  for (int64_t received = 1; received < 500; ++received)
    taskbar->SetProgressValue(received, 1000000);   // still 0 thousandths
  taskbar->SetProgressValue(1000, 1000000);         // 1 thousandth
  taskbar->SetProgressValue(1400, 1000000);         // still 1: not sent
  taskbar->SetProgressState(TaskbarView::kPaused);  // shown as before
  taskbar->SetProgressState(TaskbarView::kError);
  taskbar->SetProgressState(TaskbarView::kNoProgress);  // hidden
  taskbar->SetProgressState(TaskbarView::kNoProgress);
  taskbar->SetProgressState(TaskbarView::kIndeterminate);  // shown again, from nothing
  std::vector<ReceivedUpdate> updates = Received(*recorder);
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0].path, taskbar->ObjectPath());
  EXPECT_DOUBLE_EQ(updates[0].progress.toDouble(), 0);
  EXPECT_DOUBLE_EQ(updates[1].progress.toDouble(), 0.001);
  EXPECT_FALSE(updates[2].visible.toBool());
  EXPECT_TRUE(updates[3].visible.toBool());
  EXPECT_DOUBLE_EQ(updates[3].progress.toDouble(), 0);
}

// The launcher itself, started on the private bus: its first signal must name the desktop entry
// that it has installed in the player's applications folder, or no dock can show the progress,
// and that entry must name the icon it has put into the icon theme.
TEST_F(UnityTaskbarTest, TheLauncherNamesTheDesktopEntryItInstalls) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString home = folder.path() + QStringLiteral("/home");
  const QString player = folder.path() + QStringLiteral("/player");
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Desktop")));
  ASSERT_TRUE(QDir().mkpath(player));
  const QString launcher = player + QStringLiteral("/oakhelm-launcher");
  ASSERT_TRUE(QFile::copy(QStringLiteral(OAK_LAUNCHER_BINARY), launcher));
  // A server address that refuses connections: the run fails after the first signal.
  SettingsFields fields;
  fields.updateUrl = u"http://127.0.0.1:1/";
  fields.shortcutName = u"Oak Helm";
  fields.skipShortcutText = u"0";
  fields.backupText = u"0";
  fields.gamePath = u"system\\l2.exe";
  formats::ResourceEntry record;
  record.type = formats::ResourceType::Data;
  record.id = kSettingsResourceId;
  record.data = BuildSettingsRecord(fields);
  std::string error;
  ASSERT_TRUE(formats::SetResource(launcher.toStdString(), record, &error)) << error;

  std::unique_ptr<UpdateRecorder> recorder = Listen();
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  environment.remove(QStringLiteral("XDG_DATA_HOME"));
  environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                     QStringLiteral("--no-sandbox --disable-gpu"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(player);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(launcher, {});
  ASSERT_TRUE(process.waitForStarted(20000));
  // A bound on waiting for the window's start-up, not a measure of it.
  QDeadlineTimer deadline(60000);
  while (recorder->updates.empty() && process.state() == QProcess::Running &&
         !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const std::vector<ReceivedUpdate> updates = recorder->updates;
  process.kill();
  process.waitForFinished(20000);
  ASSERT_FALSE(updates.empty()) << "no signal from the launcher: "
                                << process.readAll().toStdString();

  const QString applications = home + QStringLiteral("/.local/share/applications");
  const QStringList entries = QDir(applications).entryList({QStringLiteral("*.desktop")});
  ASSERT_EQ(entries.size(), 1) << entries.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(entries.front(), QStringLiteral("oakhelm-Oak_20Helm.desktop"));
  EXPECT_EQ(updates.front().appUri, QStringLiteral("application://") + entries.front());

  QFile entry(applications + QStringLiteral("/") + entries.front());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=oakhelm-Oak_20Helm\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + launcher + QStringLiteral("\"\n")))
      << text.toStdString();
  // The launcher's own icon, from the skin the build stamped into it.
  EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.local/share/icons/hicolor/256x256/apps/"
                                                  "oakhelm-Oak_20Helm.png")));
  EXPECT_TRUE(QFile::exists(home + QStringLiteral("/Desktop/Oak Helm.desktop")));
}

}  // namespace
}  // namespace oak

#include "unity_taskbar_test.moc"
