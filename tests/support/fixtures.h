#pragma once
// Small helpers shared by the tests: a temporary folder, a recorder of message boxes, and
// controls that remember what the update run did to them and on which thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "engine/status.h"
#include "engine/update_run.h"
#include "engine/window_link.h"
#include "platform/message_box.h"

namespace oak::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& Path() const { return path_; }
  // `name` is UTF-8, as every path the tests write; Windows would read it in its own code page.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::u8path(name);
  }
  // Writes a file below the folder, creating its folders.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Every temporary file of the writer below a folder (its name has the temporary prefix).
std::vector<std::filesystem::path> TemporaryFilesBelow(const std::filesystem::path& folder);

struct RecordedBox {
  std::u16string text;
  std::u16string title;
  platform::MessageIcon icon;
  std::thread::id thread;
};

// Captures every message box while it exists.
// Shows a problem of the engine as the launcher's window does, in a box; a MessageBoxRecorder
// records it.
void ShowAsBox(const Problem& problem);

class MessageBoxRecorder {
 public:
  MessageBoxRecorder();
  ~MessageBoxRecorder();
  std::vector<RecordedBox> Boxes() const;

 private:
  mutable std::mutex lock_;
  std::vector<RecordedBox> boxes_;
};

// One call made on a recording control.
struct ControlCall {
  std::string control;  // the control's name
  std::string what;     // "position", "max", "caption", "visible", "tag", "enabled", ...
  int64_t value = 0;
  std::u16string text;
  std::thread::id thread;
};

class CallLog {
 public:
  void Add(ControlCall call);
  std::vector<ControlCall> Calls() const;
  std::vector<ControlCall> CallsOf(const std::string& control) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<ControlCall> calls_;
};

class RecordingBar : public ProgressBarView {
 public:
  RecordingBar(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  void SetPosition(int64_t position) override;
  void SetMax(int64_t max) override;
  int64_t Position() const override { return position_; }
  int64_t Max() const override { return max_; }

 private:
  std::string name_;
  CallLog& log_;
  int64_t position_ = 0;
  int64_t max_ = 100;
};

class RecordingLabel : public LabelView {
 public:
  RecordingLabel(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override { return caption_; }
  void SetVisible(bool visible) override;
  bool Visible() const { return visible_; }
  void SetTag(int32_t tag) override;
  int32_t Tag() const override { return tag_; }

 private:
  std::string name_;
  CallLog& log_;
  std::u16string caption_;
  bool visible_ = true;
  int32_t tag_ = 1;
};

class RecordingButton : public ButtonView {
 public:
  RecordingButton(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const { return enabled_; }

 private:
  std::string name_;
  CallLog& log_;
  bool enabled_ = true;
};

class RecordingTaskbar : public TaskbarView {
 public:
  explicit RecordingTaskbar(CallLog& log) : log_(log) {}
  void SetProgressValue(int64_t completed, int64_t total) override;
  void SetProgressState(State state) override;

 private:
  CallLog& log_;
};

// The seven controls and the taskbar of a window, recording into one log.
struct RecordingControls {
  CallLog log;
  RecordingLabel statusLabel{"lblStatus", log};
  RecordingLabel downloadLabel{"downloadStatus", log};
  RecordingLabel speedLabel{"speedStatus", log};
  RecordingBar fileBar{"file_progress", log};
  RecordingBar totalBar{"total_progress", log};
  RecordingButton start{"StartBtn", log};
  RecordingButton fullCheck{"FullCheckBtn", log};
  RecordingTaskbar taskbarObject{log};
  TaskbarView* taskbar = &taskbarObject;
  StatusTargets Targets() {
    return {&statusLabel, &downloadLabel, &speedLabel, &fileBar,
            &totalBar,    &start,         &fullCheck,  &taskbar};
  }
};

// Makes a folder the process's working folder while it exists (the engine opens manifest paths
// relative to it).
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Settings for a run of the game "system\\l2.exe" from `updateUrl` that reports to the views
// (the recording controls' Targets(), or others) and shows its problems as boxes.
inline RunSettings RecordingSettings(const StatusTargets& views, const MessageList& messages,
                                     const std::u16string& updateUrl) {
  RunSettings settings;
  settings.updateUrl = updateUrl;
  settings.gamePath = u"system\\l2.exe";
  settings.views = views;
  settings.messages = &messages;
  settings.problems = ShowAsBox;
  // Retries pause a millisecond, whatever the server asks: no test waits for the real pauses.
  settings.limits.retryPauseMs = 1;
  settings.limits.retryAfterMaxMs = 1;
  return settings;
}

// The launcher's settings as LoadSettings reads them from the stamped resources; a problem instead
// fails the test and gives empty settings.
Settings StampedSettings();

// The first message table of the launcher.
MessageList::Texts EnglishMessages();

}  // namespace oak::test
