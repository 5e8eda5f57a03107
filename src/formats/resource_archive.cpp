/*
 * Turns a list of resources into archive bytes and opens such an archive again from a file or from
 * memory. Encoding checks the entries first, then lays out blobs, directory and trailer in one
 * pass. Opening runs the other way: Parse starts from the trailer at the end, checks the directory
 * against it and keeps only the entry records and the Source. Find scans those records in
 * directory order and hands the match to Read, which fetches the blob through the Source at that
 * moment.
 */
#include "formats/resource_archive.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/little_endian.h"
#include "platform/files.h"

namespace oak::formats {

// Where the archive's bytes come from. ReadAt reads exactly `size` bytes or fails; it may be
// called from several threads at once.
class ResourceArchive::Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t size) const = 0;
};

namespace {

class MemorySource : public ResourceArchive::Source {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, uint8_t* out, size_t size) const override {
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes held, offset 8
    // and size 4 fail because 4 > 2, whereas offset + size could overflow for huge values.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Positional reads keep no shared file position, so concurrent lookups need no lock.
class FileSource : public ResourceArchive::Source {
 public:
  explicit FileSource(platform::ReadOnlyFile file) : file_(std::move(file)) {}

  uint64_t Size() const override { return file_.Size(); }
  bool ReadAt(uint64_t offset, uint8_t* out, size_t size) const override {
    if (offset > file_.Size() || size > file_.Size() - offset) return false;
    return file_.ReadAt(offset, out, size);  // false when the file shrank after it was opened
  }

 private:
  platform::ReadOnlyFile file_;
};

// Independent of the locale. Bytes of multi-byte UTF-8 characters lie outside A to Z and pass
// through unchanged.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Describe(const ResourceEntry& entry) {
  std::string what = "resource of type " + std::to_string(static_cast<unsigned>(entry.type));
  if (entry.id) return what + " id " + std::to_string(*entry.id);
  return what + " named \"" + entry.name + "\"";
}

void SetError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

}  // namespace

bool SameResourceName(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes the byte count, so different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool SameResource(const ResourceEntry& a, const ResourceEntry& b) {
  if (a.type != b.type) return false;
  // A set optional never equals an unset one, so an entry with an id differs from a named one even
  // when that id is 0.
  if (a.id || b.id) return a.id == b.id;
  return SameResourceName(a.name, b.name);
}

std::optional<std::vector<uint8_t>> EncodeResourceArchive(const std::vector<ResourceEntry>& entries,
                                                          std::string* error) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const ResourceEntry& entry = entries[i];
    // A record has no flag for its kind: a name length of 0 means "known by id". An entry with
    // both would be written as a named record, and its id would be lost or make Parse refuse the
    // archive.
    if (entry.id && !entry.name.empty()) {
      SetError(error, Describe(entry) + " also has the name \"" + entry.name + "\"");
      return std::nullopt;
    }
    if (!entry.id && entry.name.empty()) {
      SetError(error, Describe(entry) + " has neither an id nor a name");
      return std::nullopt;
    }
    if (entry.name.size() > kResourceMaxNameLength) {
      SetError(error, "a resource name is longer than " + std::to_string(kResourceMaxNameLength) +
                          " bytes");
      return std::nullopt;
    }
    if (!utf8::is_valid(entry.name.begin(), entry.name.end())) {
      SetError(error, Describe(entry) + ": the name is not valid UTF-8");
      return std::nullopt;
    }
    // Compares with each earlier entry, so the time grows with the square of the entry count.
    for (size_t j = 0; j < i; ++j) {
      if (SameResource(entries[j], entry)) {
        SetError(error, Describe(entry) + " is listed twice");
        return std::nullopt;
      }
    }
  }

  // The directory is built apart because it follows the blobs, while out.size() before each append
  // is that blob's offset. Blobs of 5 and 3 bytes get offsets 0 and 5, and the directory starts at
  // 8.
  std::vector<uint8_t> directory;
  std::vector<uint8_t> out;
  for (const ResourceEntry& entry : entries) {
    AppendLe(directory, static_cast<uint16_t>(entry.type), 2);
    AppendLe(directory, entry.name.size(), 2);
    AppendLe(directory, entry.id.value_or(0), 4);
    AppendLe(directory, out.size(), 8);
    AppendLe(directory, entry.data.size(), 8);
    directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  // Both numbers go into 4-byte trailer fields, which would silently cut off larger values.
  if (directory.size() > std::numeric_limits<uint32_t>::max() ||
      entries.size() > std::numeric_limits<uint32_t>::max()) {
    SetError(error, "the resource directory is too large");
    return std::nullopt;
  }
  uint64_t directoryOffset = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  // The size is taken before the trailer is appended, hence the added trailer size. Two id entries
  // with 8 blob bytes give 8 + 48 + 32 = 88.
  AppendLe(out, out.size() + kResourceTrailerSize, 8);
  AppendLe(out, directoryOffset, 8);
  AppendLe(out, directory.size(), 4);
  AppendLe(out, entries.size(), 4);
  out.insert(out.end(), std::begin(kResourceMagic), std::end(kResourceMagic));
  return out;
}

std::optional<ResourceArchive> ResourceArchive::OpenFile(const std::string& path) {
  platform::ReadOnlyFile file;
  if (!file.Open(path)) return std::nullopt;
  return Parse(std::make_shared<FileSource>(std::move(file)));
}

