/*
 * Reads, lists and rewrites the resources of a Windows program held in memory, and brings its
 * checksum up to date. ReadHeaders checks the headers first, and what follows relies on the
 * offsets it has checked. ResourceSection then finds the section, and TreeReader turns it into a
 * tree of Nodes. For a change, RewriteResources hands that tree to an edit function, WriteTree
 * lays the section out afresh, and the sections and data behind it are moved to fit. An edit
 * leaves the input image alone and gives a new one, or nullopt with a message.
 */
#include "formats/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "formats/little_endian.h"

namespace oak::formats {
namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kCoffHeaderSize = 20;  // after the 4-byte signature
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// In a directory entry this bit of the second field marks a subdirectory, and in the first field a
// name instead of an id. The other 31 bits are then an offset from the start of the resource
// section.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
// Positions in the optional header's table of data directories; a position exists only when it is
// below Headers::directoryCount.
constexpr int kResourceDirectory = 2;
constexpr int kCertificateDirectory = 4;
constexpr int kRelocationDirectory = 5;
constexpr size_t kDataAlignment = 8;

// None of these four accessors checks the range: the caller must have shown with Within, or by
// sizing the buffer, that the bytes exist.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b.data() + at);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return Le32(b.data() + at);
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  StoreLe(b.data() + at, value, 2);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  StoreLe(b.data() + at, value, 4);
}

