// The headless front-end: one update run in the current folder, reported on stderr.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/loop_link.h"
#include "engine/null_controls.h"
#include "engine/settings.h"
#include "engine/text.h"
#include "engine/timestamp_file.h"
#include "engine/update_config.h"
#include "engine/update_run.h"
#include "formats/resources.h"
#include "frontends/cli/console.h"
#include "platform/console.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/update_script.h"

namespace {

using namespace oak;

// The first message table, entries 0 to 10.
MessageList::Texts LoadMessages() {
  MessageList::Texts texts;
  for (uint32_t id = 0;; ++id) {
    std::u16string text = formats::LoadResourceString(id);
    if (text.empty()) break;
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Brings the game client in the current folder up to date with its update server."};
  std::string url, gamePath;
  bool fullCheck = false, backup = false, insecure = false;
  app.add_option("--url", url, "Update server address, ending with \"/\"");
  std::vector<std::string> mirrors;
  app.add_option("--mirror", mirrors,
                 "A further update server address, ending with \"/\", tried when the ones before "
                 "give no update list (repeatable; given, or with --url, the stamped mirrors are "
                 "not used)")
      ->allow_extra_args(false);
  app.add_option("--game-path", gamePath, "Game executable, relative to this folder (\\ or /)");
  app.add_flag("--full-check", fullCheck, "Verify every file by its digest");
  app.add_flag("--backup", backup, "Empty the folder \"backup\" before a deep check");
  app.add_flag("--insecure", insecure, "Do not verify the server's certificate or host name");
  std::optional<int> retries;
  app.add_option("--retries", retries,
                 "Tries again after a passing network fault at most this many times per file "
                 "(default 5; 0: none)")
      ->check(CLI::Range(0, 30));
  // Given by the self-update's script when the new version could not take this one's place.
  bool replaceBlocked = false;
  app.add_flag(platform::kReplaceBlockedArgument, replaceBlocked,
               "Update the game without replacing this program (its new version could not take "
               "its place)");
  std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  CLI11_PARSE(app, static_cast<int>(pointers.size()), pointers.data());

  platform::UseUtf8Console();
  cli::Console console(stderr);
  // Every problem, the run's and the settings', is a line: "title: text".
  auto showProblem = [&console](const Problem& problem) {
    console.PrintLine(ToUtf8(problem.title) + ": " + ToUtf8(problem.text));
  };
  platform::SetMessageBoxHandler([&showProblem](const std::u16string& text,
                                                const std::u16string& title,
                                                platform::MessageIcon) {
    showProblem({text, title, ProblemLevel::kPlain});
  });
  platform::SetLauncherFolder(platform::CurrentFolder());

  // One run per game folder: a second one would write the same files, and replace the same
  // program, beside the first.
  platform::InstanceClaim instance = platform::ClaimInstance(platform::CurrentFolder());
  if (!instance.lock) {
    console.PrintLine(
        "Another update of this folder is running; this one ends and leaves the "
        "folder to it.");
    return 1;
  }
  if (replaceBlocked)
    console.PrintLine(
        "Not updated to its new version: this program's file was in use, most "
        "likely by another copy. The game's files are checked now as usual.");

  // The embedded record, when there is one; the command line overrides what it names.
  bool embedded =
      formats::LoadResource(formats::ResourceType::Data, kSettingsResourceId).has_value();
  Settings launcher;
  if (embedded || url.empty()) {
    std::variant<Settings, Problem> loaded = LoadSettings();
    if (const Problem* problem = std::get_if<Problem>(&loaded)) {
      if (!problem->text.empty()) showProblem(*problem);
      return 1;
    }
    launcher = std::get<Settings>(std::move(loaded));
  }
  if (!url.empty() || !mirrors.empty()) launcher.mirrors.clear();
  if (!url.empty()) launcher.updateUrl = ToWide(url);
  for (const std::string& mirror : mirrors) launcher.mirrors.push_back(ToWide(mirror));
  if (!gamePath.empty()) {
    // Folders may be given with either separator; the settings use backslashes.
    launcher.gamePath = ToWide(gamePath);
    for (auto& c : launcher.gamePath)
      if (c == u'/') c = u'\\';
  }
  if (!gamePath.empty() || !embedded) {
    try {
      const std::string dataFile = TimestampFilePath(launcher.gamePath);
      launcher.applied.timestamp = ReadTimestampFile(dataFile);
      launcher.applied.signedTimestamp = ReadSignedTimestamp(dataFile);
    } catch (const std::exception& error) {
      console.PrintLine(error.what());
      return 1;
    }
  }

  MessageList messages(LoadMessages());
  cli::ConsoleLabel download(console, cli::ConsoleLabel::Role::kDownload);
  cli::ConsoleLabel speed(console, cli::ConsoleLabel::Role::kSpeed);
  cli::ConsoleLabel status(console, cli::ConsoleLabel::Role::kStatus);
  download.LinkProgress(&download, &speed);
  speed.LinkProgress(&download, &speed);
  // The bars are not drawn: the progress line shows the byte counts.
  NullBar fileBar, totalBar;
  cli::ConsoleButton start, fullCheckButton;

  std::variant<UpdateConfig, Problem> made =
      MakeUpdateConfig(launcher, fullCheck, backup || launcher.backup);
  if (const Problem* problem = std::get_if<Problem>(&made)) {
    showProblem(*problem);
    return 1;
  }
  RunSettings settings(std::get<UpdateConfig>(std::move(made)));
  if (insecure) settings.skipPeerVerify = settings.skipHostVerify = true;
  if (retries) settings.limits.retries = *retries;
  settings.problems = showProblem;
  // No taskbar.
  settings.views = {&status, &download, &speed, &fileBar, &totalBar, &start, &fullCheckButton};
  settings.messages = &messages;

  LoopLink link;
  RunResult result;
  {
    RunPhases phases = DefaultRunPhases();
    // Replacing itself once more would only loop.
    if (replaceBlocked) phases.selfUpdate = nullptr;
    UpdateRun run(settings, launcher.applied, link, phases);
    // The run goes on this thread; the link's thread stands in for a window thread.
    result = run.Run();
  }
  link.Drain();
  switch (result.outcome) {
    case RunOutcome::kSelfUpdated:
      console.PrintLine("The launcher is being replaced by its new version, which continues");
      return 0;
    case RunOutcome::kUpdated:
    case RunOutcome::kUpToDate:
      return 0;
    default:
      return 1;
  }
}
