// packsmith icon on a Windows program: the icon group of icon index 0 becomes the PNG, and the
// rest of the program (its other resources, the archive appended behind it) stays as it was;
// packsmith settings writes the game's name and the company into its version resource, and
// nothing else of it. The programs are linked by the mingw toolchain as the launcher is
// (tests/tools/pe_fixture).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/settings.h"
#include "formats/pe_resources.h"
#include "formats/resource_archive.h"
#include "formats/resource_writer.h"
#include "formats/version_info.h"
#include "packsmith_run.h"
#include "platform/desktop_shortcut.h"
#include "support/fixtures.h"

namespace oak::packsmith {
namespace {

namespace fs = std::filesystem;
using formats::PeResource;
using formats::PeResourceName;
using testing::HasSubstr;

// Draws a square of one colour with a transparent corner pixel, so the picture carries alpha, and
// encodes it in memory. A failed encoding is recorded with EXPECT because gtest's ASSERT macros
// need a function that returns void.
std::vector<uint8_t> Png(int side, QRgb colour) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(colour);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Copies through memcpy because header and resource offsets need not be aligned. The value comes
// out in the host's byte order, so these tests expect a little-endian host. The caller must make
// sure that four bytes exist at the offset.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t value;
  std::memcpy(&value, &b[at], 4);
  return value;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  std::memcpy(&b[at], &value, 4);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Where the fixture's headers are (a PE32+ image, as mingw x86-64 links it).
struct Layout {
  // File offsets, not memory addresses: the file header just behind the PE signature, the optional
  // header, its table of data directories (8 bytes each, address then size), and the section
  // table.
  size_t coff, optional, directories, sections;
  // Returns the file offset of the section's 40-byte header, not of its data. Callers read the
  // fields relative to it: +8 memory size, +12 memory address, +16 size in the file, +20 offset in
  // the file.
  size_t Section(const std::vector<uint8_t>& image, const std::string& name) const {
    for (size_t i = 0; i < Get16(image, coff + 2); ++i) {
      const size_t at = sections + 40 * i;
      // Section names are padded to 8 bytes and have no terminator when they use all 8, hence the
      // bounded compare.
      if (std::strncmp(reinterpret_cast<const char*>(&image[at]), name.c_str(), 8) == 0) return at;
    }
    // The failure is recorded and the caller goes on with offset 0, so whatever it checks next may
    // fail as a consequence.
    ADD_FAILURE() << "no section " << name;
    return 0;
  }
};
// Follows the headers without checking a single offset, so pass it an intact image. The damage
// tests compute their layout from the untouched fixture for that reason.
Layout LayoutOf(const std::vector<uint8_t>& image) {
  Layout l;
  // The DOS header stores the offset of the PE signature at 0x3C; the file header follows the
  // signature's 4 bytes.
  l.coff = Get32(image, 0x3C) + 4;
  l.optional = l.coff + 20;
  // In a PE32+ optional header 112 bytes of fixed fields come before the data directories, the
  // last four of them being the number of directories.
  l.directories = l.optional + 112;
  // The section table begins where the optional header ends, and the file header records that
  // length at +16.
  l.sections = l.optional + Get16(image, l.coff + 16);
  return l;
}

// Returns a value, so it cannot use ASSERT: a read error is recorded and an empty list comes back.
// A later Find on that list gives null, which the tests assert on before they use the pointer.
std::vector<PeResource> Resources(const std::vector<uint8_t>& image) {
  std::string error;
  std::optional<std::vector<PeResource>> resources = formats::ReadPeResources(image, &error);
  EXPECT_TRUE(resources) << error;
  return resources.value_or(std::vector<PeResource>{});
}

// An icon is spread over two resource types: the group that lists the sizes and one resource for
// each picture. Replacing an icon changes both, so both are left out when the other resources are
// compared.
bool IsIconType(const PeResource& r) {
  return r.type.id == formats::kPeIconType || r.type.id == formats::kPeIconGroupType;
}

// Gives the first match whatever its language, or null. The pointer leads into the list passed in,
// so the caller must keep that vector alive and unchanged while using the result.
const PeResource* Find(const std::vector<PeResource>& all, uint16_t type,
                       const PeResourceName& name) {
  for (const PeResource& r : all)
    if (r.type.id == type && r.name == name) return &r;
  return nullptr;
}

// A name that is a number: the text half stays empty, as it must for the comparison in Find to
// match.
PeResourceName Id(uint16_t id) {
  return PeResourceName{id, {}};
}

// The RT_ICON ids an icon group names, with each entry's width byte.
std::vector<std::pair<uint16_t, uint8_t>> GroupEntries(const std::vector<uint8_t>& group) {
  // A group is a 6-byte header with the entry count at 4, then 14-byte entries that start with the
  // width byte and end with the 16-bit id. The second entry therefore has its width at 20 and its
  // id at 32.
  std::vector<std::pair<uint16_t, uint8_t>> entries;
  for (size_t i = 0; i < Get16(group, 4); ++i)
    entries.emplace_back(Get16(group, 6 + 14 * i + 12), group[6 + 14 * i]);
  return entries;
}

// Gives each test a folder of its own with a fresh copy of the linked program. Commands change the
// copy on disk while original_ keeps the linked bytes, so it is the reference for what must not
// change.
class PacksmithPeIconTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(OAK_PE_FIXTURE, Launcher());
    original_ = ReadBytes(Launcher());
  }
  std::string Launcher() const { return (folder_ / "launcher.exe").string(); }
  // Writes to the same icon.png on each call, replacing the previous picture, and returns its
  // path. The repeat run in the replacement test reads the picture that the last call left there.
  std::string Icon(const std::vector<uint8_t>& png) const {
    const fs::path path = folder_ / "icon.png";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a command opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path.string();
  }

