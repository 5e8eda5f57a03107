/*
 * Tests an archive of resources that sits behind the bytes of a program file. Entries go in
 * through WriteResources or SetResource and come back through ResourceArchive, ReadAllResources or
 * the LoadResource functions, which read the file chosen with SetResourceFile. The fixture copies
 * a real program into a temporary folder and keeps its original bytes, so tests can show that the
 * program part, the mode and the folder survive a rewrite. The chosen resource file is shared by
 * the whole process and is reset after each test. The damage tests compute field positions from an
 * intact archive and then spoil one place at a time.
 */
#include "formats/resource_archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "formats/resource_writer.h"
#include "formats/resources.h"

namespace oak::formats {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A file that cannot be opened reads as an empty vector without any failure, so a caller that
// needs content must check for it.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The assertion leaves this helper but not the test that called it. The file is rewritten in
// place, unlike the replacement that the loader tests rely on.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat follows
// links, so a link gives the mode of its target.
mode_t PermissionBits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sorted names, not recursive, so two listings compare equal whatever order the system returns.
// Comparing listings is how the tests notice a temporary file left behind.
std::set<std::string> FolderListing(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// An entry carries either an id or a name. This one leaves the name empty, ByName leaves the id
// unset, and the writer refuses entries with both or neither.
ResourceEntry ById(ResourceType type, uint32_t id, std::string_view data) {
  return ResourceEntry{type, id, "", Bytes(data)};
}

ResourceEntry ByName(ResourceType type, std::string name, std::string_view data) {
  return ResourceEntry{type, std::nullopt, std::move(name), Bytes(data)};
}

// The resources a built launcher carries, in small.
std::vector<ResourceEntry> LauncherEntries() {
  // Later tests rely on these values: ids that are unique just within their type, a string that is
  // present but empty, and a name ending in the two UTF-8 bytes of a capital A umlaut.
  return {ById(ResourceType::Data, 64832, "settings record"),
          ById(ResourceType::Data, 1, "image pack"),
          ById(ResourceType::String, 0, "Welcome"),
          ById(ResourceType::String, 100, ""),
          ByName(ResourceType::Layout, "TMAINFORM", "layout"),
          ByName(ResourceType::Data, "Font.ttf", "font bytes"),
          ByName(ResourceType::Data, "Schrift-\xC3\x84", "umlaut")};
}

class ResourceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer, and
    // the string holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "oak-resources-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    launcher_ = folder_ / "launcher";
    // A real program, so that the tests can show it still runs with an archive behind it.
    fs::copy_file("/bin/true", launcher_);
    // An uncommon mode, so that a rewrite which creates a new file and forgets to copy the mode is
    // noticed.
    fs::permissions(launcher_, static_cast<fs::perms>(0751));
    program_ = ReadFile(launcher_);
    ASSERT_FALSE(program_.empty());
  }

  void TearDown() override {
    // Done before the folder is removed, so that the next test does not start with a choice that
    // points at a deleted file.
    SetResourceFile("");
    // Takes up any error from the removal, so that a failed clean-up neither throws nor fails the
    // test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void Write(const std::vector<ResourceEntry>& entries) {
    std::string error;
    ASSERT_TRUE(WriteResources(launcher_.string(), entries, &error)) << error;
    EXPECT_TRUE(error.empty()) << error;
  }

  // The size is compared first because std::equal would otherwise read past the end of a shortened
  // file. Extra bytes behind the program are allowed, since that is where the archive goes.
  bool ProgramBytesKept() const {
    std::vector<uint8_t> now = ReadFile(launcher_);
    return now.size() >= program_.size() &&
           std::equal(program_.begin(), program_.end(), now.begin());
  }