// True when [offset, offset + size) lies within `total`, written so that nothing wraps around.
bool Within(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// Rounds up to a multiple: 0x5A4 with alignment 0x200 gives 0x600, and 0x600 stays 0x600. The
// alignment must not be 0, which ReadHeaders makes sure of for the two it reads from the file.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Returns false so that a check can report and leave in one statement. A null error is allowed,
// for callers that only want to know whether the image can be read.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// One entry of the section table. headerOffset is kept so that a rewrite can patch the entry where
// it stands, as the table itself does not move.
struct Section {
  std::string name;
  size_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
};

// The headers of a PE image, checked against the image's length.
struct Headers {
  size_t coffOffset = 0;      // of the COFF header, after "PE\0\0"
  size_t optionalOffset = 0;  // of the optional header
  size_t directoryOffset = 0;
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  std::vector<Section> sections;

  // The fixed offsets below need no check of their own: ReadHeaders accepts an optional header
  // only from 96 bytes up, and the furthest of these fields, the checksum, ends at byte 68.
  size_t ChecksumOffset() const { return optionalOffset + 64; }
  size_t SizeOfImageOffset() const { return optionalOffset + 56; }
  size_t InitializedDataOffset() const { return optionalOffset + 8; }
  size_t SymbolTableOffset() const { return coffOffset + 8; }
  // An entry is an address followed by a size, 4 bytes each, so the size is read at this offset +
  // 4. The index must be below directoryCount.
  size_t DirectoryRva(int index) const { return directoryOffset + 8 * static_cast<size_t>(index); }
};

bool HasPeSignature(const std::vector<uint8_t>& image) {
  // The length test comes first because the offset read next occupies bytes 60 to 63.
  if (image.size() < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t peOffset = Get32(image, 0x3C);
  return Within(peOffset, 4, image.size()) && std::memcmp(&image[peOffset], "PE\0\0", 4) == 0;
}

bool ReadHeaders(const std::vector<uint8_t>& image, Headers* out, std::string* error) {
  if (!HasPeSignature(image))
    return Fail(error, "not a PE image (no MZ header with a PE signature)");
  // Filled here and moved to *out only after the last check, so a failure leaves *out as it was.
  Headers h;
  h.coffOffset = Get32(image, 0x3C) + 4;
  if (!Within(h.coffOffset, kCoffHeaderSize, image.size())) {
    return Fail(error, "the PE file header is cut off");
  }
  const uint16_t sectionCount = Get16(image, h.coffOffset + 2);
  const uint16_t optionalSize = Get16(image, h.coffOffset + 16);
  h.optionalOffset = h.coffOffset + kCoffHeaderSize;
  if (!Within(h.optionalOffset, optionalSize, image.size()) || optionalSize < 2) {
    return Fail(error, "the PE optional header is cut off");
  }
  const uint16_t magic = Get16(image, h.optionalOffset);
  // The data directory count sits 16 bytes further on in the PE32+ layout than in the PE32 one,
  // because some fields before it are wider there.
  size_t countField;
  if (magic == 0x10B) {
    countField = 92;
  } else if (magic == 0x20B) {
    countField = 108;
  } else {
    return Fail(error, "unknown PE optional header (magic " + std::to_string(magic) + ")");
  }
  if (optionalSize < countField + 4) return Fail(error, "the PE optional header is cut off");
  h.directoryCount = Get32(image, h.optionalOffset + countField);
  h.directoryOffset = h.optionalOffset + countField + 4;
  // The limit and the sum go together: 16 directories in the smaller layout need 92 + 4 + 128 =
  // 224 bytes of optional header, and a header that declares fewer bytes is refused.
  if (h.directoryCount > 16 ||
      static_cast<uint64_t>(countField) + 4 + 8ull * h.directoryCount > optionalSize) {
    return Fail(error, "the PE data directories do not fit in the optional header");
  }
  h.sectionAlignment = Get32(image, h.optionalOffset + 32);
  h.fileAlignment = Get32(image, h.optionalOffset + 36);
  // A power of two has a single bit set, so v & (v - 1) clears it: 0x200 gives 0, while 0x300
  // gives 0x200 and is refused. Zero is excluded first, since AlignUp divides by these values.
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(h.sectionAlignment) || !powerOfTwo(h.fileAlignment) ||
      h.fileAlignment > h.sectionAlignment) {
    return Fail(error, "the PE section or file alignment is not valid");
  }
  const size_t tableOffset = h.optionalOffset + optionalSize;
  if (!Within(tableOffset, kSectionHeaderSize * sectionCount, image.size())) {
    return Fail(error, "the PE section table is cut off");
  }
  // Sections must come in rising address order without overlap. RewriteResources depends on it
  // when it treats the sections after the resources in the table as the ones to move. The end is
  // kept in 64 bits so that an address near 4 GiB cannot wrap to a small one.
  uint64_t previousEnd = 0;
  for (size_t i = 0; i < sectionCount; ++i) {
    Section s;
    s.headerOffset = tableOffset + i * kSectionHeaderSize;
    const char* name = reinterpret_cast<const char*>(&image[s.headerOffset]);
    // The name field is eight bytes and has no terminator when all eight are used, hence the
    // bounded length.
    s.name.assign(name, strnlen(name, 8));
    s.virtualSize = Get32(image, s.headerOffset + 8);
    s.virtualAddress = Get32(image, s.headerOffset + 12);
    s.rawSize = Get32(image, s.headerOffset + 16);
    s.rawPointer = Get32(image, s.headerOffset + 20);
    // A section without file data, such as one for zeroed variables, may carry any file pointer,
    // so only sections with data are checked.
    if (s.rawSize != 0 && !Within(s.rawPointer, s.rawSize, image.size())) {
      return Fail(error, "the PE section \"" + s.name + "\" lies outside the file");
    }
    const uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (s.virtualAddress < previousEnd) {
      return Fail(error, "the PE sections overlap or are out of order");
    }
    previousEnd = static_cast<uint64_t>(s.virtualAddress) + extent;
    h.sections.push_back(std::move(s));
  }
  *out = std::move(h);
  return true;
}

// Where `size` bytes at `rva` lie in the file, when they all lie in one section's file data.
std::optional<size_t> FileOffsetOf(const Headers& h, uint64_t rva, uint64_t size) {
  for (const Section& s : h.sections) {
    // Compares with the size in the file, not the one in memory: a zero-filled end of a section
    // has no bytes to read. With a section at address 0x3000 and file offset 0x1800, address
    // 0x3010 gives 0x1810.
    if (rva >= s.virtualAddress && Within(rva - s.virtualAddress, size, s.rawSize)) {
      return static_cast<size_t>(s.rawPointer + (rva - s.virtualAddress));
    }
  }
  return std::nullopt;
}

// The resource tree. Directories keep their header fields so that a rewrite changes nothing but
// the icon entries.
struct Node {
  PeResourceName name;
  uint32_t characteristics = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  // Children are held by value, so adding or sorting entries moves them, and pointers or
  // references to siblings no longer lead to the same node. PutChild and ReplaceIconInTree are
  // arranged around this.
  std::vector<Node> children;  // a directory's entries
  // A leaf (a language entry): its data entry.
  uint32_t codePage = 0;
  uint32_t reserved = 0;
  std::vector<uint8_t> data;
};

// Builds the Node tree from the section's bytes. Offsets in the tree count from the section's
// start, so they are checked against size_ and then added to base_. The first failure sets the
// message and ends the whole read, leaving a partial tree that the callers drop. A reader serves
// for one tree, because the visited offsets and byte counts add up over it.
class TreeReader {
 public:
  TreeReader(const std::vector<uint8_t>& image, const Headers& headers, size_t sectionOffset,
             size_t sectionSize, std::string* error)
      : image_(image), headers_(headers), base_(sectionOffset), size_(sectionSize), error_(error) {}

  // Windows reads exactly three levels: types, names, languages, and then data entries.
  bool ReadDirectory(uint32_t offset, int level, Node* out) {
    // Directories and data entries share this set. Besides stopping a loop, it refuses two entries
    // that lead to the same place, so that what is read is a true tree and each node has one
    // parent.
    if (!visited_.insert(offset).second) {
      return Fail(error_, "the resource tree reaches one of its entries twice (a loop)");
    }
    if (!Within(offset, kDirectoryHeaderSize, size_)) {
      return Fail(error_, "a resource directory lies outside the resource section");
    }
    const size_t at = base_ + offset;
    out->characteristics = Get32(image_, at);
    out->timeDateStamp = Get32(image_, at + 4);
    out->majorVersion = Get16(image_, at + 8);
    out->minorVersion = Get16(image_, at + 10);
    // The header counts the named entries and the id entries separately, but they lie in one
    // array, so the sum is what has to fit.
    const size_t count = static_cast<size_t>(Get16(image_, at + 12)) + Get16(image_, at + 14);
    if (!Within(offset + kDirectoryHeaderSize, count * kDirectoryEntrySize, size_)) {
      return Fail(error_, "a resource directory's entries lie outside the resource section");
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = at + kDirectoryHeaderSize + i * kDirectoryEntrySize;
      const uint32_t nameField = Get32(image_, entry);
      const uint32_t target = Get32(image_, entry + 4);
      Node child;
      if (nameField & kSubdirectoryBit) {
        if (!ReadName(nameField & ~kSubdirectoryBit, &child.name.text)) return false;
      } else if (nameField > 0xFFFF) {
        return Fail(error_, "a resource id is larger than 65535");
      } else {
        child.name.id = static_cast<uint16_t>(nameField);
      }
      const bool isDirectory = (target & kSubdirectoryBit) != 0;
      // Entries in directories at levels 0 and 1 must lead to directories, and those at level 2 to
      // data. The recursion therefore stops at level 2 whatever the file says.
      if (isDirectory != (level < 2)) {
        return Fail(error_,
                    "the resource tree is not made of types, names and languages (three levels)");
      }
      if (isDirectory) {
        if (!ReadDirectory(target & ~kSubdirectoryBit, level + 1, &child)) return false;
      } else if (!ReadLeaf(target, &child)) {
        return false;
      }
      out->children.push_back(std::move(child));
    }
    return true;
  }

 private:
  bool ReadName(uint32_t offset, std::u16string* out) {
    if (!Within(offset, 2, size_)) {
      return Fail(error_, "a resource name lies outside the resource section");
    }
    // A name is a 16-bit count followed by that many 16-bit units, with no terminator: a name of
    // four units takes 2 + 8 = 10 bytes. The count is checked to be in range before it is used to
    // check the rest.
    const size_t length = Get16(image_, base_ + offset);
    if (!Within(offset + 2, 2 * length, size_)) {
      return Fail(error_, "a resource name lies outside the resource section");
    }
    if (!Copy(&namesCopied_, 2 * length)) return false;
    out->clear();
    for (size_t i = 0; i < length; ++i) {
      out->push_back(static_cast<char16_t>(Get16(image_, base_ + offset + 2 + 2 * i)));
    }
    return true;
  }

  bool ReadLeaf(uint32_t offset, Node* out) {
    if (!visited_.insert(offset).second) {
      return Fail(error_, "the resource tree reaches one of its entries twice (a loop)");
    }
    if (!Within(offset, kDataEntrySize, size_)) {
      return Fail(error_, "a resource data entry lies outside the resource section");
    }
    const size_t at = base_ + offset;
    // Unlike the other positions in the tree, this is an address in the loaded image, so it goes
    // through FileOffsetOf. The data may lie in another section; a rewrite gathers it into the
    // resource section.
    const uint32_t rva = Get32(image_, at);
    const uint32_t length = Get32(image_, at + 4);
    out->codePage = Get32(image_, at + 8);
    out->reserved = Get32(image_, at + 12);
    std::optional<size_t> where = FileOffsetOf(headers_, rva, length);
    if (!where) return Fail(error_, "a resource's data lies outside the file's sections");
    if (!Copy(&dataCopied_, length)) return false;
    out->data.assign(image_.begin() + static_cast<std::ptrdiff_t>(*where),
                     image_.begin() + static_cast<std::ptrdiff_t>(*where + length));
    return true;
  }

  // Many entries may name the same bytes: a crafted file makes a section of a few megabytes
  // expand to gigabytes that way. In a sound tree each resource's data and each name lies once
  // in the section, so neither copy can exceed the section's size.
  bool Copy(uint64_t* copied, uint64_t bytes) {
    *copied += bytes;
    // The total counts, not the single copy: in a section of 2 MiB, three entries naming the same
    // 1 MiB fail at the third. Names and data have separate totals, each held to the section's
    // size.
    if (*copied <= size_) return true;
    return Fail(error_,
                "the resources name more bytes than their section holds (" + std::to_string(size_) +
                    " bytes): their entries share data, as only a damaged or crafted file's "
                    "do; use the program as its linker wrote it");
  }

  const std::vector<uint8_t>& image_;
  const Headers& headers_;
  // The section's offset in the file, and how many of its bytes the tree may use.
  size_t base_;
  size_t size_;
  std::string* error_;
  std::set<uint32_t> visited_;
  uint64_t dataCopied_ = 0;
  uint64_t namesCopied_ = 0;
};

// The resource section of the image: the one the resource directory starts. nullopt without
// resources; *failed set (and *error) when the directory is malformed.
std::optional<size_t> ResourceSection(const std::vector<uint8_t>& image, const Headers& h,
                                      bool* failed, std::string* error) {
  *failed = false;
  if (h.directoryCount <= kResourceDirectory) return std::nullopt;
  const uint32_t rva = Get32(image, h.DirectoryRva(kResourceDirectory));
  const uint32_t size = Get32(image, h.DirectoryRva(kResourceDirectory) + 4);
  if (rva == 0 && size == 0) return std::nullopt;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    // The directory has to begin exactly where a section does, because a rewrite replaces that
    // whole section and would lose anything else stored in it. A directory larger than the
    // section's file data leaves the loop and is reported as malformed too.
    if (s.virtualAddress != rva) continue;
    if (size > s.rawSize) break;
    return i;
  }
  *failed = true;
  Fail(error, "the resource directory does not start a section of its own within the file");
  return std::nullopt;
}

