#pragma once
// The resource archive that an executable carries appended to its own file.
//
// The archive relies only on the end of the file, so it reads the same behind an ELF file, a PE
// file or nothing at all. Integers are little-endian; every offset counts from the archive's first
// byte, so an archive can be moved behind other program bytes without being re-encoded.
//
//   program bytes        untouched; the archive starts where they end
//   blobs                the entries' bytes, back to back in directory order
//   directory            entryCount records, each 24 bytes followed by its name:
//                          u16 type         ResourceType
//                          u16 nameLength   0: the entry is known by its id
//                          u32 id           0 for a named entry
//                          u64 offset       first byte of the blob
//                          u64 size         length of the blob
//                          nameLength bytes of UTF-8 name, no terminator
//   trailer (32 bytes)   u64 archiveLength    from the archive's first byte to the end of the file
//                        u64 directoryOffset
//                        u32 directoryLength
//                        u32 entryCount
//                        8 bytes magic "OAKRES01", the last bytes of the file
//
// A reader accepts the archive only when all of it is consistent: the archive fits in the file,
// the directory ends exactly where the trailer starts and its records fill it exactly, every blob
// lies before the directory and no two non-empty blobs overlap. Anything else reads as no archive
// at all: a forged length must never lead to reading outside the file or to a huge allocation,
// and every length is bounded by the bytes actually present.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/resources.h"

namespace oak::formats {

inline constexpr char kResourceMagic[8] = {'O', 'A', 'K', 'R', 'E', 'S', '0', '1'};
inline constexpr size_t kResourceTrailerSize = 32;
inline constexpr size_t kResourceRecordSize = 24;
inline constexpr size_t kResourceMaxNameLength = 0xFFFF;

// One resource to write: known by its id when `id` is set, otherwise by its (non-empty) name.
struct ResourceEntry {
  ResourceType type = ResourceType::Data;
  std::optional<uint32_t> id;
  std::string name;
  std::vector<uint8_t> data;
};

// One directory record of an archive that was read.
struct ResourceEntryInfo {
  ResourceType type = ResourceType::Data;
  std::optional<uint32_t> id;
  std::string name;
  uint64_t offset = 0;  // from the archive's first byte
  uint64_t size = 0;
};

// Resource names match without regard to ASCII case; other bytes must be equal.
bool SameResourceName(std::string_view a, std::string_view b);

// True when `a` and `b` name the same resource: same type, and the same id or the same name.
bool SameResource(const ResourceEntry& a, const ResourceEntry& b);

// The archive bytes for `entries`, ready to append to program bytes. Refuses (nullopt, *error says
// which entry and why) an entry with both an id and a name or with neither, a name longer than
// kResourceMaxNameLength or not valid UTF-8, and two entries that name the same resource.
std::optional<std::vector<uint8_t>> EncodeResourceArchive(const std::vector<ResourceEntry>& entries,
                                                          std::string* error);

class ResourceArchive {
 public:
  // Reads only the trailer and the directory; blobs are read from the still open file when asked
  // for, so a file replaced by rename after opening keeps serving the bytes the directory
  // describes. nullopt: no file, or no valid archive at its end.
  static std::optional<ResourceArchive> OpenFile(const std::string& path);

  // The bytes of a whole file, or of any tail of it that holds the whole archive.
  static std::optional<ResourceArchive> FromBytes(std::vector<uint8_t> wholeFileOrTail);

  // The first entry of that type with that id or name; nullopt when missing or when its bytes can
  // no longer be read (a file truncated after opening).
  std::optional<std::vector<uint8_t>> Find(ResourceType type, uint32_t id) const;
  std::optional<std::vector<uint8_t>> Find(ResourceType type, std::string_view name) const;
  std::optional<std::vector<uint8_t>> Read(const ResourceEntryInfo& entry) const;

  const std::vector<ResourceEntryInfo>& Entries() const { return entries_; }

  // Where the archive starts in the file (or in the bytes given): the length of the program bytes.
  uint64_t ArchiveStart() const { return start_; }
  uint64_t ArchiveLength() const { return length_; }

  // Shared by the file and the in-memory readers; public only so that they can derive from it.
  class Source;

 private:
  static std::optional<ResourceArchive> Parse(std::shared_ptr<Source> source);

  std::shared_ptr<Source> source_;
  uint64_t start_ = 0;
  uint64_t length_ = 0;
  uint64_t directoryOffset_ = 0;
  std::vector<ResourceEntryInfo> entries_;
};

}  // namespace oak::formats