  // A program killed by a signal has no exit status of its own, so both conditions are needed.
  bool LauncherRuns() const {
    int status = std::system(launcher_.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path folder_;
  fs::path launcher_;
  // The launcher's bytes before any archive was added. Its size is also where an archive is
  // expected to start.
  std::vector<uint8_t> program_;
};

TEST_F(ResourceFileTest, WrittenResourcesAreFoundByIdAndByNameWithoutRegardToAsciiCase) {
  Write(LauncherEntries());
  std::optional<ResourceArchive> archive = ResourceArchive::OpenFile(launcher_.string());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->ArchiveStart(), program_.size());
  EXPECT_EQ(archive->Entries().size(), LauncherEntries().size());
  EXPECT_TRUE(ProgramBytesKept());
  EXPECT_EQ(PermissionBits(launcher_), 0751u);
  EXPECT_TRUE(LauncherRuns());

  using Key = std::variant<uint32_t, std::string>;
  struct Lookup {
    ResourceType type;
    Key key;
    // Without a value, the lookup must find nothing. An empty string means the entry exists and
    // has no bytes.
    std::optional<std::string> expected;
  };
  // The type is part of the key, so an id stored as data is not found as a string. Names must
  // match in full: one letter less or more finds nothing.
  const Lookup lookups[] = {
      {ResourceType::Data, 64832u, "settings record"},
      {ResourceType::Data, 1u, "image pack"},
      {ResourceType::String, 0u, "Welcome"},
      {ResourceType::String, 100u, ""},  // present but empty is not missing
      {ResourceType::Layout, std::string("tmainform"), "layout"},
      {ResourceType::Layout, std::string("TMainForm"), "layout"},
      {ResourceType::Data, std::string("FONT.TTF"), "font bytes"},
      {ResourceType::Data, std::string("SCHRIFT-\xC3\x84"), "umlaut"},
      // Only ASCII letters fold: a lower-case umlaut is another name.
      {ResourceType::Data, std::string("schrift-\xC3\xA4"), std::nullopt},
      {ResourceType::Data, 2u, std::nullopt},
      {ResourceType::String, 64832u, std::nullopt},  // the id exists, but as data
      {ResourceType::Data, std::string("TMAINFORM"), std::nullopt},
      {ResourceType::Layout, std::string("TMAINFOR"), std::nullopt},
      {ResourceType::Layout, std::string("TMAINFORMS"), std::nullopt},
      {ResourceType::Layout, std::string(""), std::nullopt},
  };

  const std::vector<uint8_t> whole = ReadFile(launcher_);
  // Keeps the last 5 program bytes and the archive. Lookups must still work, so positions inside
  // the archive cannot be counted from the start of the file.
  std::optional<ResourceArchive> tail = ResourceArchive::FromBytes(std::vector<uint8_t>(
      whole.begin() + static_cast<std::ptrdiff_t>(program_.size()) - 5, whole.end()));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->ArchiveStart(), 5u);

  for (const Lookup& lookup : lookups) {
    for (const ResourceArchive* reader : {&*archive, &*tail}) {
      // The key's kind selects the overload, by id or by name.
      std::optional<std::vector<uint8_t>> found =
          std::holds_alternative<uint32_t>(lookup.key)
              ? reader->Find(lookup.type, std::get<uint32_t>(lookup.key))
              : reader->Find(lookup.type, std::string_view(std::get<std::string>(lookup.key)));
      SCOPED_TRACE(std::holds_alternative<uint32_t>(lookup.key)
                       ? std::to_string(std::get<uint32_t>(lookup.key))
                       : std::get<std::string>(lookup.key));
      // Fatal, because found is dereferenced below and must agree with the expectation first.
      ASSERT_EQ(found.has_value(), lookup.expected.has_value());
      if (found) {
        EXPECT_EQ(*found, Bytes(*lookup.expected));
      }
    }
  }
}

