// Processes on Windows: programs started by CreateProcessW with a command line quoted as the C
// runtime splits it; the self-update script is update.bat, started hidden by WinExec.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// space, a tab or a quote, backslashes doubled only where a quote follows them.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

int ProcessId() {
  return static_cast<int>(GetCurrentProcessId());
}

// Windows has no file-size signal: a write past a quota simply fails.
void IgnoreFileSizeSignal() {}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
  if (argv.empty()) return false;
  std::wstring commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += QuoteArgument(Widen(argument));
  }
  std::wstring folder = Widen(workingFolder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

const char* UpdateScriptName() {
  return "update.bat";
}

bool StartUpdateScript(const std::string& scriptPath, const std::string& launcherFolder) {
  (void)scriptPath;
  // WinExec takes a command line in the system's code page, which cannot hold every folder name:
  // the script is started by its plain name in the launcher's folder, which it works in.
  if (!SetCurrentDirectoryW(Widen(launcherFolder).c_str())) return false;
  return WinExec(UpdateScriptName(), SW_HIDE) > 31;
}

bool StartDetachedScript(const std::string& scriptPath, const std::string& workingFolder) {
  return StartDetached({"cmd.exe", "/c", scriptPath}, workingFolder);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

void UseUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // The bytes go out as written: no line ends turned into CR LF in a pipe or a file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace oak::platform
