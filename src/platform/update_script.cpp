/*
 * Builds the text of the two self-update scripts without touching a file or a process. Both end
 * the old launcher by process id, remove its file within kReplaceTries tries, rename the .new file
 * when there is one, start the new launcher and delete themselves. The batch script is made as
 * lines that are joined later, the shell script as one string whose names pass through ShellQuote.
 */
#include "platform/update_script.h"

namespace oak::platform {

std::vector<std::string> UpdateBatLines(const std::string& newName, const std::string& launcherName,
                                        int processId, bool newFileExists) {
  const std::string launcher = "\"" + launcherName + "\"";
  // The pings serve as pauses: three echoes take about two seconds, two about one. The counter
  // grows only after a failed del, so with kReplaceTries at 10 the tenth failure jumps to blocked
  // after nine pauses.
  std::vector<std::string> lines{
      "@echo off",
      "chcp 65001",
      "taskkill /PID " + std::to_string(processId),
      "ping 127.0.0.1 -n 3 > nul",
      "set tries=0",
      ":replace",
      "del " + launcher,
      "if not exist " + launcher + " goto replaced",
      "set /a tries+=1",
      "if %tries% geq " + std::to_string(kReplaceTries) + " goto blocked",
      "ping 127.0.0.1 -n 2 > nul",
      "goto replace",
      ":blocked"};
  if (newFileExists) lines.push_back("del \"" + newName + ".new\"");
  // start takes its first quoted argument as a window title, so the empty pair keeps the
  // launcher's name from being read as one.
  lines.push_back("start \"\" " + launcher + " " + kReplaceBlockedArgument);
  lines.push_back("goto done");
  lines.push_back(":replaced");
  if (newFileExists) lines.push_back("ren \"" + newName + ".new\" \"" + newName + "\"");
  lines.push_back("start \"\" \"" + newName + "\"");
  lines.push_back(":done");
  lines.push_back("del update.bat");
  return lines;
}

std::string UpdateBatText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string UpdateShText(const std::string& newName, const std::string& launcherName, int processId,
                         bool newFileExists) {
  std::string pid = std::to_string(processId);
  // kill -0 sends no signal and only tests that the process exists. The launcher gets about 3
  // seconds (30 times 0.1) to quit before the real kill, then about 10 more.
  std::string text =
      "#!/bin/sh\n"
      "# Puts the launcher's new version in place; written and started by the launcher.\n"
      "# The launcher quits by itself after starting this script; it is asked to end only\n"
      "# when it is still running after a while.\n"
      "i=0\n"
      "while kill -0 " +
      pid +
      " 2>/dev/null && [ \"$i\" -lt 30 ]; do sleep 0.1; i=$((i + 1)); done\n"
      "kill " +
      pid +
      " 2>/dev/null\n"
      "i=0\n"
      "while kill -0 " +
      pid +
      " 2>/dev/null && [ \"$i\" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done\n"
      "tries=0\n"
      "until rm -f -- " +
      ShellQuote(launcherName) + " && [ ! -e " + ShellQuote(launcherName) +
      " ]; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ \"$tries\" -ge " +
      std::to_string(kReplaceTries) +
      " ]; then\n"
      "    # The old launcher stays; the new one is dropped and tried again at a later start.\n";
  if (newFileExists) text += "    rm -f -- " + ShellQuote(newName + ".new") + "\n";
  text += "    nohup ./" + ShellQuote(launcherName) + " " + kReplaceBlockedArgument +
          " >/dev/null 2>&1 &\n"
          "    rm -f -- update.sh\n"
          "    exit 0\n"
          "  fi\n"
          "  sleep 1\n"
          "done\n";
  if (newFileExists)
    text += "mv -f -- " + ShellQuote(newName + ".new") + " " + ShellQuote(newName) + "\n";
  text += "chmod +x -- " + ShellQuote(newName) + "\n";
  text += "nohup ./" + ShellQuote(newName) + " >/dev/null 2>&1 &\n";
  text += "rm -f -- update.sh\n";
  return text;
}

}  // namespace oak::platform