TEST_F(ResourceFileTest, RewritingReplacesTheArchiveAndKeepsTheProgram) {
  Write(LauncherEntries());
  const uintmax_t fullSize = fs::file_size(launcher_);
  Write(LauncherEntries());
  // Writing the same entries again must give the same size. An archive added behind the old one
  // would make the file grow.
  EXPECT_EQ(fs::file_size(launcher_), fullSize);

  Write({ById(ResourceType::Data, 7, "only")});
  std::optional<ResourceArchive> archive = ResourceArchive::OpenFile(launcher_.string());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->ArchiveStart(), program_.size());
  // The archive reaches to the last byte of the file, so nothing of the longer one before it
  // remains.
  EXPECT_EQ(fs::file_size(launcher_), program_.size() + archive->ArchiveLength());
  EXPECT_FALSE(archive->Find(ResourceType::Data, 64832));
  EXPECT_EQ(archive->Find(ResourceType::Data, 7), Bytes("only"));

  // An empty list still writes an archive, one without entries, so opening the file succeeds
  // afterwards.
  Write({});
  archive = ResourceArchive::OpenFile(launcher_.string());
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->Entries().empty());

  Write(LauncherEntries());
  EXPECT_EQ(fs::file_size(launcher_), fullSize);
  EXPECT_TRUE(ProgramBytesKept());
  EXPECT_EQ(PermissionBits(launcher_), 0751u);
  EXPECT_TRUE(LauncherRuns());
  // The launcher is alone in its folder, so the rewrites left no temporary file.
  EXPECT_EQ(FolderListing(folder_), std::set<std::string>{"launcher"});
}

TEST_F(ResourceFileTest, SetResourceReplacesTheSameIdOrNameAndAppendsTheRest) {
  std::string error;
  // A program without an archive gets one.
  ASSERT_TRUE(SetResource(launcher_.string(), ById(ResourceType::Data, 1, "pack"), &error))
      << error;
  Write(LauncherEntries());

  struct Step {
    ResourceEntry entry;
    size_t expectedCount;
  };
  const size_t base = LauncherEntries().size();
  // The steps build on each other from 7 entries. "tmainform" matches TMAINFORM and data id 1
  // exists, so the count stays 7. Data id 2 makes 8, the same id under another type 9, and the
  // name "1", which is not the id 1, makes 10.
  const Step steps[] = {
      {ByName(ResourceType::Layout, "tmainform", "new layout"), base},
      {ById(ResourceType::Data, 1, "new pack"), base},
      {ById(ResourceType::Data, 2, "second pack"), base + 1},
      {ById(ResourceType::Layout, 1, "same id, other type"), base + 2},
      {ByName(ResourceType::Data, "1", "a name that looks like an id"), base + 3},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(SetResource(launcher_.string(), step.entry, &error)) << error;
    std::vector<ResourceEntry> all = ReadAllResources(launcher_.string());
    EXPECT_EQ(all.size(), step.expectedCount);
  }

  std::optional<ResourceArchive> archive = ResourceArchive::OpenFile(launcher_.string());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Find(ResourceType::Layout, "TMAINFORM"), Bytes("new layout"));
  EXPECT_EQ(archive->Find(ResourceType::Data, 1), Bytes("new pack"));
  EXPECT_EQ(archive->Find(ResourceType::Data, 2), Bytes("second pack"));
  EXPECT_EQ(archive->Find(ResourceType::Layout, 1), Bytes("same id, other type"));
  EXPECT_EQ(archive->Find(ResourceType::Data, "1"), Bytes("a name that looks like an id"));
  // Not touched by any step, so it shows that SetResource carries the other entries over.
  EXPECT_EQ(archive->Find(ResourceType::Data, 64832), Bytes("settings record"));
  EXPECT_TRUE(ProgramBytesKept());
}

TEST_F(ResourceFileTest, ReadAllResourcesGivesNothingWithoutAnArchive) {
  EXPECT_TRUE(ReadAllResources(launcher_.string()).empty());
  // A missing file and a folder give the same empty answer as a program without an archive, so a
  // caller cannot tell these cases apart from the result.
  EXPECT_TRUE(ReadAllResources((folder_ / "missing").string()).empty());
  EXPECT_TRUE(ReadAllResources(folder_.string()).empty());

  Write(LauncherEntries());
  std::vector<ResourceEntry> all = ReadAllResources(launcher_.string());
  std::vector<ResourceEntry> expected = LauncherEntries();
  ASSERT_EQ(all.size(), expected.size());
  // Compared by position: reading returns the entries in the order they were written.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].type, expected[i].type);
    EXPECT_EQ(all[i].id, expected[i].id);
    EXPECT_EQ(all[i].name, expected[i].name);
    EXPECT_EQ(all[i].data, expected[i].data);
  }
}

