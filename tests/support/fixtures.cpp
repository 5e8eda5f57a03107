/*
 * Gives the tests their surroundings: folders that vanish with their object, a temporary working
 * folder, and recorders for message boxes and control calls. The recording controls keep their
 * latest values in their own fields and also append each setter call to a shared CallLog, which
 * stamps it with the calling thread. The logs are guarded by mutexes and handed out as copies, so
 * a test can inspect them while other threads still add to them. Scoped objects undo their work in
 * their destructors, so the order in which a test declares them matters.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "engine/text.h"
#include "platform/save_file.h"

namespace oak::test {

TempFolder::TempFolder() {
  // A new folder of a random name, as mkdtemp makes it, on every system.
  static std::mutex lock;
  // Seeded once per process; later folders draw from the same generator, which the mutex guards
  // because tests may create folders from several threads.
  static std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t suffix;
    {
      std::lock_guard<std::mutex> guard(lock);
      suffix = random();
    }
    std::filesystem::path candidate = base / ("oak-test-" + std::to_string(suffix % 1000000000));
    std::error_code error;
    // create_directory returns true only when it made the folder itself, so a name that is already
    // taken leads to another draw and no two objects share a folder. Other errors also use up an
    // attempt, until the hundredth ends in the exception.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path file = path_ / std::filesystem::u8path(relative);
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps line feeds and compressed bytes unchanged on Windows as well.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::filesystem::path> TemporaryFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (platform::HasTemporaryPrefix(entry.path().filename().string()))
      found.push_back(entry.path());
  return found;
}

// A missing file reads as an empty string, just like an empty one, so a test that must tell them
// apart has to check for the file itself.
std::string TempFolder::Read(const std::string& relative) const {
  std::ifstream in(path_ / std::filesystem::u8path(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

Settings StampedSettings() {
  std::variant<Settings, Problem> loaded = LoadSettings();
  if (const Problem* problem = std::get_if<Problem>(&loaded)) {
    // ADD_FAILURE marks the test as failed but doesn't stop it, so the function still has to
    // return something.
    ADD_FAILURE() << "no settings: " << ToUtf8(problem->text);
    return Settings();
  }
  return std::get<Settings>(std::move(loaded));
}

void ShowAsBox(const Problem& problem) {
  // kPlain keeps this value; the other levels replace it.
  platform::MessageIcon icon = platform::MessageIcon::None;
  switch (problem.level) {
    case ProblemLevel::kError:
      icon = platform::MessageIcon::Error;
      break;
    case ProblemLevel::kWarning:
      icon = platform::MessageIcon::Warning;
      break;
    case ProblemLevel::kInformation:
      icon = platform::MessageIcon::Information;
      break;
    case ProblemLevel::kPlain:
      break;
  }
  platform::ShowMessageBox(problem.text, problem.title, icon);
}

MessageBoxRecorder::MessageBoxRecorder() {
  // The handler holds `this`, so it must be removed before the mutex and the list are destroyed;
  // the destructor body does so, as it runs before the members go.
  platform::SetMessageBoxHandler(
      [this](const std::u16string& text, const std::u16string& title, platform::MessageIcon icon) {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.push_back({text, title, icon, std::this_thread::get_id()});
      });
}

MessageBoxRecorder::~MessageBoxRecorder() {
  platform::SetMessageBoxHandler(nullptr);
}

std::vector<RecordedBox> MessageBoxRecorder::Boxes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return boxes_;
}

void CallLog::Add(ControlCall call) {
  // Overwrites whatever the caller put there, which is why the controls leave the thread empty. It
  // is taken here because Add runs on the thread that called the control.
  call.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(std::move(call));
}

std::vector<ControlCall> CallLog::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<ControlCall> CallLog::CallsOf(const std::string& control) const {
  std::vector<ControlCall> matching;
  // Calls() takes the mutex and returns a copy. Locking here as well would deadlock, since
  // std::mutex can't be locked twice by one thread.
  for (auto& call : Calls())
    if (call.control == control) matching.push_back(call);
  return matching;
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

void RecordingBar::SetPosition(int64_t position) {
  // The position is kept as given, with no limit at max_, so a test sees exactly what was set.
  position_ = position;
  log_.Add({name_, "position", position, {}, {}});
}

void RecordingBar::SetMax(int64_t max) {
  max_ = max;
  log_.Add({name_, "max", max, {}, {}});
}

void RecordingLabel::SetCaption(const std::u16string& caption) {
  caption_ = caption;
  log_.Add({name_, "caption", 0, caption, {}});
}

void RecordingLabel::SetVisible(bool visible) {
  visible_ = visible;
  log_.Add({name_, "visible", visible, {}, {}});
}

void RecordingLabel::SetTag(int32_t tag) {
  tag_ = tag;
  log_.Add({name_, "tag", tag, {}, {}});
}

void RecordingButton::SetEnabled(bool enabled) {
  enabled_ = enabled;
  log_.Add({name_, "enabled", enabled, {}, {}});
}

void RecordingTaskbar::SetProgressValue(int64_t completed, int64_t total) {
  // One call leaves two entries, "value" before "total". Each is added under its own lock, so
  // another thread's entry can come between them.
  log_.Add({"taskbar", "value", completed, {}, {}});
  log_.Add({"taskbar", "total", total, {}, {}});
}

void RecordingTaskbar::SetProgressState(State state) {
  log_.Add({"taskbar", "state", state, {}, {}});
}

// The working folder belongs to the whole process, so all threads see the change. Declare this
// object after the TempFolder it enters: it is then destroyed first and leaves the folder before
// that is removed, which Windows would otherwise refuse.
WorkingFolder::WorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

MessageList::Texts EnglishMessages() {
  // The texts are matched by position, so an inserted or moved one shifts those after it.
  return {u"EBGaramond|EB Garamond",
          u"Checking files, please wait...",
          u"Checking ",
          u"Could not update files",
          u"Downloading ",
          u"Extracting ",
          u"You may start the game",
          u"All files are up to date",
          u"Downloading updates list",
          u"Update Failed",
          u"Loading..."};
}

}  // namespace oak::test
