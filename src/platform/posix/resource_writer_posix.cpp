/*
 * Rewrites an executable so that it carries a new resource archive behind its program bytes.
 * WriteResources encodes the entries, copies the program up to the start of the old archive into a
 * temporary file, appends the new archive and commits the result over the target. Until that
 * commit the target is only read. SetResource changes one entry by reading them all, merging the
 * new one in and writing the whole archive again.
 */
#include "platform/resource_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/executable.h"
#include "platform/save_file.h"

namespace oak::platform {
namespace {

// `error` may be null when the caller does not want the text.
void SetError(std::string* error, const std::string& file, const std::string& what) {
  if (error) *error = file + ": " + what;
}

std::string SystemError(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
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

// Copies the first `count` bytes of `from` to `to`.
bool CopyPrefix(int from, SaveFile& to, uint64_t count, std::string* what) {
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t position = 0;
  while (position < count) {
    // The last read is cut to what is left: with the 1 MiB buffer, a `count` of 2.5 MiB takes at
    // least three reads, the last for no more than 0.5 MiB.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - position));
    ssize_t n = ::pread(from, buffer.data(), chunk, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *what = SystemError("cannot read the program bytes", errno);
      return false;
    }
    if (n == 0) {
      *what = "the file became shorter while it was being read";
      return false;
    }
    if (!to.Write(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n))) {
      *what = SystemError("cannot write the new file", errno);
      return false;
    }
    // Advances by the bytes actually read, so a short read is continued from where it stopped.
    position += static_cast<uint64_t>(n);
  }
  return true;
}

// Closes the descriptor on every return path of its user. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Gives an empty list both when there is no archive and when a blob cannot be read; SetResource
// calls ReadAll directly because it must tell the two apart.
std::vector<ResourceEntry> ReadAllResources(const std::string& file) {
  std::optional<std::vector<ResourceEntry>> entries = ReadAll(file);
  return entries ? std::move(*entries) : std::vector<ResourceEntry>();
}

bool WriteResources(const std::string& executable, const std::vector<ResourceEntry>& entries,
                    std::string* error) {
  std::string failure;
  // Encoding comes first, so entries that cannot be encoded are reported before any file is
  // opened.
  std::optional<std::vector<uint8_t>> archive = EncodeResourceArchive(entries, &failure);
  if (!archive) {
    SetError(error, executable, failure);
    return false;
  }

  // Rewrite the file a link points to, not the link.
  std::string target = executable;
  // If the path cannot be resolved it is used as given, and the open below reports the error.
  if (char* resolved = ::realpath(executable.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }

  // Stays open until the function returns, so the size check and the copy use the same file even
  // if the path is renamed meanwhile.
  FileDescriptor original(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (original.get() < 0) {
    SetError(error, executable, SystemError("cannot open", errno));
    return false;
  }
  struct stat info {};
  if (::fstat(original.get(), &info) != 0) {
    SetError(error, executable, SystemError("cannot read the file's attributes", errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    SetError(error, executable, "not a regular file");
    return false;
  }
  uint64_t programLength = static_cast<uint64_t>(info.st_size);
  if (std::optional<ResourceArchive> existing = ResourceArchive::OpenFile(target)) {
    // Opened a second time: make sure it is still the file described by `info`.
    if (existing->ArchiveStart() + existing->ArchiveLength() != programLength) {
      SetError(error, executable, "the file changed while it was being read");
      return false;
    }
    // Leaves the old archive out of the copy. In a file of 1000 bytes with a 300-byte archive at
    // 700, the sum above is 1000 and matches, and only the first 700 bytes are kept.
    programLength = existing->ArchiveStart();
  }

  // Beside the target, flushed and renamed over it; the owner and permissions (the run bit
  // above all) carry over.
  SaveFile temporary;
  if (!temporary.Open(target, SaveFile::Naming::kUnique)) {
    SetError(error, executable,
             SystemError("cannot create a temporary file in " + FolderPart(target), errno));
    return false;
  }
  if (!CopyPrefix(original.get(), temporary, programLength, &failure)) {
    SetError(error, executable, failure);
    return false;
  }
  // Follows the copied bytes directly, so the new archive starts at `programLength`.
  if (!temporary.Write(reinterpret_cast<const char*>(archive->data()), archive->size())) {
    SetError(error, executable, SystemError("cannot write the new file", errno));
    return false;
  }
  // True asks for the data to be synced before the rename, so that the new name does not point to
  // unwritten content after a power cut.
  if (!temporary.Commit(true)) {
    SetError(error, executable, SystemError("cannot replace the file", errno));
    return false;
  }
  return true;
}

void PutResource(std::vector<ResourceEntry>& entries, ResourceEntry entry) {
  for (ResourceEntry& existing : entries) {
    // A match is replaced in place, which keeps the order of the list; the search ends there, as
    // `entry` has been moved from.
    if (SameResource(existing, entry)) {
      existing = std::move(entry);
      return;
    }
  }
  entries.push_back(std::move(entry));
}

bool SetResource(const std::string& executable, ResourceEntry entry, std::string* error) {
  // Without an archive the list is empty and the file receives its first one; with an unreadable
  // blob nothing is written.
  std::optional<std::vector<ResourceEntry>> entries = ReadAll(executable);
  if (!entries) {
    SetError(error, executable, "cannot read the existing resources");
    return false;
  }
  PutResource(*entries, std::move(entry));
  return WriteResources(executable, *entries, error);
}

}  // namespace oak::platform