TEST_F(ResourceFileTest, WritingThroughALinkRewritesTheLinkedFile) {
  fs::path link = folder_ / "link";
  fs::create_symlink(launcher_, link);
  std::string error;
  ASSERT_TRUE(WriteResources(link.string(), LauncherEntries(), &error)) << error;
  // Renaming a new file onto the given path would replace the link itself, so the writer has to
  // work on the file it points to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(ResourceArchive::OpenFile(launcher_.string()));
  EXPECT_TRUE(ProgramBytesKept());
}

TEST_F(ResourceFileTest, AFileWithADamagedArchiveIsKeptWholeWhenRewritten) {
  std::vector<uint8_t> damaged = program_;
  // Encoded directly, without a file, so that the bytes can be changed before they are written. A
  // null error pointer is accepted.
  std::vector<uint8_t> archive = *EncodeResourceArchive(LauncherEntries(), nullptr);
  archive.back() ^= 1;  // the magic no longer matches: these bytes are not an archive
  damaged.insert(damaged.end(), archive.begin(), archive.end());
  WriteFile(launcher_, damaged);

  Write({ById(ResourceType::Data, 1, "pack")});
  std::optional<ResourceArchive> reread = ResourceArchive::OpenFile(launcher_.string());
  ASSERT_TRUE(reread);
  // The new archive starts behind the damaged one. Bytes that are not recognised as an archive
  // count as part of the program and must not be cut off.
  EXPECT_EQ(reread->ArchiveStart(), damaged.size());
  std::vector<uint8_t> now = ReadFile(launcher_);
  EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), now.begin()));
}

TEST_F(ResourceFileTest, LoadResourceReadsTheChosenFileAndSeesItReplaced) {
  std::vector<ResourceEntry> entries = LauncherEntries();
  // Cyrillic, a check mark and an emoji outside the basic plane (a surrogate pair in UTF-16).
  PutResource(entries, ById(ResourceType::String, 0,
                            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93 "
                            "\xF0\x9F\x98\x80"));
  // FF cannot occur in valid UTF-8. The conversion replaces that one byte and keeps the text
  // before it.
  PutResource(entries, ById(ResourceType::String, 1, "ok \xFF"));
  Write(entries);
  SetResourceFile(launcher_.string());

  EXPECT_EQ(LoadResourceString(0), u"Привет ✓ 😀");
  EXPECT_EQ(LoadResourceString(1), u"ok \uFFFD");  // a byte that is not UTF-8
  EXPECT_EQ(LoadResourceString(100), u"");
  // No string has id 5. LoadResourceString gives the same empty text for a missing string as for
  // the empty one with id 100.
  EXPECT_EQ(LoadResourceString(5), u"");
  EXPECT_EQ(LoadResource(ResourceType::Layout, "tmainform"), Bytes("layout"));
  EXPECT_EQ(LoadResource(ResourceType::Data, 64832), Bytes("settings record"));
  EXPECT_FALSE(LoadResource(ResourceType::Data, 3));

  // Same sizes, new bytes: only the file's identity tells the two apart.
  PutResource(entries, ById(ResourceType::Data, 64832, "SETTINGS RECORD"));
  // SetResourceFile is not called again: the loader itself has to notice that the file was
  // replaced and drop what it kept from the old one.
  Write(entries);
  EXPECT_EQ(LoadResource(ResourceType::Data, 64832), Bytes("SETTINGS RECORD"));

  fs::remove(launcher_);
  // Nothing kept from earlier loads may be served once the file is gone.
  EXPECT_FALSE(LoadResource(ResourceType::Data, 64832));

  // Back to the running executable: the test program carries no archive.
  SetResourceFile("");
  EXPECT_FALSE(LoadResource(ResourceType::Data, 64832));
  EXPECT_EQ(LoadResourceString(0), u"");
}

