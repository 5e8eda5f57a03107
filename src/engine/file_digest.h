#pragma once
#include <string>

#include "engine/file_record.h"
#include "engine/problem.h"

namespace oak {

// MD5 of a local file (native path), read in blocks of 65536 bytes. When the file cannot be
// opened the result is false, and `problem` (when given) names the path, with the system's error
// code as its title. Safe to call from several threads at once.
bool FileDigest(const std::string& nativePath, Digest& out, Problem* problem = nullptr);

}  // namespace oak
