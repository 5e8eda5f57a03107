#include "skin/image_pack.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "formats/resource_archive.h"
#include "formats/resources.h"

namespace oak {

// What packs loaded from the same resource share.
struct ImagePack::Contents {
  // Where the body was read: the archive of the file as it was then, and the resource in it.
  std::weak_ptr<const formats::ResourceArchive> archive;
  std::string key;
  std::vector<uint8_t> body;
  std::vector<PackEntry> index;

  std::mutex lock;
  // Every picture decoded or being decoded, by id; null where the bytes are no PNG.
  std::map<int32_t, std::shared_future<std::shared_ptr<const DecodedPng>>> pictures;
  std::thread ahead;

  ~Contents() {
    if (ahead.joinable()) ahead.join();
  }

  // The loader guarantees that every offset lies in front of the index; the decoder gets the
  // bytes from there to the index and stops at the picture's IEND by itself.
  std::shared_ptr<const DecodedPng> Decode(const PackEntry& entry) const {
    const size_t picturesEnd = body.size() - index.size() * kPackEntrySize;
    const size_t available = picturesEnd - static_cast<size_t>(entry.offset);
    std::optional<DecodedPng> decoded = DecodePng(body.data() + entry.offset, available);
    if (!decoded) return nullptr;
    return std::make_shared<const DecodedPng>(std::move(*decoded));
  }

  // The index is in reading order, so the first match is the entry nearest the end of the body.
  const PackEntry* Find(int32_t id) const {
    auto entry = std::find_if(index.begin(), index.end(),
                              [id](const PackEntry& candidate) { return candidate.id == id; });
    return entry == index.end() ? nullptr : &*entry;
  }
};

void ImagePack::LoadFromResource(uint32_t resourceId) {
  Load("#" + std::to_string(resourceId), [resourceId](const formats::ResourceArchive& archive) {
    return archive.Find(formats::ResourceType::Data, resourceId);
  });
}

void ImagePack::LoadFromResource(std::string_view resourceName) {
  Load("name " + std::string(resourceName),
       [resourceName](const formats::ResourceArchive& archive) {
         return archive.Find(formats::ResourceType::Data, resourceName);
       });
}

void ImagePack::Load(const std::string& key,
                     const std::function<std::optional<std::vector<uint8_t>>(
                         const formats::ResourceArchive& archive)>& find) {
  // The contents loaded last, while a pack holds them. The resources' archive is made anew when
  // the file changes, so the same archive object and key mean the same bytes, which need not be
  // read again. Loads take turns, so that a load another thread has begun is waited for and
  // shared rather than done twice.
  static std::mutex lastLoadedLock;
  static std::weak_ptr<Contents> lastLoaded;
  std::lock_guard<std::mutex> guard(lastLoadedLock);
  const std::shared_ptr<const formats::ResourceArchive> archive = formats::CurrentResourceArchive();
  std::shared_ptr<Contents> same = lastLoaded.lock();
  if (same && archive && same->archive.lock() == archive && same->key == key) {
    contents_ = std::move(same);
    return;
  }
  std::optional<std::vector<uint8_t>> resource;
  if (archive) resource = find(*archive);
  // The launcher cannot draw its window without the pack, and a pack that fails its digest was
  // tampered with or cut short.
  if (!resource) throw PackUnusable();
  ParsedPack pack = ParsePack(std::move(*resource));
  if (!pack.Valid()) throw PackUnusable();
  // A repeated load starts from nothing, so the index never keeps entries of an earlier load.
  auto contents = std::make_shared<Contents>();
  contents->archive = archive;
  contents->key = key;
  contents->body = std::move(pack.body);
  contents->index = std::move(pack.index);
  contents_ = contents;
  lastLoaded = contents;
}

const std::vector<PackEntry>& ImagePack::Index() const {
  static const std::vector<PackEntry> none;
  return contents_ ? contents_->index : none;
}

void ImagePack::GetImage(int32_t id, PackImage& image) const {
  image = *Picture(id);
}

std::shared_ptr<const PackImage> ImagePack::Picture(int32_t id) const {
  const PackEntry* entry = contents_ ? contents_->Find(id) : nullptr;
  if (!entry) throw PackImageError("No such image!");

  std::shared_future<std::shared_ptr<const DecodedPng>> picture;
  {
    std::lock_guard<std::mutex> guard(contents_->lock);
    auto known = contents_->pictures.find(id);
    if (known != contents_->pictures.end()) picture = known->second;
  }
  std::shared_ptr<const DecodedPng> decoded;
  if (picture.valid()) {
    decoded = picture.get();
  } else {
    decoded = contents_->Decode(*entry);
    std::promise<std::shared_ptr<const DecodedPng>> done;
    done.set_value(decoded);
    std::lock_guard<std::mutex> guard(contents_->lock);
    contents_->pictures.emplace(id, done.get_future().share());
  }
  if (!decoded)
    throw PackImageError("The picture " + std::to_string(id) + " of the image pack is no PNG");
  return decoded;
}

void ImagePack::DecodeAhead(const std::vector<int32_t>& ids) const {
  if (!contents_ || std::thread::hardware_concurrency() < 2) return;
  Contents* contents = contents_.get();
  for (;;) {
    std::thread earlier;
    {
      std::lock_guard<std::mutex> guard(contents->lock);
      const bool anyNew = std::any_of(ids.begin(), ids.end(), [contents](int32_t id) {
        return contents->Find(id) && !contents->pictures.count(id);
      });
      if (!anyNew) return;
      if (!contents->ahead.joinable()) {
        StartDecoding(ids);
        return;
      }
      earlier = std::move(contents->ahead);
    }
    // The pictures asked for earlier go first; their thread is done with them then.
    earlier.join();
  }
}

void ImagePack::StartDecoding(const std::vector<int32_t>& ids) const {
  Contents* contents = contents_.get();
  std::vector<std::pair<PackEntry, std::promise<std::shared_ptr<const DecodedPng>>>> work;
  for (int32_t id : ids) {
    const PackEntry* entry = contents->Find(id);
    if (!entry || contents->pictures.count(id)) continue;
    work.emplace_back(*entry, std::promise<std::shared_ptr<const DecodedPng>>());
    contents->pictures.emplace(id, work.back().second.get_future().share());
  }
  if (work.empty()) return;
  // The contents join the thread before they go.
  contents->ahead = std::thread([contents, work = std::move(work)]() mutable {
    for (auto& [entry, promise] : work) {
      try {
        promise.set_value(contents->Decode(entry));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }
  });
}

}  // namespace oak