TEST_F(ResourceFileTest, ConcurrentLoadsSeeWholeVersionsWhileTheFileIsReplaced) {
  // Two blobs of equal size, one letter each, so a mixture of versions would equal neither.
  const std::string first(4096, 'a');
  const std::string second(4096, 'b');
  Write({ById(ResourceType::Data, 1, first)});
  SetResourceFile(launcher_.string());

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> loads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The threads use the locals by reference, so they must be joined before this test returns.
    readers.emplace_back([&] {
      while (!done) {
        std::optional<std::vector<uint8_t>> data = LoadResource(ResourceType::Data, 1);
        // A failed load counts as torn too: the path has to lead to a complete file at any moment
        // of a replacement.
        if (!data || (*data != Bytes(first) && *data != Bytes(second))) ++torn;
        ++loads;
      }
    });
  }
  // Round 0 writes the second blob over the first, and the rounds then alternate, so each write
  // changes the content.
  for (int round = 0; round < 20; ++round) {
    std::string error;
    // Not a fatal check, because returning here would destroy threads that are still joinable,
    // which ends the process.
    EXPECT_TRUE(WriteResources(launcher_.string(),
                               {ById(ResourceType::Data, 1, round % 2 ? first : second)}, &error))
        << error;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  // Without at least one load, a torn count of zero would prove nothing.
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// A launcher whose archive is damaged in one place. The program bytes stand for a PE file this
// time: the archive must not care what it follows.
class DamagedArchiveTest : public ResourceFileTest {
 protected:
  // Reads a little-endian number by starting at its highest byte: 0A 00 with width 2 gives 0, then
  // 0 * 256 + 10 = 10. The caller must keep the field inside the vector.
  static uint64_t Get(const std::vector<uint8_t>& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
    return value;
  }
  // The reverse of Get: the lowest byte goes first, so 10 with width 2 is written as 0A 00. Bits
  // above the width are dropped.
  static void Put(std::vector<uint8_t>& bytes, size_t at, int width, uint64_t value) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
};

struct Damage {
  const char* name;
  // Changes the given bytes in place and may also shorten or lengthen them.
  std::function<void(std::vector<uint8_t>&)> apply;
};

TEST_F(DamagedArchiveTest, EveryDamageReadsAsNoArchive) {
  // Three bytes, then filled up to 300 below, so the archive starts at offset 300.
  std::vector<uint8_t> program = Bytes("MZ\x90");
  program.resize(300, 0x5A);
  std::vector<ResourceEntry> entries = {ById(ResourceType::Data, 1, "first blob"),
                                        ByName(ResourceType::Layout, "SECOND", "second blob")};
  std::vector<uint8_t> intact = program;
  std::vector<uint8_t> archive = *EncodeResourceArchive(entries, nullptr);
  intact.insert(intact.end(), archive.begin(), archive.end());

  const size_t start = program.size();
  const size_t trailer = intact.size() - kResourceTrailerSize;
  // The trailer holds the archive length and the directory offset, 8 bytes each, then the
  // directory length and the entry count, 4 bytes each. The magic ends the file.
  const size_t lengthField = trailer, directoryOffsetField = trailer + 8,
               directoryLengthField = trailer + 16, countField = trailer + 20;
  const uint64_t directoryOffset = Get(intact, directoryOffsetField, 8);
  // The directory offset counts from the start of the archive, so the program's size is added to
  // get a position in the file.
  const size_t record0 = start + directoryOffset;
  const size_t record1 = record0 + kResourceRecordSize;  // record 0 has no name
  // Within a record the name length is at 2, the id at 4, the blob's offset at 8 and its size at
  // 16. A change to the record format has to be followed here.
  const size_t nameLength1 = record1 + 2, id1 = record1 + 4, offset1 = record1 + 8,
               size1 = record1 + 16, offset0 = record0 + 8, size0 = record0 + 16;
  // The layout this table relies on.
  ASSERT_EQ(Get(intact, size0, 8), 10u);
  // "SECOND" has six letters, and its blob starts at 10, right behind the 10 bytes of "first
  // blob".
  ASSERT_EQ(Get(intact, nameLength1, 2), 6u);
  ASSERT_EQ(Get(intact, offset1, 8), 10u);

  // The inner lambda copies its values, since the parameters of the outer one are gone when the
  // damage is applied.
  auto set = [](size_t at, int width, uint64_t value) {
    return [=](std::vector<uint8_t>& bytes) { Put(bytes, at, width, value); };
  };
  auto resize = [](size_t size) {
    return [=](std::vector<uint8_t>& bytes) { bytes.resize(size); };
  };
  const uint64_t size = intact.size();
  const uint64_t length = Get(intact, lengthField, 8);
  // The blobs take 10 and 11 bytes, so they end at 21. Size 12 for the second gives 10 + 12 = 22
  // and enters the directory; offset 9 overlaps the first blob's last byte. A wrong entry count
  // must be refused in both directions, so a directory with bytes left over is no better than one
  // that runs out.
  const Damage damages[] = {
      {"empty file", resize(0)},
      {"shorter than a trailer", [](auto& b) { b.erase(b.begin(), b.end() - 31); }},
      {"last byte cut", resize(size - 1)},
      {"cut inside the trailer", resize(size - 16)},
      {"cut at the directory", resize(record0)},
      {"cut inside the first blob", resize(start + 3)},
      {"start of the archive cut away",
       [=](auto& b) { b.erase(b.begin(), b.begin() + start + 3); }},
      {"one byte appended", [](auto& b) { b.push_back(0); }},
      {"magic changed", [](auto& b) { b.back() ^= 0x20; }},
      {"archive length past the file", set(lengthField, 8, size + 1)},
      {"archive length of 2^64-1", set(lengthField, 8, ~0ull)},
      {"archive length smaller than a trailer", set(lengthField, 8, 31)},
      {"archive length one short", set(lengthField, 8, length - 1)},
      {"directory offset past the trailer", set(directoryOffsetField, 8, directoryOffset + 1)},
      {"directory offset of 2^64-1", set(directoryOffsetField, 8, ~0ull)},
      {"directory length past the archive", set(directoryLengthField, 4, 0xFFFFFFFFu)},
      {"huge entry count", set(countField, 4, 0xFFFFFFFFu)},
      {"one entry more than recorded", set(countField, 4, 3)},
      {"one entry less than recorded", set(countField, 4, 1)},
      {"entry starts at the directory", set(offset0, 8, directoryOffset)},
      {"entry size past the end", set(size1, 8, 1ull << 40)},
      {"offset plus size wraps around",
       [=](auto& b) {
         // The offset is 2^64 - 4, and adding 8 wraps around to 4. A reader that just compared
         // this sum with the limit would accept the entry.
         Put(b, offset0, 8, ~0ull - 3);
         Put(b, size0, 8, 8);
       }},
      {"entry reaches into the directory", set(size1, 8, 12)},
      {"entries overlap", set(offset1, 8, 9)},
      {"name past the directory", set(nameLength1, 2, 0xFFFF)},
      {"name longer by one byte", set(nameLength1, 2, 7)},
      {"named entry with an id", set(id1, 4, 7)},
  };

  // The table means nothing unless the undamaged archive reads.
  WriteFile(launcher_, intact);
  SetResourceFile(launcher_.string());
  ASSERT_TRUE(ResourceArchive::FromBytes(intact));
  ASSERT_EQ(LoadResource(ResourceType::Data, 1), Bytes("first blob"));
  ASSERT_EQ(LoadResource(ResourceType::Layout, "second"), Bytes("second blob"));

  int index = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // A fresh copy, so that the damages do not add up.
    std::vector<uint8_t> bytes = intact;
    damage.apply(bytes);
    // Guards the table itself: a damage that changed nothing would be testing the intact archive.
    ASSERT_NE(bytes, intact);
    // A file of its own per case: rewriting one file in place at the same size can keep its
    // identity, and the loader would rightly keep its cached directory.
    const std::string path = (folder_ / ("damaged-" + std::to_string(index++))).string();
    WriteFile(path, bytes);
    SetResourceFile(path);
    // The same bytes go through memory, the file reader and the loader, so that no way of reading
    // accepts what another refuses.
    EXPECT_FALSE(ResourceArchive::FromBytes(bytes));
    EXPECT_FALSE(ResourceArchive::OpenFile(path));
    EXPECT_TRUE(ReadAllResources(path).empty());
    EXPECT_FALSE(LoadResource(ResourceType::Data, 1));
    EXPECT_FALSE(LoadResource(ResourceType::Layout, "SECOND"));
  }
}

