#pragma once
// Replacing the resource archive at the end of an executable (the format is in
// resource_archive.h). The file appears under its name only when complete: the new file is written
// beside it, flushed to disk and renamed over it, so a failure at any point leaves the original as
// it was.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/resource_archive.h"

namespace oak::formats {

// Changes the program bytes (everything before the archive) while the file is rewritten; false,
// with *error saying why, refuses the whole write.
using ProgramEdit = std::function<bool(std::vector<uint8_t>& program, std::string* error)>;

// Every resource of the file's archive, in directory order; empty when the file has no valid
// archive or cannot be read.
std::vector<ResourceEntry> ReadAllResources(const std::string& file);

// Replaces the archive of `executable` by one holding `entries`. The program bytes before a valid
// existing archive are kept unchanged; a file without a valid archive is kept whole and the archive
// appended, after `editProgram` (when given) has changed the program bytes. A PE image's checksum,
// when it has one, is made that of the new file. The permission bits (the run bit above all)
// survive. A symbolic link is followed and
// its target rewritten. On failure returns false, leaves the file untouched and sets *error to a
// message that names the file and says what went wrong.
bool WriteResources(const std::string& executable, const std::vector<ResourceEntry>& entries,
                    std::string* error, const ProgramEdit& editProgram = {});

// Puts `entry` into `entries`: it replaces the entry of the same type with the same id or the same
// name (ASCII case aside), otherwise it is appended.
void PutResource(std::vector<ResourceEntry>& entries, ResourceEntry entry);

// Reads the archive of `executable`, puts `entry` into it and writes it back with WriteResources.
bool SetResource(const std::string& executable, ResourceEntry entry, std::string* error,
                 const ProgramEdit& editProgram = {});

}  // namespace oak::formats
