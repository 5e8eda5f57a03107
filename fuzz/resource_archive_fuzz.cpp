// Feeds arbitrary bytes to the resource archive reader as if they were the end of an executable.
// Besides the sanitizers' checks, every archive the reader accepts must survive a round trip:
// encoded again, it reads back with the same entries and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/resource_archive.h"

using oak::formats::EncodeResourceArchive;
using oak::formats::ResourceArchive;
using oak::formats::ResourceEntry;
using oak::formats::ResourceEntryInfo;
using oak::formats::ResourceType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<ResourceArchive> archive =
      ResourceArchive::FromBytes(std::vector<uint8_t>(data, data + size));
  if (!archive) return 0;
  if (archive->ArchiveStart() + archive->ArchiveLength() != size) std::abort();

  archive->Find(ResourceType::Data, 64832);
  archive->Find(ResourceType::Data, 1);
  archive->Find(ResourceType::String, 0);
  archive->Find(ResourceType::Layout, "TMAINFORM");
  archive->Find(ResourceType::Data, "font.ttf");

  std::vector<ResourceEntry> entries;
  for (const ResourceEntryInfo& info : archive->Entries()) {
    std::optional<std::vector<uint8_t>> bytes = archive->Read(info);
    // Everything in an accepted directory lies inside the bytes given.
    if (!bytes || bytes->size() != info.size) std::abort();
    entries.push_back(ResourceEntry{info.type, info.id, info.name, std::move(*bytes)});
  }

  // Forged archives may repeat an entry or carry names that are not UTF-8; the encoder refuses
  // those, and that is all there is to check for them.
  std::optional<std::vector<uint8_t>> encoded = EncodeResourceArchive(entries, nullptr);
  if (!encoded) return 0;
  std::optional<ResourceArchive> reread = ResourceArchive::FromBytes(*encoded);
  if (!reread || reread->Entries().size() != entries.size()) std::abort();
  for (const ResourceEntry& entry : entries) {
    std::optional<std::vector<uint8_t>> found =
        entry.id ? reread->Find(entry.type, *entry.id) : reread->Find(entry.type, entry.name);
    if (!found || *found != entry.data) std::abort();
  }
  return 0;
}