TEST_F(ResourceFileTest, AFailedWriteLeavesTheFileUntouchedAndNamesIt) {
  Write(LauncherEntries());
  const std::vector<uint8_t> before = ReadFile(launcher_);
  const std::string target = launcher_.string();
  fs::create_directory(folder_ / "sub");

  struct Failure {
    const char* name;
    std::string path;
    std::vector<ResourceEntry> entries;
  };
  // Has an id and then gets a name as well, which the writer must refuse.
  ResourceEntry both = ById(ResourceType::Data, 5, "x");
  both.name = "five";
  // "Font" and "FONT" are one name, since ASCII case is ignored. 65536 is one more than the
  // record's 2-byte name length can hold, and C3 opens a two-byte UTF-8 sequence that is never
  // completed.
  const Failure failures[] = {
      {"folder does not exist", (folder_ / "missing" / "launcher").string(), LauncherEntries()},
      {"folder is a file", (launcher_ / "inner").string(), LauncherEntries()},
      {"target is a folder", (folder_ / "sub").string(), LauncherEntries()},
      {"target does not exist", (folder_ / "absent").string(), LauncherEntries()},
      {"entry with an id and a name", target, {both}},
      {"entry with neither id nor name", target, {ResourceEntry{}}},
      {"the same id twice",
       target,
       {ById(ResourceType::String, 3, "a"), ById(ResourceType::String, 3, "b")}},
      {"the same name twice",
       target,
       {ByName(ResourceType::Data, "Font", "a"), ByName(ResourceType::Data, "FONT", "b")}},
      {"name too long", target, {ByName(ResourceType::Data, std::string(65536, 'n'), "x")}},
      {"name not UTF-8", target, {ByName(ResourceType::Data, "bad\xC3", "x")}},
  };
  // Taken after "sub" was made, so that anything new in a later listing comes from a failed write.
  const std::set<std::string> listing = FolderListing(folder_);
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    std::string error;
    EXPECT_FALSE(WriteResources(failure.path, failure.entries, &error));
    // The error must name the path the caller gave, also when the fault lies in the entries.
    EXPECT_NE(error.find(failure.path), std::string::npos) << error;
    // Checked for the bad paths as well, since two of them lie next to the launcher and one below
    // it.
    EXPECT_EQ(ReadFile(launcher_), before);
    EXPECT_EQ(PermissionBits(launcher_), 0751u);
    EXPECT_EQ(FolderListing(folder_), listing);
  }
}