  // packsmith icon on a program of these bytes names the file and the reason, and leaves the
  // file as it was.
  void ExpectIconRefused(const std::vector<uint8_t>& bytes, const std::string& message) {
    // A separate file, so that the launcher in the folder is not touched by the refused run.
    const std::string path = (folder_ / "refused.exe").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Result result = Packsmith({"icon", path, Icon(Png(32, qRgba(1, 1, 1, 255)))});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr(path + ": cannot replace the Windows icon resource"));
    EXPECT_THAT(result.err, HasSubstr(message));
    EXPECT_EQ(ReadBytes(path), bytes);
  }

  test::TempFolder folder_;
  std::vector<uint8_t> original_;
};

TEST_F(PacksmithPeIconTest, TheLinkersChecksumIsTheOneComputed) {
  // The linker's own checksum shows that ours is computed the same way.
  const Layout layout = LayoutOf(original_);
  // A zero field would mean that the linker stored no checksum, and the comparison below would
  // prove nothing.
  ASSERT_NE(Get32(original_, layout.optional + 64), 0u);
  EXPECT_EQ(formats::PeChecksum(original_), Get32(original_, layout.optional + 64));
}

TEST_F(PacksmithPeIconTest, ReplacesIconIndexZeroAndKeepsEverythingElse) {
  const std::vector<PeResource> before = Resources(original_);
  // Points into `before`, which therefore has to outlive both rounds of the loop.
  const PeResource* oldGroup = Find(before, formats::kPeIconGroupType, Id(1));
  ASSERT_TRUE(oldGroup);
  ASSERT_EQ(GroupEntries(oldGroup->data).size(), 2u);  // 48 and 16 pixels
  const PeResource* second = Find(before, formats::kPeIconGroupType, Id(2));
  ASSERT_TRUE(second);

  // Stamped twice with different sizes: 256 is written as 0 in the group, and the second run
  // replaces the first run's picture rather than adding one.
  const struct {
    // The group keeps the width in a single byte, which cannot hold 256, so that size is stored as
    // 0; 64 is stored as it is.
    int side;
    uint8_t widthByte;
  } steps[] = {{64, 64}, {256, 0}};
  // The launcher is not restored between the rounds: the second one starts from the output of the
  // first.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.side);
    const std::vector<uint8_t> png = Png(step.side, qRgba(200, 40, 20, 255));
    Result result = Packsmith({"icon", Launcher(), Icon(png)});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Replaced the Windows icon resource (icon index 0)"));
    const std::vector<uint8_t> after = ReadBytes(Launcher());
    const std::vector<PeResource> resources = Resources(after);

    const PeResource* group = Find(resources, formats::kPeIconGroupType, Id(1));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->language, oldGroup->language);
    const auto entries = GroupEntries(group->data);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, step.widthByte);
    // The first entry begins at 6 and its byte count lies 8 further on, at 14.
    EXPECT_EQ(Get32(group->data, 6 + 8), png.size());  // bytes in the resource
    const PeResource* icon = Find(resources, formats::kPeIconType, Id(entries[0].first));
    ASSERT_TRUE(icon);
    // The PNG goes into the resource as it is, without conversion to a bitmap.
    EXPECT_EQ(icon->data, png);

    // Every other resource byte for byte and in its order, the second group's icon included;
    // of the icons only the second group's and the new one remain.
    std::vector<PeResource> othersBefore, othersAfter;
    // Compared by index below, so a resource that changes its place fails as well as one that
    // changes its content.
    for (const PeResource& r : before)
      if (!IsIconType(r)) othersBefore.push_back(r);
    for (const PeResource& r : resources)
      if (!IsIconType(r)) othersAfter.push_back(r);
    ASSERT_EQ(othersAfter.size(), othersBefore.size());
    ASSERT_GE(othersBefore.size(), 4u);  // manifest, data, strings, version
    for (size_t i = 0; i < othersBefore.size(); ++i) {
      EXPECT_EQ(othersAfter[i].type, othersBefore[i].type);
      EXPECT_EQ(othersAfter[i].name, othersBefore[i].name);
      EXPECT_EQ(othersAfter[i].language, othersBefore[i].language);
      EXPECT_EQ(othersAfter[i].data, othersBefore[i].data);
    }
    const PeResource* secondAfter = Find(resources, formats::kPeIconGroupType, Id(2));
    ASSERT_TRUE(secondAfter);
    EXPECT_EQ(secondAfter->data, second->data);
    const uint16_t secondIcon = GroupEntries(second->data).at(0).first;
    ASSERT_TRUE(Find(resources, formats::kPeIconType, Id(secondIcon)));
    EXPECT_EQ(Find(resources, formats::kPeIconType, Id(secondIcon))->data,
              Find(before, formats::kPeIconType, Id(secondIcon))->data);
    // Two icons are expected: the new picture and the one of group 2. A leftover from the two old
    // pictures of group 1, or in the second round from the 64-pixel stamp, would raise the count.
    size_t icons = 0;
    for (const PeResource& r : resources) icons += r.type.id == formats::kPeIconType ? 1 : 0;
    EXPECT_EQ(icons, 2u);

    // The appended archive reads, with the same picture for the windows.
    std::optional<formats::ResourceArchive> archive =
        formats::ResourceArchive::OpenFile(Launcher());
    ASSERT_TRUE(archive);
    // The command stores the picture twice, in the Windows resource and in the appended archive;
    // both must be the PNG that was given.
    EXPECT_EQ(archive->Find(formats::ResourceType::Data, platform::kIconResourceName), png);

    // The headers describe the new layout: the resources' size, the relocations moved behind
    // them, the image's size, and the checksum of the whole file.
    const Layout layout = LayoutOf(after);
    const size_t rsrc = layout.Section(after, ".rsrc");
    const size_t reloc = layout.Section(after, ".reloc");
    // Data directory 2 describes the resources; its size field must agree with the memory size in
    // the section header.
    EXPECT_EQ(Get32(after, layout.directories + 8 * 2 + 4), Get32(after, rsrc + 8));
    // Data directory 5 describes the base relocations. When growing resources push .reloc to a new
    // address, the directory has to follow, or the loader would read relocations from the wrong
    // place.
    EXPECT_EQ(Get32(after, layout.directories + 8 * 5), Get32(after, reloc + 12));
    // Sections start on a 0x1000 boundary in memory, and .reloc must begin at or behind the end of
    // the resources so that the two do not overlap.
    EXPECT_EQ(Get32(after, reloc + 12) % 0x1000, 0u);
    EXPECT_GE(Get32(after, reloc + 12), Get32(after, rsrc + 12) + Get32(after, rsrc + 8));
    // In the file the relocations follow the resources' raw data directly, with no gap and no
    // overlap.
    EXPECT_EQ(Get32(after, reloc + 20), Get32(after, rsrc + 20) + Get32(after, rsrc + 16));
    // The relocations were moved, not edited: their bytes at the new file offset must equal those
    // at the linker's offset.
    const size_t relocRaw = Get32(original_, layout.Section(original_, ".reloc") + 20);
    EXPECT_TRUE(std::equal(after.begin() + Get32(after, reloc + 20),
                           after.begin() + Get32(after, reloc + 20) + Get32(after, reloc + 16),
                           original_.begin() + static_cast<std::ptrdiff_t>(relocRaw)));
    // The image size at +56 is the end of the last section, .reloc, rounded up to 0x1000. An end
    // of 0x9234 gives 0xA000, and an end of exactly 0x9000 stays 0x9000.
    EXPECT_EQ(Get32(after, layout.optional + 56),
              (Get32(after, reloc + 12) + Get32(after, reloc + 8) + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(formats::PeChecksum(after), Get32(after, layout.optional + 64));
  }

  // The same picture once more changes nothing.
  const std::vector<uint8_t> stamped = ReadBytes(Launcher());
  // Uses the 256-pixel icon.png of the last round. Equal bytes mean that a repeated run adds
  // neither a second icon nor a second archive entry and lays the file out the same way.
  ASSERT_EQ(Packsmith({"icon", Launcher(), (folder_ / "icon.png").string()}).code, 0);
  EXPECT_EQ(ReadBytes(Launcher()), stamped);
}