bool ReadTree(const std::vector<uint8_t>& image, const Headers& h, const Section& section,
              Node* root, std::string* error) {
  // Takes the smaller of the file size and the memory size, so that padding at the end is not read
  // as part of the tree: 0x600 bytes in the file with 0x5A4 in memory give 0x5A4.
  const uint32_t size = std::min(section.rawSize, std::max(section.virtualSize, 1u));
  TreeReader reader(image, h, section.rawPointer, size, error);
  return reader.ReadDirectory(0, 0, root);
}

// Directory entries in the order Windows' binary search expects: names before ids, ids rising.
void SortEntries(Node& directory) {
  std::stable_sort(directory.children.begin(), directory.children.end(),
                   [](const Node& a, const Node& b) {
                     // Two names compare as equal, and the stable sort leaves them in the order
                     // they were read. For example 14, "APP", 3 becomes "APP", 3, 14. The edits
                     // here add entries by id only, so names need no comparison of their own.
                     if (a.name.id.has_value() != b.name.id.has_value()) return !a.name.id;
                     return a.name.id && *a.name.id < *b.name.id;
                   });
}

// The section's bytes for the tree: every directory (breadth first), then the data entries, the
// names and the data. `rva` is where the section is mapped: data entries hold addresses.
std::vector<uint8_t> WriteTree(const Node& root, uint32_t rva) {
  // Levels 0 to 2 are directories (the root, the types, the names), level 3 the languages.
  constexpr int kLeafLevel = 3;
  // Works in two passes: the first gives every part its offset, the second writes, since entries
  // point forward to parts not yet written. One type with one name and one language puts the
  // directories at 0, 24 and 48, the data entry at 72 and the data at 88. The lists point into the
  // tree, which must not change meanwhile.
  std::vector<const Node*> levels[kLeafLevel + 1];
  levels[0] = {&root};
  for (int level = 1; level <= kLeafLevel; ++level) {
    for (const Node* parent : levels[level - 1])
      for (const Node& child : parent->children) levels[level].push_back(&child);
  }
  const std::vector<const Node*>& leaves = levels[kLeafLevel];
  size_t offset = 0;
  std::vector<size_t> directoryOffsets[kLeafLevel];
  for (int level = 0; level < kLeafLevel; ++level) {
    for (const Node* directory : levels[level]) {
      directoryOffsets[level].push_back(offset);
      offset += kDirectoryHeaderSize + kDirectoryEntrySize * directory->children.size();
    }
  }
  const size_t dataEntriesOffset = offset;
  offset += kDataEntrySize * leaves.size();
  // Gathers the nodes that have a name instead of an id. A text used by two nodes is written
  // twice, once for each.
  std::vector<const Node*> named;
  for (int level = 1; level <= kLeafLevel; ++level)
    for (const Node* node : levels[level])
      if (!node->name.id) named.push_back(node);
  std::vector<size_t> nameOffsets;
  for (const Node* node : named) {
    nameOffsets.push_back(offset);
    offset += 2 + 2 * node->name.text.size();
  }
  std::vector<size_t> dataOffsets;
  for (const Node* leaf : leaves) {
    offset = AlignUp(offset, kDataAlignment);
    dataOffsets.push_back(offset);
    offset += leaf->data.size();
  }
  // Zero-filled, so the gaps left by the alignment, and any padding at the end, come out as zeros.
  std::vector<uint8_t> out(AlignUp(offset, kDataAlignment), 0);

  auto nameField = [&](const Node* node) -> uint32_t {
    if (node->name.id) return *node->name.id;
    // Looks up the node by its address, not its text. It is found in any case, because `named`
    // holds every node below the root that has no id.
    size_t index = static_cast<size_t>(std::find(named.begin(), named.end(), node) - named.begin());
    return static_cast<uint32_t>(nameOffsets[index]) | kSubdirectoryBit;
  };
  for (int level = 0; level < kLeafLevel; ++level) {
    // It runs on across the directories of a level and is not reset for each: if the first has two
    // children and the second three, the second's entries refer to nodes 2 to 4 of the next level.
    size_t below = 0;  // the children of this level's directories, in order, are the next level
    for (size_t d = 0; d < levels[level].size(); ++d) {
      const Node* directory = levels[level][d];
      const size_t at = directoryOffsets[level][d];
      Put32(out, at, directory->characteristics);
      Put32(out, at + 4, directory->timeDateStamp);
      Put16(out, at + 8, directory->majorVersion);
      Put16(out, at + 10, directory->minorVersion);
      size_t namedCount = 0;
      for (const Node& child : directory->children) namedCount += child.name.id ? 0 : 1;
      // The two counts are stored apart and the entries are written in the order of `children`, so
      // the names must already stand before the ids there; SortEntries sees to it when an entry is
      // added.
      Put16(out, at + 12, static_cast<uint32_t>(namedCount));
      Put16(out, at + 14, static_cast<uint32_t>(directory->children.size() - namedCount));
      for (size_t c = 0; c < directory->children.size(); ++c, ++below) {
        const size_t entry = at + kDirectoryHeaderSize + c * kDirectoryEntrySize;
        Put32(out, entry, nameField(levels[level + 1][below]));
        // The children of the last directory level are data entries, whose offsets go in without
        // the subdirectory bit; that is how a reader tells them apart.
        const size_t target = level + 1 < kLeafLevel
                                  ? directoryOffsets[level + 1][below] | kSubdirectoryBit
                                  : dataEntriesOffset + below * kDataEntrySize;
        Put32(out, entry + 4, static_cast<uint32_t>(target));
      }
    }
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    const size_t at = dataEntriesOffset + i * kDataEntrySize;
    // With the section at address 0x5000 and the data 88 bytes into it, this stores 0x5058. The
    // bytes are therefore only right for a section that stays at `rva`, which RewriteResources
    // never moves.
    Put32(out, at, static_cast<uint32_t>(rva + dataOffsets[i]));
    Put32(out, at + 4, static_cast<uint32_t>(leaves[i]->data.size()));
    Put32(out, at + 8, leaves[i]->codePage);
    Put32(out, at + 12, leaves[i]->reserved);
    std::copy(leaves[i]->data.begin(), leaves[i]->data.end(),
              out.begin() + static_cast<std::ptrdiff_t>(dataOffsets[i]));
  }
  for (size_t i = 0; i < named.size(); ++i) {
    const std::u16string& text = named[i]->name.text;
    Put16(out, nameOffsets[i], static_cast<uint32_t>(text.size()));
    for (size_t c = 0; c < text.size(); ++c) Put16(out, nameOffsets[i] + 2 + 2 * c, text[c]);
  }
  return out;
}

