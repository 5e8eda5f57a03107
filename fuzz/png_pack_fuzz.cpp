// ParsePack over hostile resources. Random bytes almost never carry a matching SHA-1, so most
// inputs are sealed first: the fuzzer then steers the index walk itself. The first byte chooses:
//   0      the rest as the resource, as it would come out of a launcher
//   1      the rest cut into pictures and packed by BuildPack, which ParsePack must take back
//   other  the rest as a plain body, sealed with its own digest
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "skin/pack_format.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// What every accepted pack must satisfy, whatever produced it.
void CheckAccepted(const oak::ParsedPack& pack) {
  if (!pack.Valid()) return;
  Require(!pack.index.empty());
  Require(pack.index.size() * oak::kPackEntrySize <= pack.body.size());
  Require(pack.index.back().offset == 0);
  const size_t indexStart = pack.IndexStart();
  for (size_t i = 0; i < pack.index.size(); ++i) {
    Require(pack.index[i].offset >= 0);
    Require(static_cast<size_t>(pack.index[i].offset) < indexStart);
    Require(i + 1 == pack.index.size() || pack.index[i].offset != 0);
  }
}

// Pictures from the input: each starts with a length byte and an id byte; an empty picture is
// given one byte, since BuildPack refuses empty pictures.
std::vector<std::pair<int32_t, std::vector<uint8_t>>> CutPictures(const uint8_t* data,
                                                                  size_t size) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pictures;
  size_t position = 0;
  while (position + 2 <= size) {
    size_t length = data[position];
    int32_t id = static_cast<int8_t>(data[position + 1]);
    position += 2;
    length = std::min(length, size - position);
    std::vector<uint8_t> bytes(data + position, data + position + length);
    if (bytes.empty()) bytes.push_back(0);
    pictures.emplace_back(id, std::move(bytes));
    position += length;
  }
  return pictures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode == 0) {
    CheckAccepted(oak::ParsePack(data, size));
  } else if (mode == 1) {
    auto pictures = CutPictures(data, size);
    if (pictures.empty()) return 0;
    oak::ParsedPack pack = oak::ParsePack(oak::BuildPack(pictures));
    Require(pack.Valid());
    CheckAccepted(pack);
    // Reading order is the reverse of the order of the pictures.
    Require(pack.index.size() == pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      const oak::PackEntry& entry = pack.index[pictures.size() - 1 - i];
      Require(entry.id == pictures[i].first);
      const std::vector<uint8_t>& png = pictures[i].second;
      Require(std::memcmp(pack.body.data() + entry.offset, png.data(), png.size()) == 0);
    }
  } else {
    std::vector<uint8_t> body(data, data + size);
    oak::ParsedPack pack = oak::ParsePack(oak::SealPackBody(body));
    Require(pack.damage != oak::PackDamage::WrongDigest &&
            pack.damage != oak::PackDamage::ShorterThanDigest);
    Require(!pack.Valid() || pack.body == body);
    CheckAccepted(pack);
  }
  return 0;
}