TEST_F(PacksmithPeIconTest, OtherPacksmithCommandsKeepTheChecksumRight) {
  ASSERT_EQ(Packsmith({"icon", Launcher(), Icon(Png(48, qRgba(1, 2, 3, 255)))}).code, 0);
  std::string error;
  formats::ResourceEntry entry{formats::ResourceType::Data, 9, "", {1, 2, 3}};
  // Writes to the archive through the library and not through the icon command. The checksum
  // covers the appended bytes too, so SetResource itself has to bring the header up to date after
  // its change.
  ASSERT_TRUE(formats::SetResource(Launcher(), entry, &error)) << error;
  const std::vector<uint8_t> after = ReadBytes(Launcher());
  EXPECT_EQ(formats::PeChecksum(after), Get32(after, LayoutOf(after).optional + 64));
}

TEST_F(PacksmithPeIconTest, ALargerIconThanWindowsHoldsIsRefusedAndNothingWritten) {
  // Twice the largest side allowed. The comparison with original_ covers the whole file, so the
  // archive must not have been appended before the size was refused either.
  Result result = Packsmith({"icon", Launcher(), Icon(Png(512, qRgba(9, 9, 9, 255)))});
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(result.err, HasSubstr("a Windows icon is at most 256x256 pixels"));
  EXPECT_EQ(ReadBytes(Launcher()), original_);
}