Node* FindChild(Node& directory, const PeResourceName& name) {
  for (Node& child : directory.children)
    if (child.name == name) return &child;
  return nullptr;
}

// Finds or adds the child and keeps the directory sorted. Adding may move the siblings, so
// references to them taken earlier must be looked up again; nodes in other directories stay where
// they are.
Node& PutChild(Node& directory, const PeResourceName& name) {
  if (Node* existing = FindChild(directory, name)) return *existing;
  Node child;
  child.name = name;
  directory.children.push_back(std::move(child));
  Node& added = directory.children.back();
  // After sorting, `added` may refer to a different node, so the name is copied first and the new
  // child is looked up by it.
  PeResourceName kept = added.name;
  SortEntries(directory);
  return *FindChild(directory, kept);
}

PeResourceName Id(uint16_t id) {
  PeResourceName name;
  name.id = id;
  return name;
}

// The RT_ICON ids an icon group names; as many entries as the group's bytes hold.
std::set<uint16_t> GroupIconIds(const std::vector<uint8_t>& group) {
  std::set<uint16_t> ids;
  if (group.size() < 6) return ids;
  const size_t count = Get16(group, 4);
  // Six bytes of header, then 14 for each icon with its id in the last two: the second icon's id
  // is at 6 + 14 + 12 = 32. A count larger than the data allows is cut short by the range test
  // instead of being an error.
  for (size_t i = 0; i < count && Within(6 + 14 * i, 14, group.size()); ++i) {
    ids.insert(Get16(group, 6 + 14 * i + 12));
  }
  return ids;
}

