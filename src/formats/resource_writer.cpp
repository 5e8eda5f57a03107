#include "formats/resource_writer.h"

#include <optional>
#include <utility>

#include "formats/pe_resources.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/save_file.h"

namespace oak::formats {
namespace {

void SetError(std::string* error, const std::string& file, const std::string& what) {
  if (error) *error = file + ": " + what;
}

std::string SystemError(const std::string& what) {
  return what + ": " + platform::ErrorText(platform::LastError());
}

// Reads every entry, or nothing: a file whose blobs cannot all be read gives nullopt so that a
// rewrite never drops resources silently. A file without an archive gives an empty list.
std::optional<std::vector<ResourceEntry>> ReadAll(const std::string& file) {
  std::optional<ResourceArchive> archive = ResourceArchive::OpenFile(file);
  std::vector<ResourceEntry> entries;
  if (!archive) return entries;
  for (const ResourceEntryInfo& info : archive->Entries()) {
    std::optional<std::vector<uint8_t>> data = archive->Read(info);
    if (!data) return std::nullopt;
    entries.push_back(ResourceEntry{info.type, info.id, info.name, std::move(*data)});
  }
  return entries;
}

}  // namespace

std::vector<ResourceEntry> ReadAllResources(const std::string& file) {
  std::optional<std::vector<ResourceEntry>> entries = ReadAll(file);
  return entries ? std::move(*entries) : std::vector<ResourceEntry>();
}

bool WriteResources(const std::string& executable, const std::vector<ResourceEntry>& entries,
                    std::string* error, const ProgramEdit& editProgram) {
  std::string failure;
  std::optional<std::vector<uint8_t>> archive = EncodeResourceArchive(entries, &failure);
  if (!archive) {
    SetError(error, executable, failure);
    return false;
  }

  // Rewrite the file a link points to, not the link.
  const std::string target = platform::ResolvedPath(executable);
  if (platform::KindOf(target) == platform::PathKind::kFolder) {
    SetError(error, executable, "not a regular file");
    return false;
  }
  platform::ReadOnlyFile original;
  if (!original.Open(target)) {
    SetError(error, executable, SystemError("cannot open"));
    return false;
  }
  uint64_t programLength = original.Size();
  if (std::optional<ResourceArchive> existing = ResourceArchive::OpenFile(target)) {
    // Opened a second time: make sure it is still the file that was opened first.
    if (existing->ArchiveStart() + existing->ArchiveLength() != programLength) {
      SetError(error, executable, "the file changed while it was being read");
      return false;
    }
    programLength = existing->ArchiveStart();
  }
  // The program is held whole: a PE image's checksum covers every byte of the file.
  std::vector<uint8_t> bytes(static_cast<size_t>(programLength));
  if (!original.ReadAt(0, bytes.data(), bytes.size())) {
    SetError(error, executable, SystemError("cannot read the program bytes"));
    return false;
  }
  original.Close();
  if (editProgram && !editProgram(bytes, &failure)) {
    SetError(error, executable, failure);
    return false;
  }
  bytes.insert(bytes.end(), archive->begin(), archive->end());
  UpdatePeChecksum(bytes);

  // Beside the target, flushed and renamed over it; the owner and permissions (the run bit
  // above all) carry over.
  platform::SaveFile temporary;
  if (!temporary.Open(target, platform::SaveFile::Naming::kUnique)) {
    SetError(error, executable,
             SystemError("cannot create a temporary file in " + platform::FolderPart(target)));
    return false;
  }
  if (!temporary.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
    SetError(error, executable, SystemError("cannot write the new file"));
    return false;
  }
  if (!temporary.Commit(true)) {
    SetError(error, executable, SystemError("cannot replace the file"));
    return false;
  }
  return true;
}

void PutResource(std::vector<ResourceEntry>& entries, ResourceEntry entry) {
  for (ResourceEntry& existing : entries) {
    if (SameResource(existing, entry)) {
      existing = std::move(entry);
      return;
    }
  }
  entries.push_back(std::move(entry));
}

bool SetResource(const std::string& executable, ResourceEntry entry, std::string* error,
                 const ProgramEdit& editProgram) {
  std::optional<std::vector<ResourceEntry>> entries = ReadAll(executable);
  if (!entries) {
    SetError(error, executable, "cannot read the existing resources");
    return false;
  }
  PutResource(*entries, std::move(entry));
  return WriteResources(executable, *entries, error, editProgram);
}

}  // namespace oak::formats
