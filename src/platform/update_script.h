#pragma once
// The scripts that put a new launcher in place of the running one. Plain text generation with
// no dependency, so that the Windows code can use it on its own.
#include <string>
#include <string_view>
#include <vector>

namespace oak::platform {

// The argument the scripts start the old launcher with when its file stayed in use (another copy
// of it still running) and the new one could not take its place: the launcher then says so once
// and does not try to replace itself again in that start, which would only loop.
constexpr const char* kReplaceBlockedArgument = "--self-update-blocked";
// How many times the scripts try to remove the old launcher, about a second apart, before they
// give up.
constexpr int kReplaceTries = 10;

// The lines of update.bat. newName is the self entry's path as received (UTF-8), launcherName
// the running launcher's file name, newFileExists whether the download went to newName + ".new".
// The old launcher is removed again until it is gone or kReplaceTries have failed; in the second
// case the downloaded file is dropped and the old launcher started with kReplaceBlockedArgument.
// Every way through the script ends on its last line, which deletes the script: cmd reads a batch
// file line by line and cannot go on in one that is gone.
std::vector<std::string> UpdateBatLines(const std::string& newName, const std::string& launcherName,
                                        int processId, bool newFileExists);
// The lines joined with CR LF after each, as the file holds them (UTF-8, no byte-order mark).
std::string UpdateBatText(const std::vector<std::string>& lines);

// The POSIX counterpart, run by /bin/sh in the launcher's folder: waits for the launcher to end
// (asking it to when it does not), puts the new executable in place, starts it and removes
// itself; when the old launcher cannot be removed, it gives up as update.bat does. Every name is
// quoted, so no character of a name changes what it does.
std::string UpdateShText(const std::string& newName, const std::string& launcherName, int processId,
                         bool newFileExists);

// A text quoted for the POSIX shell.
std::string ShellQuote(std::string_view text);

}  // namespace oak::platform