// Builds a group of one icon, 6 + 14 = 20 bytes, in the layout GroupIconIds reads.
std::vector<uint8_t> OneIconGroup(size_t pngSize, int side, uint16_t iconId) {
  std::vector<uint8_t> group;
  AppendLe(group, 0, 2);  // reserved
  AppendLe(group, 1, 2);  // icons
  AppendLe(group, 1, 2);  // count
  // The width and height have one byte each, and the format writes the largest side as 0. A side
  // of 48 is stored as 48.
  const uint8_t sideByte = side >= kPeLargestIconSide ? 0 : static_cast<uint8_t>(side);
  group.push_back(sideByte);  // width
  group.push_back(sideByte);  // height
  group.push_back(0);         // colours: not a palette image
  group.push_back(0);         // reserved
  AppendLe(group, 1, 2);      // planes
  AppendLe(group, 32, 2);     // bits per pixel
  // The size goes in as two 16-bit halves, low half first, which gives the same bytes as one
  // 32-bit value: 70000 is written as 0x1170 and then 1.
  AppendLe(group, static_cast<uint32_t>(pngSize & 0xFFFF), 2);
  AppendLe(group, static_cast<uint32_t>(pngSize >> 16), 2);
  AppendLe(group, iconId, 2);
  return group;
}