std::optional<ResourceArchive> ResourceArchive::FromBytes(std::vector<uint8_t> wholeFileOrTail) {
  return Parse(std::make_shared<MemorySource>(std::move(wholeFileOrTail)));
}

std::optional<ResourceArchive> ResourceArchive::Parse(std::shared_ptr<Source> source) {
  // Size is asked once, so every check below works with the same number even if the file changes
  // meanwhile.
  const uint64_t available = source->Size();
  if (available < kResourceTrailerSize) return std::nullopt;
  uint8_t trailer[kResourceTrailerSize];
  if (!source->ReadAt(available - kResourceTrailerSize, trailer, sizeof trailer)) {
    return std::nullopt;
  }
  if (std::memcmp(trailer + 24, kResourceMagic, sizeof kResourceMagic) != 0) return std::nullopt;
  const uint64_t length = Le64(trailer);
  const uint64_t directoryOffset = Le64(trailer + 8);
  const uint32_t directoryLength = Le32(trailer + 16);
  const uint32_t count = Le32(trailer + 20);

  // Every bound below derives from `available`, so nothing larger than the file is allocated.
  if (length < kResourceTrailerSize || length > available) return std::nullopt;
  const uint64_t body = length - kResourceTrailerSize;
  // The directory must end right at the trailer. For a length of 88 the body is 56, so a directory
  // of 48 bytes has to start at 8. Testing the length first keeps the subtraction from wrapping.
  if (directoryLength > body || directoryOffset != body - directoryLength) return std::nullopt;
  // Each record takes at least 24 bytes, so this bounds the reserve below: a 48-byte directory can
  // hold no more than 2 entries.
  if (count > directoryLength / kResourceRecordSize) return std::nullopt;

  ResourceArchive archive;
  // Anything in front of the archive is skipped: with 1088 bytes available and a length of 88, it
  // starts at 1000.
  archive.start_ = available - length;
  archive.length_ = length;
  archive.directoryOffset_ = directoryOffset;
  std::vector<uint8_t> directory(directoryLength);
  if (!source->ReadAt(archive.start_ + directoryOffset, directory.data(), directory.size())) {
    return std::nullopt;
  }

  archive.entries_.reserve(count);
  size_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // position never passes the directory's end, because both this check and the one for the name
    // come before it advances.
    if (directory.size() - position < kResourceRecordSize) return std::nullopt;
    const uint8_t* record = directory.data() + position;
    ResourceEntryInfo entry;
    entry.type = static_cast<ResourceType>(Le16(record));
    const uint16_t nameLength = Le16(record + 2);
    const uint32_t id = Le32(record + 4);
    entry.offset = Le64(record + 8);
    entry.size = Le64(record + 16);
    position += kResourceRecordSize;
    if (directory.size() - position < nameLength) return std::nullopt;
    if (nameLength == 0) {
      entry.id = id;
    } else {
      // Named records must carry id 0, as the encoder writes them; in an unnamed record 0 is an
      // ordinary id.
      if (id != 0) return std::nullopt;
      entry.name.assign(reinterpret_cast<const char*>(directory.data() + position), nameLength);
      position += nameLength;
    }
    // Written so that offset + size cannot wrap around.
    if (entry.offset > directoryOffset || entry.size > directoryOffset - entry.offset) {
      return std::nullopt;
    }
    archive.entries_.push_back(std::move(entry));
  }
  if (position != directory.size()) return std::nullopt;

  // Sorting pointers leaves entries_ in directory order. Empty blobs are left out because they
  // occupy no bytes and may share an offset with a neighbour.
  std::vector<const ResourceEntryInfo*> byOffset;
  for (const ResourceEntryInfo& entry : archive.entries_) {
    if (entry.size != 0) byOffset.push_back(&entry);
  }
  std::sort(
      byOffset.begin(), byOffset.end(),
      [](const ResourceEntryInfo* a, const ResourceEntryInfo* b) { return a->offset < b->offset; });
  for (size_t i = 1; i < byOffset.size(); ++i) {
    // After sorting, comparing neighbours is enough. The sum cannot wrap, since each blob was
    // found to end by directoryOffset. Blobs that touch are accepted: 0 + 5 is not greater than 5.
    if (byOffset[i - 1]->offset + byOffset[i - 1]->size > byOffset[i]->offset) {
      return std::nullopt;
    }
  }

  archive.source_ = std::move(source);
  return archive;
}

std::optional<std::vector<uint8_t>> ResourceArchive::Find(ResourceType type, uint32_t id) const {
  for (const ResourceEntryInfo& entry : entries_) {
    // An unset id never equals a number, so looking for id 0 does not hit named entries.
    if (entry.type == type && entry.id == id) return Read(entry);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ResourceArchive::Find(ResourceType type,
                                                          std::string_view name) const {
  for (const ResourceEntryInfo& entry : entries_) {
    // Without the id test an empty name would match entries known by id, whose name is empty.
    if (entry.type == type && !entry.id && SameResourceName(entry.name, name)) return Read(entry);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ResourceArchive::Read(const ResourceEntryInfo& entry) const {
  // The entry may come from the caller rather than from Entries(): check it against this archive.
  if (!source_ || entry.offset > directoryOffset_ || entry.size > directoryOffset_ - entry.offset) {
    return std::nullopt;
  }
  // The check above keeps this allocation within the archive's own length.
  std::vector<uint8_t> bytes(static_cast<size_t>(entry.size));
  if (!source_->ReadAt(start_ + entry.offset, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace oak::formats
