#include "skin/png_pack.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/resources.h"

namespace oak {

void TPngPack::LoadFromResource(uint32_t resourceId) {
  Load(platform::LoadResource(platform::ResourceType::Data, resourceId));
}

void TPngPack::LoadFromResource(std::string_view resourceName) {
  Load(platform::LoadResource(platform::ResourceType::Data, resourceName));
}

void TPngPack::Load(std::optional<std::vector<uint8_t>> resource) {
  // The launcher cannot draw its window without the pack, and a pack that fails its digest was
  // tampered with or cut short: either way the process ends here, before any window shows.
  if (!resource) std::_Exit(1);
  ParsedPack pack = ParsePack(*resource);
  if (!pack.Valid()) std::_Exit(1);
  // A repeated load starts from nothing, so the index never keeps entries of an earlier load.
  body_ = std::move(pack.body);
  index_ = std::move(pack.index);
}

void TPngPack::GetImage(int32_t id, PackImage& image) const {
  // The index is in reading order, so the first match is the entry nearest the end of the body.
  auto entry = std::find_if(index_.begin(), index_.end(),
                            [id](const TEntry& candidate) { return candidate.id == id; });
  if (entry == index_.end()) throw PackImageError("No such image!");

  // The loader guarantees that every offset lies in front of the index; the decoder gets the
  // bytes from there to the index and stops at the picture's IEND by itself.
  const size_t picturesEnd = body_.size() - index_.size() * kPackEntrySize;
  const uint8_t* png = body_.data() + entry->offset;
  const size_t available = picturesEnd - static_cast<size_t>(entry->offset);
  std::optional<DecodedPng> decoded = DecodePng(png, available);
  if (!decoded)
    throw PackImageError("The picture " + std::to_string(id) + " of the image pack is no PNG");
  image = std::move(*decoded);
}

}  // namespace oak