// Gives the first icon group a single image. Icons named by that group alone are dropped, the new
// one is added, and the group's languages are pointed at it; the other groups keep theirs. If the
// first group names icons 1, 2 and 3 and another names 3 and 4, then 1 and 2 go and the new icon
// becomes 1. A failure may leave the tree half changed, and RewriteResources then drops it.
bool ReplaceIconInTree(Node& root, const std::vector<uint8_t>& png, int side, std::string* error) {
  PutChild(root, Id(kPeIconGroupType));
  Node* iconType = &PutChild(root, Id(kPeIconType));
  // Adding the icons' type may have moved the groups' node.
  Node* groupType = FindChild(root, Id(kPeIconGroupType));

  // Language 0 is the neutral one. The search below passes over it and goes on to the first other
  // language, so 0 remains only when the image uses nothing else.
  uint16_t language = 0;
  if (groupType->children.empty()) {
    // No icon of its own yet: the first group gets the first language the image uses.
    for (const Node& type : root.children)
      for (const Node& name : type.children)
        if (!name.children.empty() && name.children.front().name.id && language == 0)
          language = *name.children.front().name.id;
    // This adds below the groups' node and not to the root, so iconType stays valid.
    Node& group = PutChild(*groupType, Id(1));
    PutChild(group, Id(language));
  }
  Node& first = groupType->children.front();
  if (first.children.empty()) return Fail(error, "the first icon group has no language entry");
  // The new icon is stored under the language of the group's first entry, even when the group has
  // several.
  if (first.children.front().name.id) language = *first.children.front().name.id;

  std::set<uint16_t> old;
  for (const Node& leaf : first.children) {
    std::set<uint16_t> ids = GroupIconIds(leaf.data);
    old.insert(ids.begin(), ids.end());
  }
  // Icons may be shared between groups. Removing one that another group still names would leave
  // that group pointing at nothing.
  std::set<uint16_t> stillNamed;
  for (size_t g = 1; g < groupType->children.size(); ++g) {
    for (const Node& leaf : groupType->children[g].children) {
      std::set<uint16_t> ids = GroupIconIds(leaf.data);
      stillNamed.insert(ids.begin(), ids.end());
    }
  }
  std::vector<uint16_t> removed;
  auto& iconNames = iconType->children;
  iconNames.erase(std::remove_if(iconNames.begin(), iconNames.end(),
                                 [&](const Node& icon) {
                                   // An icon with a name instead of an id is kept, since groups
                                   // refer to icons by number.
                                   if (!icon.name.id || !old.count(*icon.name.id) ||
                                       stillNamed.count(*icon.name.id)) {
                                     return false;
                                   }
                                   removed.push_back(*icon.name.id);
                                   return true;
                                 }),
                  iconNames.end());
  // The smallest id just freed is used again. When none was freed, the new id is one above the
  // highest in use: with 1, 2 and 5 all kept it is 6. An icon with id 65535 has to stop this,
  // because adding one would wrap to 0.
  uint16_t iconId = 1;
  if (!removed.empty()) {
    iconId = *std::min_element(removed.begin(), removed.end());
  } else {
    for (const Node& icon : iconNames) {
      if (!icon.name.id) continue;
      if (*icon.name.id == 0xFFFF) return Fail(error, "no free icon id is left");
      iconId = std::max<uint16_t>(iconId, static_cast<uint16_t>(*icon.name.id + 1));
    }
  }
  Node& icon = PutChild(*iconType, Id(iconId));
  Node& image = PutChild(icon, Id(language));
  image.data = png;
  image.codePage = 0;
  // All languages of the group get the same entry, so the new icon shows whichever of them Windows
  // picks.
  for (Node& leaf : first.children) leaf.data = OneIconGroup(png.size(), side, iconId);
  return true;
}

