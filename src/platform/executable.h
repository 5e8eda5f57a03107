#pragma once
// The launcher's own file and folder.
#include <string>

namespace oak::platform {

// Full path of the running executable (UTF-8).
std::string ExecutablePath();

// The folder that stands for the launcher's folder, ending with "/": the executable's folder,
// unless a front-end chose another one (the headless front-end uses the current folder).
std::string LauncherFolder();
void SetLauncherFolder(const std::string& folder);

// True when both paths name the same existing folder, however they are written (links, "..").
bool SameFolder(const std::string& a, const std::string& b);

// Parts of a native path: the folder part up to and including the last "/" (empty when there is
// none), and the file-name part after it.
std::string FolderPart(const std::string& path);
std::string FileNamePart(const std::string& path);

}  // namespace oak::platform
