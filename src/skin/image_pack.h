#pragma once
// ImagePack: the skin pictures embedded in the launcher as data resource 1 (format in
// pack_format.h). The restored body stays in memory for the pack's whole life, and each picture
// is decoded once and kept: the window asks again on every language switch. Packs loaded from the
// same resource of the same file share their body and their decoded pictures, so that the two
// windows read, restore and decode the skin once.
//
// A pack object belongs to one thread; packs sharing their contents may live on different ones.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "skin/pack_format.h"
#include "skin/png_codec.h"

namespace oak {
namespace formats {
class ResourceArchive;
}

// A decoded picture and the colour type of the PNG it came from (the IHDR byte: 2 truecolour,
// 6 truecolour with alpha, ...); the image button treats them differently.
using PackImage = DecodedPng;

// Raised by GetImage. The pack stays usable.
class PackImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the loads: the launcher's pack is missing, or it was tampered with or cut short. The
// launcher cannot draw its window without it; the front-end ends, showing nothing.
class PackUnusable : public std::runtime_error {
 public:
  PackUnusable() : std::runtime_error("the launcher's image pack is missing or damaged") {}
};

class ImagePack {
 public:
  // An empty pack: every GetImage answers "No such image!" until a load.
  ImagePack() = default;
  explicit ImagePack(uint32_t resourceId) { LoadFromResource(resourceId); }

  // Replaces the pack by the one in the launcher's data resource of that id or name (the window
  // uses id 1). A missing resource or a damaged pack throws PackUnusable.
  void LoadFromResource(uint32_t resourceId);
  void LoadFromResource(std::string_view resourceName);

  // Decodes the picture with that id into `image`, replacing what it held. When several entries
  // carry the id, the one nearest the end of the body wins. Throws PackImageError with the message
  // "No such image!" when no entry carries it, and PackImageError naming the id when its bytes
  // are no PNG that decodes.
  void GetImage(int32_t id, PackImage& image) const;
  // The decoded picture itself, shared by every pack of these contents, without a copy; throws
  // as GetImage does.
  std::shared_ptr<const PackImage> Picture(int32_t id) const;

  // Decodes these pictures on a thread of its own while the caller goes on; GetImage then waits
  // for them there. Ids the pack does not have, or has decoded or begun already, are passed over.
  // A call while the pictures of an earlier call for the same contents are being decoded waits
  // for them first. Does nothing on a machine with one core.
  void DecodeAhead(const std::vector<int32_t>& ids) const;

  // The index in reading order: the entry nearest the end of the body first.
  const std::vector<PackEntry>& Index() const;

 private:
  struct Contents;
  // Loads the resource that `find` reads from the archive; `key` names it within the archive.
  void Load(const std::string& key, const std::function<std::optional<std::vector<uint8_t>>(
                                        const formats::ResourceArchive& archive)>& find);

  // Starts the thread of DecodeAhead, with the contents' lock held and no thread running.
  void StartDecoding(const std::vector<int32_t>& ids) const;

  std::shared_ptr<Contents> contents_;
};

}  // namespace oak