// The image with its resource tree changed by `edit` and the resource section written anew;
// `what` names what the section is to hold in the message for an image without one.
std::optional<std::vector<uint8_t>> RewriteResources(
    const std::vector<uint8_t>& image, const std::function<bool(Node&, std::string*)>& edit,
    const char* what, std::string* error) {
  // First come the checks for what cannot be moved, then the tree is read, edited and laid out,
  // and only then is the new image put together. Addresses up to and including the start of the
  // resources stay as they are, so code and data before them need no adjusting.
  Headers h;
  if (!ReadHeaders(image, &h, error)) return std::nullopt;
  bool failed = false;
  std::optional<size_t> found = ResourceSection(image, h, &failed, error);
  if (failed) return std::nullopt;
  if (!found) {
    Fail(error, std::string("the program has no resource section to hold ") + what);
    return std::nullopt;
  }
  // A signature covers the file's contents, so any change here would make it invalid.
  if (h.directoryCount > kCertificateDirectory &&
      Get32(image, h.DirectoryRva(kCertificateDirectory) + 4) != 0) {
    Fail(error, "the program is signed; stamp it before signing it");
    return std::nullopt;
  }
  const size_t index = *found;
  const Section resources = h.sections[index];
  // Only the base relocations may follow: they are found through their data directory alone.
  for (size_t i = index + 1; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    const bool isRelocations =
        h.directoryCount > kRelocationDirectory &&
        Get32(image, h.DirectoryRva(kRelocationDirectory)) == s.virtualAddress;
    if (!isRelocations) {
      Fail(error, "the section \"" + s.name +
                      "\" follows the resources and cannot be moved; link the resources last");
      return std::nullopt;
    }
  }
  // A directory that points at or beyond the resources would go stale when the sections behind
  // them move. The resource and relocation directories are left out because they are corrected
  // below.
  for (int d = 0; d < static_cast<int>(h.directoryCount); ++d) {
    if (d == kResourceDirectory || d == kRelocationDirectory) continue;
    const uint32_t rva = Get32(image, h.DirectoryRva(d));
    const uint32_t size = Get32(image, h.DirectoryRva(d) + 4);
    // The certificate directory is left out of the comparison because it holds a file offset, not
    // an address.
    if (size != 0 && rva >= resources.virtualAddress && d != kCertificateDirectory) {
      Fail(error, "data directory " + std::to_string(d) +
                      " points into or behind the resources and cannot be moved");
      return std::nullopt;
    }
  }

  Node root;
  if (!ReadTree(image, h, resources, &root, error)) return std::nullopt;
  if (!edit(root, error)) return std::nullopt;
  const std::vector<uint8_t> section = WriteTree(root, resources.virtualAddress);
  // Positions inside the tree have 31 bits, as the top one is a flag, so a larger section could
  // not be described.
  if (section.size() > 0x7FFFFFFF) {
    Fail(error, "the resources are too large");
    return std::nullopt;
  }

  // File bytes: everything up to the resources' data as it is, the new resources, the sections
  // behind them moved up, then whatever followed the last section's data.
  uint64_t sectionsEnd = 0;
  for (const Section& s : h.sections) {
    if (s.rawSize != 0) sectionsEnd = std::max<uint64_t>(sectionsEnd, s.rawPointer + s.rawSize);
  }
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    if (i == index || s.rawSize == 0) continue;
    // The new file is put together in table order, so the file data must lie in that order as
    // well: sections before the resources end by their start, and later ones begin at or after
    // their end.
    const bool inOrder = i < index
                             ? s.rawPointer + uint64_t{s.rawSize} <= resources.rawPointer
                             : s.rawPointer >= resources.rawPointer + uint64_t{resources.rawSize};
    if (!inOrder) {
      Fail(error, "the sections' data is not in the order of their addresses");
      return std::nullopt;
    }
  }
  // This copy includes the headers, so the patches below can use the offsets found in the input
  // image.
  std::vector<uint8_t> out(image.begin(), image.begin() + resources.rawPointer);
  const uint32_t newRawSize = static_cast<uint32_t>(AlignUp(section.size(), h.fileAlignment));
  out.insert(out.end(), section.begin(), section.end());
  out.resize(resources.rawPointer + static_cast<size_t>(newRawSize), 0);
  // The size in memory and the directory's size are exact, while the size in the file is rounded
  // up: 0x5A4 bytes with a file alignment of 0x200 are stored as 0x600.
  Put32(out, resources.headerOffset + 8, static_cast<uint32_t>(section.size()));
  Put32(out, resources.headerOffset + 16, newRawSize);
  Put32(out, h.DirectoryRva(kResourceDirectory) + 4, static_cast<uint32_t>(section.size()));

  // The first free address behind the new resources: a start of 0x5000 and 0x15A4 bytes end at
  // 0x65A4, which a section alignment of 0x1000 raises to 0x7000.
  uint64_t nextAddress =
      AlignUp(static_cast<uint64_t>(resources.virtualAddress) + section.size(), h.sectionAlignment);
  for (size_t i = index + 1; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    if (nextAddress > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) {
      Fail(error, "the image would be too large");
      return std::nullopt;
    }
    if (s.rawSize != 0) {
      // The data is appended next, so the current length is where it will start; the pointer has
      // to be taken before the insert.
      Put32(out, s.headerOffset + 20, static_cast<uint32_t>(out.size()));
      out.insert(out.end(), image.begin() + s.rawPointer, image.begin() + s.rawPointer + s.rawSize);
    }
    Put32(out, s.headerOffset + 12, static_cast<uint32_t>(nextAddress));
    // Reading this directory needs no count test here: a section behind the resources got past the
    // check above only if the relocation directory exists. The comparison uses the old address, as
    // the input image still holds it.
    if (Get32(image, h.DirectoryRva(kRelocationDirectory)) == s.virtualAddress) {
      Put32(out, h.DirectoryRva(kRelocationDirectory), static_cast<uint32_t>(nextAddress));
    }
    nextAddress = AlignUp(nextAddress + std::max(s.virtualSize, s.rawSize), h.sectionAlignment);
  }
  const uint64_t lastEnd =
      index + 1 < h.sections.size()
          ? nextAddress
          : AlignUp(static_cast<uint64_t>(resources.virtualAddress) + section.size(),
                    h.sectionAlignment);
  if (lastEnd > 0xFFFFFFFFu) {
    Fail(error, "the image would be too large");
    return std::nullopt;
  }
  Put32(out, h.SizeOfImageOffset(), static_cast<uint32_t>(lastEnd));
  // Signed, because the new resources may be smaller: going from 0xA00 to 0x600 bytes gives
  // -0x400. The header's total is changed by this difference and not allowed below 0.
  const int64_t grown = static_cast<int64_t>(newRawSize) - resources.rawSize;
  const int64_t initialized = static_cast<int64_t>(Get32(image, h.InitializedDataOffset())) + grown;
  Put32(out, h.InitializedDataOffset(), static_cast<uint32_t>(std::max<int64_t>(0, initialized)));

  // A symbol table or any other data behind the sections moves with them.
  const size_t tailStart = out.size();
  out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(sectionsEnd), image.end());
  const uint32_t symbols = Get32(image, h.SymbolTableOffset());
  // Its distance from the end of the sections is kept: with that end at 0x2400 and the table at
  // 0x2410, a tail now starting at 0x2800 puts the table at 0x2810.
  if (symbols != 0 && symbols >= sectionsEnd) {
    Put32(out, h.SymbolTableOffset(), static_cast<uint32_t>(symbols - sectionsEnd + tailStart));
  }
  // Comes last, since the checksum covers all the bytes written above.
  UpdatePeChecksum(out);
  return out;
}

}  // namespace

