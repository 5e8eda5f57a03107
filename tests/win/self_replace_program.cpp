// A stand-in launcher for the Windows self-update test. Started without arguments, version A
// writes update.bat for its own process and quits, as the launcher does after downloading its new
// version beside itself; version B, started by the script in A's place, leaves a marker file. A
// version started with arguments (the script starts the old launcher again with
// --self-update-blocked when it cannot be removed) leaves the marker too, naming them.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/update_script.h"

namespace {

#ifdef SELF_REPLACE_VERSION_B
constexpr char kVersion[] = "B";
#else
constexpr char kVersion[] = "A";
#endif

std::string OwnPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = OwnPath();
  std::string folder = self.substr(0, self.find_last_of("\\/") + 1);
  std::string name = self.substr(folder.size());
  std::string started = std::string(kVersion) + " started as " + name;
  for (int i = 1; i < argc; ++i) started += std::string(i == 1 ? " with " : " ") + argv[i];
  if (kVersion[0] == 'B' || argc > 1) return WriteFile(folder + "marker.txt", started) ? 0 : 1;

  bool newFileExists =
      GetFileAttributesA((folder + name + ".new").c_str()) != INVALID_FILE_ATTRIBUTES;
  std::string script = folder + oak::platform::UpdateScriptName();
  auto lines = oak::platform::UpdateBatLines(name, name, oak::platform::ProcessId(), newFileExists);
  if (!WriteFile(script, oak::platform::UpdateBatText(lines))) return 1;
  oak::platform::StartUpdateScript(script, folder);
  return 0;
}