TEST_F(PacksmithPeIconTest, AProgramWithoutResourcesGetsTheArchiveAndANote) {
  // SetUp has already put the fixture at this path, so the copy has to overwrite it.
  fs::copy_file(OAK_PE_PLAIN, Launcher(), fs::copy_options::overwrite_existing);
  const std::vector<uint8_t> plain = ReadBytes(Launcher());
  const std::vector<uint8_t> png = Png(32, qRgba(5, 6, 7, 255));
  Result result = Packsmith({"icon", Launcher(), Icon(png)});
  // Without a resource section there is nothing to replace, yet the command succeeds: the archive
  // still receives the picture and the output carries the note.
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("was linked without Windows resources"));
  std::optional<formats::ResourceArchive> archive = formats::ResourceArchive::OpenFile(Launcher());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Find(formats::ResourceType::Data, platform::kIconResourceName), png);
  // The program bytes are the linker's, the checksum aside.
  std::vector<uint8_t> program = ReadBytes(Launcher());
  // Cuts off the appended archive, which leaves the program part for the comparison.
  program.resize(archive->ArchiveStart());
  const size_t checksum = LayoutOf(plain).optional + 64;
  // The command recomputed the checksum for the longer file, so the linker's value is put back
  // before the bytes are compared.
  Put32(program, checksum, Get32(plain, checksum));
  EXPECT_EQ(program, plain);
}