bool IsPeImage(const std::vector<uint8_t>& image) {
  return HasPeSignature(image);
}

bool HasPeResourceSection(const std::vector<uint8_t>& image) {
  Headers h;
  // An image whose headers cannot be read counts as having resources, so false means that the
  // headers were read and name none. True does not promise that the tree can be read.
  if (!ReadHeaders(image, &h, nullptr)) return true;
  if (h.directoryCount <= kResourceDirectory) return false;
  return Get32(image, h.DirectoryRva(kResourceDirectory)) != 0 ||
         Get32(image, h.DirectoryRva(kResourceDirectory) + 4) != 0;
}

std::optional<std::vector<PeResource>> ReadPeResources(const std::vector<uint8_t>& image,
                                                       std::string* error) {
  Headers h;
  if (!ReadHeaders(image, &h, error)) return std::nullopt;
  bool failed = false;
  std::optional<size_t> section = ResourceSection(image, h, &failed, error);
  std::vector<PeResource> resources;
  if (failed) return std::nullopt;
  // An image without resources gives an empty list; nullopt is kept for one that could not be
  // read.
  if (!section) return resources;
  Node root;
  if (!ReadTree(image, h, h.sections[*section], &root, error)) return std::nullopt;
  for (const Node& type : root.children) {
    for (const Node& name : type.children) {
      for (const Node& leaf : name.children) {
        PeResource resource;
        resource.type = type.name;
        resource.name = name.name;
        // A language entry that has a name instead of an id is listed as language 0.
        resource.language = leaf.name.id.value_or(0);
        resource.codePage = leaf.codePage;
        resource.data = leaf.data;
        resources.push_back(std::move(resource));
      }
    }
  }
  return resources;
}

std::optional<std::vector<uint8_t>> ReplacePeIcon(const std::vector<uint8_t>& image,
                                                  const std::vector<uint8_t>& png, int side,
                                                  std::string* error) {
  // The PNG bytes are not looked at: `side` is written into the icon group as given, so the caller
  // must pass the picture's real side.
  if (side <= 0 || side > kPeLargestIconSide) {
    Fail(error, "a Windows icon is at most " + std::to_string(kPeLargestIconSide) + "x" +
                    std::to_string(kPeLargestIconSide) + " pixels");
    return std::nullopt;
  }
  return RewriteResources(
      image,
      [&](Node& root, std::string* what) { return ReplaceIconInTree(root, png, side, what); },
      "an icon", error);
}

std::optional<std::vector<uint8_t>> EditPeResource(const std::vector<uint8_t>& image, uint16_t type,
                                                   uint16_t name, const ResourceDataEdit& edit,
                                                   std::string* error) {
  return RewriteResources(
      image,
      [&](Node& root, std::string* what) {
        Node* typeNode = FindChild(root, Id(type));
        Node* nameNode = typeNode ? FindChild(*typeNode, Id(name)) : nullptr;
        if (!nameNode || nameNode->children.empty()) {
          return Fail(what, "the program has no resource " + std::to_string(name) + " of type " +
                                std::to_string(type));
        }
        // The edit runs once for each language of the resource and may change the length of the
        // data. If it refuses one, the whole rewrite is given up, including the languages already
        // edited.
        for (Node& language : nameNode->children)
          if (!edit(language.data, what)) return false;
        return true;
      },
      "the resource", error);
}

std::optional<uint32_t> PeChecksum(const std::vector<uint8_t>& file) {
  Headers h;
  if (!ReadHeaders(file, &h, nullptr)) return std::nullopt;
  const size_t skip = h.ChecksumOffset();
  if (!Within(skip, 4, file.size())) return std::nullopt;
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < file.size(); i += 2) {
    // Leaves the stored checksum out of the sum, so the result does not depend on the old value.
    // With the field at 216, the words at 216 and 218 are skipped, and those at 214 and 220 count.
    if (i + 2 > skip && i < skip + 4) continue;
    sum += Get16(file, i);
    // Adds the carry back in to keep the sum within 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (file.size() % 2 != 0) {
    // The last byte of a file of odd length counts as a word whose high byte is 0.
    sum += file.back();
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The file's length is added after the folding, so the result may need more than 16 bits.
  return static_cast<uint32_t>(sum + file.size());
}

void UpdatePeChecksum(std::vector<uint8_t>& file) {
  Headers h;
  if (!ReadHeaders(file, &h, nullptr) || !Within(h.ChecksumOffset(), 4, file.size())) return;
  // A stored 0 means that the image carries no checksum, and it is left that way.
  if (Get32(file, h.ChecksumOffset()) == 0) return;
  if (std::optional<uint32_t> sum = PeChecksum(file)) Put32(file, h.ChecksumOffset(), *sum);
}

}  // namespace oak::formats
