#pragma once
// Manifest paths use "\" between folders and are relative to the launcher's folder. They become
// native paths only here, where a file is opened, tested or created.
#include <string>
#include <string_view>

namespace oak {

// False for a path the server must not be able to name: empty, absolute ("\" or "/" first), with a
// drive ("C:"), or with a ".." component (either separator counts).
bool IsSafeManifestPath(std::u16string_view path);

// True for a path with a component that starts like the temporary files of the writer (".oak~",
// either case): the server must not be able to name them, or an entry could take the place of
// another one's temporary file, and the removal of leftovers could remove a game file.
bool NamesTemporaryFile(std::u16string_view path);

// The native (UTF-8, "/"-separated) path of a manifest path, relative to the working folder.
std::string NativePath(std::u16string_view manifestPath);

// The folder part of a path up to and including its last backslash or colon (empty when it has
// neither), as the system takes the game executable's folder.
std::u16string ManifestFolderPart(std::u16string_view path);

}  // namespace oak
