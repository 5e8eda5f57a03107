#pragma once
#include <string>

#include "engine/file_record.h"

namespace oak {

// MD5 of a local file (native path), read in blocks of 65536 bytes. When the file cannot be
// opened a box shows the path with the system's error code as its title, and the result is
// false. Safe to call from several threads at once.
bool FileDigest(const std::string& nativePath, Digest& out);

}  // namespace oak