TEST_F(PacksmithPeIconTest, MalformedProgramsAreRefusedWithAReason) {
  const Layout layout = LayoutOf(original_);
  const size_t rsrc = layout.Section(original_, ".rsrc");
  // File offset of the root resource directory. Offsets inside the tree count from here.
  const size_t rsrcData = Get32(original_, rsrc + 20);
  const size_t resourceDirectory = layout.directories + 8 * 2;
  // The first type's directory, and its first name entry.
  const size_t typeDirectory = rsrcData + (Get32(original_, rsrcData + 16 + 4) & 0x7FFFFFFF);
  const size_t nameEntry = typeDirectory + 16;
  const size_t nameDirectory = rsrcData + (Get32(original_, nameEntry + 4) & 0x7FFFFFFF);
  // The third level is the language. Its entry leads to a data entry, so the top bit is clear and
  // no mask is needed. The data entry holds the address at +0 and the size at +4.
  const size_t dataEntry = rsrcData + Get32(original_, nameDirectory + 16 + 4);

  struct Case {
    const char* name;
    // Edits a copy of the fixture in place. The lambdas capture the offsets above by reference, so
    // they must run while this test's locals are alive.
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  // The damage moves from the headers inward to the resource tree. Cutting to 40 bytes removes the
  // field at 0x3C; a header length of 0xFFFF cannot fit in 4000 bytes. In the tree, 0x80000000 is
  // the directory bit with offset 0, which leads back to the root, and the same bit on a language
  // entry asks for a level below the third.
  const std::vector<Case> cases = {
      {"cut inside the DOS header", [](auto& b) { b.resize(40); }, "not a PE image"},
      {"signature offset past the end", [](auto& b) { Put32(b, 0x3C, 0x7FFFFFF0); },
       "not a PE image"},
      {"cut inside the file header", [&](auto& b) { b.resize(layout.coff + 10); },
       "file header is cut off"},
      {"optional header longer than the file",
       [&](auto& b) { b[layout.coff + 16] = 0xFF, b[layout.coff + 17] = 0xFF, b.resize(4000); },
       "optional header is cut off"},
      {"more sections than the file holds",
       [&](auto& b) { b[layout.coff + 2] = 0xFF, b[layout.coff + 3] = 0xFF; },
       "section table is cut off"},
      {"more data directories than there are",
       [&](auto& b) { Put32(b, layout.directories - 4, 0x1000); }, "data directories"},
      {"section data past the end", [&](auto& b) { Put32(b, rsrc + 20, 0x7FFFFF00); },
       "lies outside the file"},
      {"cut inside the resources", [&](auto& b) { b.resize(rsrcData + 100); },
       "lies outside the file"},
      {"resource directory inside a section",
       [&](auto& b) { Put32(b, resourceDirectory, Get32(b, resourceDirectory) + 16); },
       "does not start a section"},
      {"more directory entries than the section holds",
       [&](auto& b) { b[typeDirectory + 14] = 0xFF, b[typeDirectory + 15] = 0xFF; },
       "entries lie outside the resource section"},
      {"subdirectory past the section",
       [&](auto& b) { Put32(b, nameEntry + 4, 0x80000000u | 0x7FFFFFF0u); },
       "lies outside the resource section"},
      {"a loop back to the root", [&](auto& b) { Put32(b, nameEntry + 4, 0x80000000u); }, "a loop"},
      {"a name past the section", [&](auto& b) { Put32(b, nameEntry, 0x80000000u | 0x7FFFFFF0u); },
       "name lies outside"},
      {"data larger than the file", [&](auto& b) { Put32(b, dataEntry + 4, 0xFFFFFFF0u); },
       "data lies outside"},
      {"data at an address no section has", [&](auto& b) { Put32(b, dataEntry, 0xFFFFFF00u); },
       "data lies outside"},
      {"a fourth level", [&](auto& b) { Put32(b, nameDirectory + 16 + 4, 0x80000000u | 16); },
       "three levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original_;
    c.damage(bytes);
    // Proves that the edit changed something; otherwise the case would run on the intact fixture.
    ASSERT_NE(bytes, original_);
    std::string error;
    EXPECT_FALSE(formats::ReplacePeIcon(bytes, Png(32, qRgba(1, 1, 1, 255)), 32, &error));
    EXPECT_THAT(error, HasSubstr(c.message));
    // The library refuses every case, but reading and the command are tried just where the bytes
    // are still recognised as a PE image. A file that is not one counts as another kind of
    // program, which the command may handle differently.
    if (formats::IsPeImage(bytes)) {
      // Cleared so that the next message has to come from the next call.
      error.clear();
      EXPECT_FALSE(formats::ReadPeResources(bytes, &error));
      EXPECT_THAT(error, HasSubstr(c.message));
      ExpectIconRefused(bytes, c.message);
    }
  }
}

// The fixture's resource section rewritten as one tree whose entries may share bytes: `count`
// data entries that all name the section's last `dataSize` bytes, or `count` named entries that
// all name one name of `nameLength` characters. Each directory and data entry is reached once,
// so only the sharing can make the copies outgrow the section.
struct SharedTree {
  enum Kind { kSharedData, kSharedName } kind;
  // How many data entries (kSharedData) or named entries (kSharedName) share the same bytes.
  size_t count;
};

// Replaces the contents of .rsrc in place and leaves the headers and the file's length as they
// are. Nothing here checks for room: the section must hold the tables for `count` entries with
// space left for the shared bytes.
void WriteSharedTree(std::vector<uint8_t>& image, const SharedTree& tree) {
  const Layout layout = LayoutOf(image);
  const size_t header = layout.Section(image, ".rsrc");
  const uint32_t address = Get32(image, header + 12);
  // The smaller of the memory size and the file size, so that the tree stays within bytes that
  // both describe.
  const size_t size = std::min(Get32(image, header + 8), Get32(image, header + 16));
  const size_t base = Get32(image, header + 20);
  // Starts from zeros, so fields that are not written below, such as time stamps, code pages and
  // the language id of a named entry, are 0.
  std::vector<uint8_t> section(size, 0);
  auto put16 = [&](size_t at, uint32_t value) {
    section[at] = static_cast<uint8_t>(value), section[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  auto put32 = [&](size_t at, uint32_t value) { put16(at, value), put16(at + 2, value >> 16); };
  // Writes the two entry counts of a directory, named ones at +12 and numbered ones at +14, and
  // returns where its entries start. The format puts named entries before numbered ones.
  auto directory = [&](size_t at, size_t named, size_t ids) {
    put16(at + 12, static_cast<uint32_t>(named)), put16(at + 14, static_cast<uint32_t>(ids));
    return at + 16;  // the first entry
  };
  // In an entry's second word this bit marks a subdirectory; in its first word it marks a text
  // name instead of a number.
  constexpr uint32_t kDirectory = 0x80000000u;
  const size_t n = tree.count;
  // The root names one type (RCDATA) whose directory starts at 24.
  const size_t type = directory(0, 0, 1);
  // The root's header takes 16 bytes and its single entry 8, so the next free offset is 24.
  put32(type, 10), put32(type + 4, kDirectory | 24);
  if (tree.kind == SharedTree::kSharedData) {
    // One name, whose directory at 48 holds n languages, each with a data entry of its own.
    const size_t name = directory(24, 0, 1);
    put32(name, 1), put32(name + 4, kDirectory | 48);
    const size_t entries = directory(48, 0, n);
    const size_t dataEntries = entries + 8 * n;
    // Rounds up to a multiple of 8. With three leaves the entries start at 64 and the data entries
    // at 88, these end at 136, and the data begins there. With one leaf the tables end at 88,
    // which is a multiple of 8 too.
    const size_t data = (dataEntries + 16 * n + 7) / 8 * 8;
    for (size_t i = 0; i < n; ++i) {
      // The index serves as language id, which keeps the leaves distinct although they name the
      // same data.
      put32(entries + 8 * i, static_cast<uint32_t>(i));
      put32(entries + 8 * i + 4, static_cast<uint32_t>(dataEntries + 16 * i));
      // Data entries hold an address in the loaded image, so the section's address is added; the
      // directory offsets above count from the section's start.
      put32(dataEntries + 16 * i, static_cast<uint32_t>(address + data));
      // Each leaf claims everything from `data` to the end. One such copy fits in the section,
      // while three add up to 3 * (size - 136), more than the section once it is larger than 204
      // bytes.
      put32(dataEntries + 16 * i + 4, static_cast<uint32_t>(size - data));
    }
  } else {
    // n names, each with a directory of one language, and one name behind them all that takes
    // the rest of the section.
    const size_t entries = directory(24, n, 0);
    // Each language directory takes 24 bytes, a header and one entry. For three names the entries
    // start at 40, the directories at 64, the data entries at 136 and the shared name at 184.
    const size_t directories = entries + 8 * n;
    const size_t dataEntries = directories + 24 * n;
    const size_t name = dataEntries + 16 * n;
    // A name is a 16-bit character count followed by two bytes for each character, so the 2 bytes
    // of the count come off before halving.
    const size_t length = (size - name - 2) / 2;
    put16(name, static_cast<uint32_t>(length));
    for (size_t c = 0; c < length; ++c) put16(name + 2 + 2 * c, 'A' + c % 26);
    for (size_t i = 0; i < n; ++i) {
      // The same name offset in each entry: the text is stored once, but a reader that copies
      // names would copy it n times.
      put32(entries + 8 * i, kDirectory | static_cast<uint32_t>(name));
      put32(entries + 8 * i + 4, kDirectory | static_cast<uint32_t>(directories + 24 * i));
      const size_t language = directory(directories + 24 * i, 0, 1);
      put32(language + 4, static_cast<uint32_t>(dataEntries + 16 * i));
      // The data is just the section's first 4 bytes, so it adds next to nothing and the names
      // alone decide whether the limit is passed.
      put32(dataEntries + 16 * i, address), put32(dataEntries + 16 * i + 4, 4);
    }
  }
  std::copy(section.begin(), section.end(), image.begin() + static_cast<std::ptrdiff_t>(base));
}

// Entries that name the same bytes would make a small file expand beyond any memory (65,535
// leaves naming one 2 MB block ask for 128 GB): copies beyond the section's size are refused
// before they are made, and a tree that copies its section's bytes once still reads.
TEST_F(PacksmithPeIconTest, EntriesSharingTheirBytesAreRefusedBeyondTheSectionsSize) {
  // Each kind of sharing appears with one entry and with three, so the accepted case and the
  // refused one differ in the count alone.
  const struct {
    const char* name;
    SharedTree tree;
    bool refused;
  } cases[] = {
      {"one leaf with the rest of the section", {SharedTree::kSharedData, 1}, false},
      {"three leaves naming the same data", {SharedTree::kSharedData, 3}, true},
      {"one named entry with a long name", {SharedTree::kSharedName, 1}, false},
      {"three named entries naming the same long name", {SharedTree::kSharedName, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original_;
    WriteSharedTree(bytes, c.tree);
    std::string error;
    std::optional<std::vector<PeResource>> read = formats::ReadPeResources(bytes, &error);
    if (!c.refused) {
      ASSERT_TRUE(read) << error;
      // An accepted tree must also be read completely, with one resource for each leaf.
      EXPECT_EQ(read->size(), c.tree.count);
      continue;
    }
    const std::string message = "the resources name more bytes than their section holds";
    EXPECT_FALSE(read);
    EXPECT_THAT(error, HasSubstr(message));
    error.clear();
    // The limit must hold for the reader, for the icon replacement and for the command, all with
    // the same reason.
    EXPECT_FALSE(formats::ReplacePeIcon(bytes, Png(32, qRgba(1, 1, 1, 255)), 32, &error));
    EXPECT_THAT(error, HasSubstr(message));
    ExpectIconRefused(bytes, message);
  }
}

// The edits here leave the resource tree alone and concern the rewriting, so ReplacePeIcon is the
// call checked.
TEST_F(PacksmithPeIconTest, ImagesItCannotRewriteAreRefusedWithAReason) {
  const Layout layout = LayoutOf(original_);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"signed",
       [&](auto& b) {
         // Data directory 4 locates the signature. Filling in an offset and a size is enough to
         // make the image count as signed; no certificate is put there. Rewriting a signed program
         // would invalidate its signature.
         Put32(b, layout.directories + 8 * 4, 0x8000), Put32(b, layout.directories + 8 * 4 + 4, 16);
       },
       "signed; stamp it before signing it"},
      {"a section other than the relocations behind the resources",
       [&](auto& b) {
         // With directory 5 cleared, .reloc no longer counts as the relocations and is an ordinary
         // section behind the resources. Code may refer to such a section by its address, so it
         // has to stay where it is.
         Put32(b, layout.directories + 8 * 5, 0), Put32(b, layout.directories + 8 * 5 + 4, 0);
       },
       "\".reloc\" follows the resources and cannot be moved"},
      {"no resources",
       [&](auto& b) {
         // Clears the directory but leaves the .rsrc section in place: the directory decides
         // whether a program has resources, not the section's name.
         Put32(b, layout.directories + 8 * 2, 0), Put32(b, layout.directories + 8 * 2 + 4, 0);
       },
       "no resource section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original_;
    c.damage(bytes);
    std::string error;
    EXPECT_FALSE(formats::ReplacePeIcon(bytes, Png(32, qRgba(1, 1, 1, 255)), 32, &error));
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

class PacksmithPeVersionTest : public PacksmithPeIconTest {
 protected:
  // The fixture's version resource has the number 1. The result points into `all`, so keep that
  // list in a variable while it is used.
  const PeResource* Version(const std::vector<PeResource>& all) {
    return Find(all, formats::kPeVersionType, Id(1));
  }
  // Returns the parsed tree by value, so it stays valid after the local resource list is gone. If
  // the resource is absent or unreadable, the failure is recorded and an empty block is returned.
  formats::VersionBlock VersionTree(const std::vector<uint8_t>& image) {
    const std::vector<PeResource> all = Resources(image);
    const PeResource* version = Version(all);
    EXPECT_TRUE(version);
    std::string error;
    std::optional<formats::VersionBlock> root =
        formats::ReadVersionInfo(version ? version->data : std::vector<uint8_t>{}, &error);
    EXPECT_TRUE(root) << error;
    return root.value_or(formats::VersionBlock{});
  }
};

TEST_F(PacksmithPeVersionTest, TheResourceCompilersVersionResourceWritesBackByteForByte) {
  const std::vector<PeResource> all = Resources(original_);
  const PeResource* version = Version(all);
  ASSERT_TRUE(version);
  std::string error;
  std::optional<formats::VersionBlock> root = formats::ReadVersionInfo(version->data, &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(formats::VersionString(*root, u"FileDescription"), u"PE fixture");
  EXPECT_EQ(formats::VersionString(*root, u"ProductName"), u"Oakhelm");
  // An unchanged tree has to give back the same bytes, padding and lengths included. Without that,
  // writing one string could alter other parts of the resource.
  EXPECT_EQ(formats::WriteVersionInfo(*root, &error), version->data);
}

TEST_F(PacksmithPeVersionTest, SettingsWritesTheNameAndTheCompanyGivenAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The strings expected afterwards. --shortcut sets both of them; a case without a name expects
    // the fixture's own values.
    std::u16string description, product;
    // Empty means that no CompanyName string exists at all, as in the fixture, which is different
    // from an empty string.
    std::optional<std::u16string> company;
  };
  const std::vector<Case> cases = {
      {"name", {"--shortcut", "Lineage 2 Oakhelm"}, u"Lineage 2 Oakhelm", u"Lineage 2 Oakhelm", {}},
      {"company", {"--company", "Oak & Co."}, u"PE fixture", u"Oakhelm", u"Oak & Co."},
      {"both, not ASCII",
       {"--shortcut", "Линейдж II · 天堂", "--company", "Société Ærø"},
       u"Линейдж II · 天堂",
       u"Линейдж II · 天堂",
       u"Société Ærø"},
      // An odd number of characters leaves padding behind each string.
      {"odd lengths", {"--shortcut", "Odd", "--company", "Co"}, u"Odd", u"Odd", u"Co"},
      {"no shortcut: no name", {"--shortcut", ""}, u"PE fixture", u"Oakhelm", {}},
      {"neither", {"--game-path", "system\\l2.exe"}, u"PE fixture", u"Oakhelm", {}},
  };
  const formats::VersionBlock before = VersionTree(original_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the linked program, so strings written by the previous case cannot
    // satisfy this one.
    fs::copy_file(OAK_PE_FIXTURE, Launcher(), fs::copy_options::overwrite_existing);
    std::vector<std::string> arguments = {"settings", Launcher(), "--url", "http://h/"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Result result = Packsmith(arguments);
    ASSERT_EQ(result.code, 0) << result.err;

    const std::vector<uint8_t> after = ReadBytes(Launcher());
    const formats::VersionBlock version = VersionTree(after);
    EXPECT_EQ(formats::VersionString(version, u"FileDescription"), c.description);
    EXPECT_EQ(formats::VersionString(version, u"ProductName"), c.product);
    EXPECT_EQ(formats::VersionString(version, u"CompanyName"), c.company);
    // The fixed information (the numbers of the versions) and the other strings stay.
    EXPECT_EQ(version.value, before.value);
    EXPECT_EQ(formats::VersionString(version, u"FileVersion"),
              formats::VersionString(before, u"FileVersion"));
    // The product name changes together with the description, so testing the description and the
    // company is enough. In the last two cases neither differs, and the output must then not claim
    // that the version resource was written.
    const bool changed = c.description != u"PE fixture" || c.company;
    EXPECT_EQ(result.out.find("into the Windows version resource") != std::string::npos, changed);

    // Every other resource byte for byte, the manifest among them; the checksum is the file's,
    // and the archive holds the settings.
    std::vector<PeResource> othersBefore, othersAfter;
    for (const PeResource& r : Resources(original_))
      if (r.type.id != formats::kPeVersionType) othersBefore.push_back(r);
    for (const PeResource& r : Resources(after))
      if (r.type.id != formats::kPeVersionType) othersAfter.push_back(r);
    ASSERT_EQ(othersAfter.size(), othersBefore.size());
    for (size_t i = 0; i < othersBefore.size(); ++i) {
      EXPECT_EQ(othersAfter[i].type, othersBefore[i].type);
      EXPECT_EQ(othersAfter[i].name, othersBefore[i].name);
      EXPECT_EQ(othersAfter[i].data, othersBefore[i].data);
    }
    EXPECT_EQ(formats::PeChecksum(after), Get32(after, LayoutOf(after).optional + 64));
    std::optional<formats::ResourceArchive> archive =
        formats::ResourceArchive::OpenFile(Launcher());
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->Find(formats::ResourceType::Data, kSettingsResourceId));
  }
}

TEST_F(PacksmithPeVersionTest, TheStringsOutlastTheIconAndLaterSettings) {
  ASSERT_EQ(Packsmith({"settings", Launcher(), "--url", "http://h/", "--shortcut", "Game",
                       "--company", "Oak"})
                .code,
            0);
  // The tree after the first command is the reference for the two that follow.
  const formats::VersionBlock stamped = VersionTree(ReadBytes(Launcher()));
  ASSERT_EQ(Packsmith({"icon", Launcher(), Icon(Png(64, qRgba(9, 8, 7, 255)))}).code, 0);
  // Passes neither --shortcut nor --company: leaving an option out must keep the string written
  // earlier, not clear it.
  ASSERT_EQ(Packsmith({"settings", Launcher(), "--url", "http://other/"}).code, 0);
  const std::vector<uint8_t> after = ReadBytes(Launcher());
  // Compares the whole tree, so the fixed information and the untouched strings are covered as
  // well.
  EXPECT_EQ(VersionTree(after), stamped);
  const std::vector<PeResource> resources = Resources(after), linked = Resources(original_);
  // Resource type 24 is the application manifest.
  const PeResource* manifest = Find(resources, 24, Id(1));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->data, Find(linked, 24, Id(1))->data);
}

TEST_F(PacksmithPeVersionTest, ProgramsWithoutAVersionResourceGetTheSettingsAndANote) {
  const struct {
    const char* name;
    // The bytes to start from, written over the fixture that SetUp placed in the folder.
    std::vector<uint8_t> program;
    std::vector<std::string> options;
    const char* note;
  } cases[] = {
      {"a Windows program without resources",
       ReadBytes(OAK_PE_PLAIN),
       {"--shortcut", "Game"},
       "was linked without a Windows version resource"},
      {"not a Windows program",
       {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'},
       {"--company", "Oak"},
       "only a Windows launcher keeps --company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Launcher(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.program.data()),
               static_cast<std::streamsize>(c.program.size()));
    std::vector<std::string> arguments = {"settings", Launcher(), "--url", "http://h/"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Result result = Packsmith(arguments);
    // A name or company that cannot be kept in the program is not an error: the settings are still
    // stored and the output says what was left out.
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.note));
    std::optional<formats::ResourceArchive> archive =
        formats::ResourceArchive::OpenFile(Launcher());
    ASSERT_TRUE(archive);
    // The archive starts right where the program's bytes end, so the program was neither
    // lengthened nor cut.
    EXPECT_EQ(archive->ArchiveStart(), c.program.size());
  }
}

TEST_F(PacksmithPeVersionTest, ADamagedVersionResourceIsRefusedAndNothingWritten) {
  // The version resource's first block says it is longer than the resource.
  const std::vector<PeResource> all = Resources(original_);
  const PeResource* version = Version(all);
  ASSERT_TRUE(version);
  std::vector<uint8_t> damaged = original_;
  // Finds the resource by its content, which gives the file offset without translating the address
  // in its data entry.
  auto at = std::search(damaged.begin(), damaged.end(), version->data.begin(), version->data.end());
  ASSERT_NE(at, damaged.end());
  // A version block begins with its own length in 16 bits. 0xFFFF claims 65,535 bytes, more than
  // the resource has.
  at[0] = 0xFF, at[1] = 0xFF;
  std::ofstream(Launcher(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(damaged.data()),
             static_cast<std::streamsize>(damaged.size()));
  // The --shortcut option matters here: it makes the command rewrite the version resource and so
  // run into the damage.
  Result result = Packsmith({"settings", Launcher(), "--url", "http://h/", "--shortcut", "Game"});
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(result.err, HasSubstr("cannot write the Windows version resource"));
  EXPECT_THAT(result.err, HasSubstr("does not fit"));
  // The archive must not be there either: the refusal has to come before the settings are
  // appended.
  EXPECT_EQ(ReadBytes(Launcher()), damaged);
}

}  // namespace
}  // namespace oak::packsmith
