#pragma once
// Manifest paths use "\" between folders and are relative to the launcher's folder. They become
// native paths only here, where a file is opened, tested or created.
#include <string>
#include <string_view>

namespace oak {

// False for a path the server must not be able to name: empty, absolute ("\" or "/" first), with a
// drive ("C:"), with a ".." component (either separator counts), or with a component that is not
// a portable file name.
bool IsSafeManifestPath(std::u16string_view path);

// False for a file or folder name that Windows cannot hold as a plain file: a device name (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9, in any case, alone or before an
// extension as in "nul.txt"), a name that ends in a dot or a space, and a name with one of
// < > : " | ? *. Such names are refused on every system, so that one manifest
// serves every player the same, and a server can never reach a device through a game file.
bool IsPortableFileName(std::u16string_view name);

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
