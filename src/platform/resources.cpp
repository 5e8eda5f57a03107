#include "platform/resources.h"

#include <sys/stat.h>
#include <utf8cpp/utf8.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/executable.h"
#include "platform/resource_archive.h"

namespace oak::platform {
namespace {

// What tells one file under a path from the next: packsmith replaces a launcher by rename, which
// gives a new inode. The cached archive keeps the old file open, so its inode cannot be reused
// while the cache refers to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
  }
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                      info.st_mtim.tv_nsec};
}

std::mutex resourceLock;
std::string chosenFile;
// The archive last opened, for the file it was opened from. A null archive is cached too: a
// launcher without resources asks for them many times.
std::string cachedPath;
std::optional<FileIdentity> cachedIdentity;
std::shared_ptr<const ResourceArchive> cachedArchive;

std::shared_ptr<const ResourceArchive> CurrentArchive() {
  std::lock_guard<std::mutex> guard(resourceLock);
  std::string path = chosenFile.empty() ? ExecutablePath() : chosenFile;
  std::optional<FileIdentity> identity = IdentityOf(path);
  if (!identity) return nullptr;
  if (path == cachedPath && cachedIdentity && *cachedIdentity == *identity) return cachedArchive;

  // A file replaced between the stat and the open is caught on the next call: the new file's
  // identity differs from the one recorded here.
  std::optional<ResourceArchive> archive = ResourceArchive::OpenFile(path);
  cachedPath = path;
  cachedIdentity = identity;
  cachedArchive = archive ? std::make_shared<const ResourceArchive>(std::move(*archive)) : nullptr;
  return cachedArchive;
}

}  // namespace

std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, uint32_t id) {
  std::shared_ptr<const ResourceArchive> archive = CurrentArchive();
  if (!archive) return std::nullopt;
  return archive->Find(type, id);
}

std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, std::string_view name) {
  std::shared_ptr<const ResourceArchive> archive = CurrentArchive();
  if (!archive) return std::nullopt;
  return archive->Find(type, name);
}

std::u16string LoadResourceString(uint32_t id) {
  std::optional<std::vector<uint8_t>> bytes = LoadResource(ResourceType::String, id);
  if (!bytes || bytes->empty()) return {};
  // An operator may paste text in a legacy encoding; show U+FFFD for it rather than nothing.
  std::string text = utf8::replace_invalid(std::string(bytes->begin(), bytes->end()));
  return utf8::utf8to16(text);
}

void SetResourceFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(resourceLock);
  chosenFile = path;
}

}  // namespace oak::platform
