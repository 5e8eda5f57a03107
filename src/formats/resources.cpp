#include "formats/resources.h"

#include <utf8cpp/utf8.h>

#include <memory>
#include <mutex>
#include <utility>

#include "formats/resource_archive.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace oak::formats {
namespace {

std::mutex resourceLock;
std::string chosenFile;
// The archive last opened, for the file it was opened from. A null archive is cached too: a
// launcher without resources asks for them many times.
std::string cachedPath;
// packsmith replaces a launcher by rename, which gives another file under the same path. The cached
// archive keeps the old file open, so its identity cannot be reused while the cache refers to it.
std::optional<platform::FileStamp> cachedIdentity;
std::shared_ptr<const ResourceArchive> cachedArchive;

}  // namespace

std::shared_ptr<const ResourceArchive> CurrentResourceArchive() {
  std::lock_guard<std::mutex> guard(resourceLock);
  std::string path = chosenFile.empty() ? platform::ExecutablePath() : chosenFile;
  std::optional<platform::FileStamp> identity = platform::StampOf(path);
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

std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, uint32_t id) {
  std::shared_ptr<const ResourceArchive> archive = CurrentResourceArchive();
  if (!archive) return std::nullopt;
  return archive->Find(type, id);
}

std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, std::string_view name) {
  std::shared_ptr<const ResourceArchive> archive = CurrentResourceArchive();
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
  cachedPath.clear();
  cachedIdentity.reset();
  cachedArchive.reset();
}

}  // namespace oak::formats