TEST_F(ResourceFileTest, AWriteThatFailsHalfwayLeavesTheFileUntouched) {
  Write(LauncherEntries());
  const std::vector<uint8_t> before = ReadFile(launcher_);
  const std::set<std::string> listing = FolderListing(folder_);

  // The file size limit binds root too: the new file cannot grow past it, so writing fails after
  // the program bytes have been copied.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child process, so the test program keeps its own. The child leaves
  // through _exit, since a normal return would run TearDown and delete the folder the parent still
  // needs. Ignoring SIGXFSZ turns the signal that would kill the child into a failed write.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit leaves room for 1000 bytes more than the present file. The program part therefore
    // fits, while the blob of 1048576 bytes does not.
    rlimit limit{static_cast<rlim_t>(before.size() + 1000),
                 static_cast<rlim_t>(before.size() + 1000)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::string error;
    bool written = WriteResources(launcher_.string(),
                                  {ById(ResourceType::Data, 1, std::string(1 << 20, 'x'))}, &error);
    if (written) ::_exit(1);
    ::_exit(error.find(launcher_.string()) == std::string::npos ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status below has a meaning only if the child ended by itself and not through a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written anyway, 2: error without the file, 3: no limit";
  EXPECT_EQ(ReadFile(launcher_), before);
  EXPECT_EQ(PermissionBits(launcher_), 0751u);
  // The half-written new file must be gone too, not just the old one kept.
  EXPECT_EQ(FolderListing(folder_), listing);
}

}  // namespace
}  // namespace oak::formats
