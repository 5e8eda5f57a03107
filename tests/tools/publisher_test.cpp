/*
 * Exercises the publisher on real temporary folders: a small client tree is published, and the
 * resulting bzip2 streams, files.xml, link and caches are read back and compared with the source.
 * Helpers for patterns, names, timestamps, cache lines and addresses are checked with tables of
 * cases. PublishTest gives a test its own client, launcher and server folder; many of its tests
 * publish once first, so that a later run has something to reuse, replace or leave alone.
 * PublicationKillTest kills publications halfway and installs what is then served. Files are set
 * back an hour where reuse is expected.
 */
#include "publisher.h"

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_files.h"
#include "engine/manifest.h"
#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/signature.h"
#include "engine/text.h"
#include "formats/resource_archive.h"
#include "manifest_writer.h"
#include "path_glob.h"
#include "publication_folder.h"
#include "publish_cache.h"
#include "secret_key.h"
#include "support/fixtures.h"
#include "support/minisign_tool.h"
#include "support/php_server.h"

namespace oak::publisher {
namespace {

namespace fs = std::filesystem;
using oak::test::TempFolder;

// A file that is missing reads as an empty string, without an error. ExpectRefused counts on this:
// before a first publication files.xml reads as "" both before and after the refusal, and the two
// compare equal.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates the parent folders first, so tests can name nested paths directly. An existing file is
// truncated and rewritten in place, which keeps its inode. The ASSERT leaves this helper but not
// the calling test, which goes on with its next line.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Decompresses every bzip2 stream of the data, back to back, as the launcher's writer does.
std::optional<std::string> Bunzip(const std::string& packed) {
  std::string plain;
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::nullopt;
  stream.next_in = const_cast<char*>(packed.data());
  stream.avail_in = static_cast<unsigned>(packed.size());
  char buffer[65536];
  int status = BZ_OK;
  // Output is collected in pieces of up to 64 KiB, and the part of the buffer that was filled is
  // what gets appended. A full buffer with no input left still goes round again, because the
  // decoder may hold more output.
  while (status == BZ_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = BZ2_bzDecompress(&stream);
    plain.append(buffer, sizeof buffer - stream.avail_out);
    // With no input left and room still in the buffer, the decoder cannot get further but keeps
    // answering BZ_OK, so without this break a cut stream would loop forever. The status stays
    // BZ_OK, which the check below turns into nullopt.
    if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // truncated
  }
  BZ2_bzDecompressEnd(&stream);
  // Success means that one complete stream used up the input exactly. The loop ends at the first
  // end of stream, so bytes after it give nullopt, just as damaged or truncated data does.
  if (status != BZ_STREAM_END || stream.avail_in != 0) return std::nullopt;
  return plain;
}

// Gives the expected hash straight from OpenSSL, to compare with the text in the manifest. An MD5
// digest is 16 bytes long, which the buffer and the copy rely on.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[16];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  Digest out;
  std::copy(digest, digest + 16, out.begin());
  return DigestHex(out);
}

// Moves every file's modification time an hour back: files written just now count as possibly
// still changing and are not reused (see kUntrustedMtime).
void Backdate(const fs::path& path) {
  // Takes a single file or a whole folder. Links inside a folder are passed over, since setting
  // the time through a link would change its target, which may lie elsewhere. The hour is counted
  // from this call, so backdating a rewritten file still gives it another time than the earlier
  // backdating did.
  auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  if (fs::is_regular_file(path)) fs::last_write_time(path, past);
  if (fs::is_directory(path))
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
      if (entry.is_regular_file() && !entry.is_symlink()) fs::last_write_time(entry.path(), past);
}

// Tells whether a stream was left alone: a file replaced by a new one gets another inode, and one
// rewritten in place gets another modification time. Two paths that are hard links to one file
// compare equal. The device is not compared, so both paths must be on the same file system.
struct Identity {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Identity& other) const {
    return inode == other.inode && mtimeNs == other.mtimeNs;
  }
};

// stat follows links, so a path through "current" yields the stream itself and not the link.
// Seconds and nanoseconds are joined into one number, for example 2 s and 5 ns into 2000000005;
// the LL constant keeps the product in 64 bits.
Identity IdentityOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// A pseudo-random but compressible byte mix, so that a big file crosses several bzip2 blocks and
// read blocks without taking long to compress.
std::string BigContent(size_t size) {
  // The start state is fixed, so a given size produces the same bytes in each run and their hashes
  // can be compared. Bits 16 to 18 of the state choose one of eight letters: the first step wraps
  // to 3554416254, whose three bits are 4, so the content starts with "e".
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<char>("abcdefgh"[(state >> 16) & 7]);
  }
  return bytes;
}

// A launcher as packsmith leaves it: program bytes followed by a resource archive that holds the
// settings record.
std::string LauncherWithRecord(const std::string& program, const std::vector<uint8_t>& record) {
  // The record is passed in as raw bytes, so a test can also build a launcher whose settings are
  // unreadable. If the archive cannot be encoded, the test is marked failed and the bare program
  // bytes are returned.
  formats::ResourceEntry settings;
  settings.id = kSettingsResourceId;
  settings.data = record;
  std::string error;
  std::optional<std::vector<uint8_t>> archive = formats::EncodeResourceArchive({settings}, &error);
  EXPECT_TRUE(archive) << error;
  return program + (archive ? std::string(archive->begin(), archive->end()) : "");
}

// The default arguments make a launcher that the publisher accepts without further options. Tests
// override the address to provoke a refusal or to need allowLocalUrl, and set the public key to
// make the publisher insist on signing.
std::string StampedLauncher(const std::string& program,
                            const std::string& url = "https://update.example.org/",
                            const std::string& gamePath = "system\\l2.exe",
                            const std::string& publicKey = "") {
  SettingsFields fields;
  fields.updateUrl = ToWide(url);
  fields.gamePath = ToWide(gamePath);
  fields.publicKey = ToWide(publicKey);
  fields.skipShortcutText = u"0";
  fields.backupText = u"0";
  return LauncherWithRecord(program, BuildSettingsRecord(fields));
}

// ---------------------------------------------------------------------------------------------
// Patterns

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(PathGlobTest, MatchesWholeRelativePaths) {
  // In the rows without a note, "a**b" shows that a double star crosses folders even inside a
  // name, and "]" right after "[" or "-" before the closing "]" stands for itself. The last two
  // rows have many stars and text without the final "b": a matcher that tries each way to split
  // the text would practically never finish on them.
  const GlobCase cases[] = {
      {"*.dll", "core.dll", true},
      {"*.dll", "system/core.dll", false},  // "*" stays inside one name
      {"*.DLL", "core.dll", false},         // case-sensitive
      {"**/*.dll", "core.dll", true},       // "**/" also matches nothing
      {"**/*.dll", "system/x/core.dll", true},
      {"system/**", "system/a/b.ini", true},
      {"system/**", "systemd/a", false},
      {"system/*", "system/a/b.ini", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a**b", "a/x/b", true},
      {"?.txt", "é.txt", true},  // one character, not one byte
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[!a]", "/", false},  // a set never matches a folder separator
      {"[]]x", "]x", true},
      {"[a-]", "-", true},
      {"[éè]t", "ét", true},
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"my dir/*", "my dir/file", true},
      {"", "", true},
      {"*", "", true},
      {"*", "a", true},
      {"**", "a/b/c", true},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**a**a**a**a**a**a**b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", false},
  };
  for (const GlobCase& c : cases) {
    std::string error;
    std::optional<PathGlob> glob = PathGlob::Compile(c.pattern, &error);
    ASSERT_TRUE(glob) << c.pattern << ": " << error;
    EXPECT_EQ(glob->Matches(c.path), c.matches) << c.pattern << " on " << c.path;
  }
}

// In "[]" the bracket after the opening one counts as a member of the set, so the set is never
// closed. The second pattern ends in a lone backslash with nothing to escape. The error has to
// quote the pattern, so that the operator can tell which of several is meant.
TEST(PathGlobTest, RefusesMalformedPatterns) {
  for (const char* pattern : {"[abc", "abc\\", "[!", "[]"}) {
    std::string error;
    EXPECT_FALSE(PathGlob::Compile(pattern, &error)) << pattern;
    EXPECT_NE(error.find(pattern), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// Names, escaping, timestamps, cache

TEST(NameTest, RefusesNamesTheLauncherCannotAddress) {
  struct Case {
    std::string relative;
    const char* problem;  // nullptr: accepted
  };
  // The rules apply to each folder name as well as to the file name. Device names are caught in
  // any letter case and with an extension, as in "Com3/a.txt", while "console.txt" merely starts
  // like one. The ".oak~" mark counts at the start of a name, so "system/x.oak~1" passes. The last
  // two rows pin the length limit from both sides: kConversionBufferUnits - 3 letters pass, one
  // more does not.
  const Case cases[] = {
      {"system/sub folder/Ünïcødé €.ini", nullptr},
      {"a&b'c.txt", nullptr},  // XML escaping handles these
      {"a\"d<e>.txt", "Windows cannot hold"},
      {"maps/NUL.txt", "Windows cannot hold"},
      {"Com3/a.txt", "Windows cannot hold"},
      {"readme.", "Windows cannot hold"},
      {"folder /a.txt", "Windows cannot hold"},
      {"system/.oak~0badf00d", "temporary file"},
      {".OAK~12345678/a.txt", "temporary file"},
      {"system/x.oak~1", nullptr},
      {"console.txt", nullptr},
      {"a\\b", "backslash"},
      {"list;of", "\";\""},
      {"c:drive", "\":\""},
      {"tab\there", "control"},
      {std::string("nul") + '\x7f', "control"},
      {"line\nbreak", "control"},
      {"bad\xff\xfe", "UTF-8"},
      {std::string(kConversionBufferUnits - 2, 'a'), "too long"},
      {std::string(kConversionBufferUnits - 3, 'a'), nullptr},
  };
  for (const Case& c : cases) {
    std::string problem = NameProblem(c.relative);
    if (!c.problem)
      EXPECT_EQ(problem, "") << c.relative;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.relative << ": " << problem;
  }
  // The launcher's own name is held to stricter rules than a client file's: "&" is fine in
  // "a&b'c.txt" above but refused here, because the name also ends up in the self-update script.
  // An empty name is refused too.
  EXPECT_EQ(SelfNameProblem("oakhelm.exe"), "");
  for (const char* name : {"", "a&b", "a%b", "a^b", "a|b", "a<b", "a>b", "a\"b", "a:b", "a;b"})
    EXPECT_NE(SelfNameProblem(name), "") << name;
}

TEST(ManifestWriterTest, EscapesAttributeValues) {
  // The input is taken as raw text, so "&amp;" is escaped once more and reads back as the same
  // five characters. The first line would also catch an "&" replaced after the others, which would
  // turn "&lt;" into "&amp;lt;".
  EXPECT_EQ(XmlAttributeEscape("a&b<c>d\"e'f é"), "a&amp;b&lt;c&gt;d&quot;e&apos;f é");
  EXPECT_EQ(XmlAttributeEscape("&amp;"), "&amp;amp;");
}

TEST(ManifestWriterTest, NextTimestampAlwaysGrows) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::optional<int64_t> previous;
    int64_t now;
    std::optional<int64_t> next;
  };
  // The result is the clock's time or the previous timestamp plus one, whichever is larger: 5000
  // at time 1000 gives 5001, and -1 at 1000 gives 1000. When the previous value is already the
  // largest 64-bit number, adding one would overflow, so there is no result.
  const Case cases[] = {
      {std::nullopt, 1000, 1000}, {500, 1000, 1000}, {1000, 1000, 1001},
      {5000, 1000, 5001},         {-1, 1000, 1000},  {kMax - 1, 1000, kMax},
      {kMax, 1000, std::nullopt},
  };
  // In the failure text, -999 stands for a case without a previous timestamp.
  for (const Case& c : cases)
    EXPECT_EQ(NextTimestamp(c.previous, c.now), c.next)
        << (c.previous ? *c.previous : -999) << " at " << c.now;
}

TEST(PublishCacheTest, KeepsGoodLinesAndDropsHostileOnes) {
  TempFolder folder;
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
  // After the header a line holds the source size, modification time, MD5, compressed size and
  // path, separated by tabs, so a path may contain spaces. One line is good; the six dropped ones
  // have a path that climbs out, an absolute path, an empty folder name, a bad digest, a time that
  // is no number, and missing fields.
  WriteBytes(folder / "cache",
             "oakhelm-publish-cache 1\n"
             "3\t77\t" +
                 md5 +
                 "\t38\tmy dir/a b.txt\n"
                 "3\t77\t" +
                 md5 +
                 "\t38\t../outside\n"
                 "3\t77\t" +
                 md5 +
                 "\t38\t/etc/passwd\n"
                 "3\t77\t" +
                 md5 +
                 "\t38\ta//b\n"
                 "3\t77\tnot-a-digest\t38\tc\n"
                 "3\tx\t" +
                 md5 +
                 "\t38\td\n"
                 "3\t77\t" +
                 md5 + "\n");
  size_t skipped = 0;
  PublishCache cache = ReadPublishCache(folder / "cache", &skipped);
  EXPECT_EQ(skipped, 6u);
  ASSERT_EQ(cache.size(), 1u);
  const CacheEntry& entry = cache.at("my dir/a b.txt");
  EXPECT_EQ(entry.sourceSize, 3);
  EXPECT_EQ(entry.mtimeNs, 77);
  EXPECT_EQ(DigestHex(entry.md5), md5);
  EXPECT_EQ(entry.compressedSize, 38);

  // What is written reads back the same.
  WriteBytes(folder / "again", FormatPublishCache(cache));
  PublishCache again = ReadPublishCache(folder / "again", &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(DigestHex(again.at("my dir/a b.txt").md5), md5);

  // A file with another first line is dropped whole and counts as one skipped line, even though
  // the line after it would be valid. A missing file is an ordinary empty cache with nothing
  // skipped. The count is set afresh by each read and does not add up.
  WriteBytes(folder / "other", "some other format\n3\t77\t" + md5 + "\t38\ta\n");
  EXPECT_TRUE(ReadPublishCache(folder / "other", &skipped).empty());
  EXPECT_EQ(skipped, 1u);
  EXPECT_TRUE(ReadPublishCache(folder / "missing", &skipped).empty());
  EXPECT_EQ(skipped, 0u);
}

// ---------------------------------------------------------------------------------------------
// Publications of a real folder

// The client of the tests: nested folders, a space and non-ASCII letters in names, characters
// that XML escapes, an empty file and one of a few MiB.
const std::map<std::string, std::string>& ClientFiles() {
  // Seven files, and several tests depend on that number: the program reports 7 without a
  // launcher, and three files lie below "system". The map keeps the paths in byte order, which for
  // these names is also the order of the manifest's entries.
  static const std::map<std::string, std::string> files = {
      {"abc.txt", "abc"},
      {"empty.dat", ""},
      {"l2.ini", "[Options]\nLanguage=1\n"},
      {"system/core.dll", std::string(5000, 'x') + "core"},
      {"system/sub folder/Ünïcødé €.ini", "é=1\n"},
      {"system/a&b'c.txt", "escaped"},
      {"maps/data.bin", BigContent(3 * 1024 * 1024 + 12345)},
  };
  return files;
}

// Sets up one temporary root per test, with the client in "client", the launcher in "build" and
// publications in "server". The server folder is not created here; the first successful
// publication makes it. The helpers look at the live publication through the link, so the same
// call can reach another file after the next run.
class PublishTest : public ::testing::Test {
 protected:
  // Everything is backdated after it is written, the launcher included. Otherwise the first run
  // would not trust the fresh times, and a second run would compress again where tests expect
  // reuse.
  void SetUp() override {
    for (const auto& [relative, bytes] : ClientFiles()) WriteBytes(Client() / relative, bytes);
    WriteBytes(launcher_, StampedLauncher("#!/bin/sh\necho launcher v1\n"));
    Backdate(Client());
    Backdate(launcher_);
  }

  fs::path Client() const { return root_ / "client"; }
  fs::path Server() const { return root_ / "server"; }
  // The live publication, as the web server reaches it.
  fs::path Live() const { return Server() / kLiveLinkName; }
  // The suffix is added to the whole name and replaces no extension: "system/core.dll" becomes
  // "current/system/core.dll.bz2".
  fs::path Stream(const std::string& relative) const { return Live() / (relative + ".bz2"); }

  PublishOptions Options() const {
    PublishOptions options;
    options.client = Client();
    options.out = Server();
    options.critical = {"system/**"};
    options.once = {"**/*.ini"};
    options.self = launcher_;
    options.jobs = 3;
    return options;
  }

  // Publishes and expects success.
  PublishReport Run(const PublishOptions& options) {
    std::ostringstream err;
    PublishReport report;
    EXPECT_TRUE(Publish(options, &report, err)) << err.str();
    return report;
  }

  // Publishes and expects a refusal that names the problem; the live publication must then be
  // the same.
  void ExpectRefused(const PublishOptions& options, const std::string& message) {
    // The state is taken before the call and compared after it, so this works with or without a
    // live publication. A test that wants to show that an existing publication survives has to
    // publish one first.
    std::string manifestBefore = ReadBytes(Live() / "files.xml");
    std::string liveBefore = LiveName();
    std::ostringstream err;
    PublishReport report;
    EXPECT_FALSE(Publish(options, &report, err));
    EXPECT_NE(err.str().find(message), std::string::npos) << err.str();
    EXPECT_EQ(ReadBytes(Live() / "files.xml"), manifestBefore);
    EXPECT_EQ(LiveName(), liveBefore);
  }

  // The folder name "current" names; empty when there is none.
  std::string LiveName() const {
    // Returns the text of the link without resolving it. The link is relative, so this is the bare
    // name of the publication folder, ready to compare with PublishReport::publication. The error
    // code keeps a missing link from throwing.
    std::error_code failure;
    return fs::read_symlink(Live(), failure).string();
  }

  // The document element of files.xml as it is now. Each call reads the file into a document of
  // its own, which lives as long as the test, so nodes of earlier calls stay valid.
  pugi::xml_node Manifest() {
    documents_.push_back(std::make_unique<pugi::xml_document>());
    pugi::xml_parse_result parsed =
        documents_.back()->load_file((Live() / "files.xml").c_str(), pugi::parse_default);
    EXPECT_TRUE(parsed) << parsed.description();
    return documents_.back()->document_element();
  }

  // The file entries of the manifest by path.
  std::map<std::string, pugi::xml_node> Entries() {
    // Keys are the manifest's paths, with "\" between folders, unlike the keys of ClientFiles. The
    // header is skipped by position and a self element by name, so the launcher is not among the
    // entries. Two entries with one path would collapse into one.
    std::map<std::string, pugi::xml_node> entries;
    pugi::xml_node node = Manifest().first_child().next_sibling();
    if (std::string_view(node.name()) == "self") node = node.next_sibling();
    for (; node; node = node.next_sibling()) entries[node.attribute("path").value()] = node;
    return entries;
  }

  int64_t Timestamp() {
    return ParseTimestamp(Manifest().first_child().attribute("timestamp").value());
  }

  // Covers the whole client and the launcher, so it suits tests that publish with options.self and
  // have removed no client file; a missing stream fails the test in IdentityOf.
  std::map<std::string, Identity> StreamIdentities() {
    std::map<std::string, Identity> identities;
    for (const auto& [relative, bytes] : ClientFiles())
      identities[relative] = IdentityOf(Stream(relative));
    identities["launcher"] = IdentityOf(Stream("launcher"));
    return identities;
  }

  TempFolder root_;
  // Initialized from root_, so it has to stay declared after it.
  const fs::path launcher_ = root_ / "build" / "launcher";
  // Nodes are handles into their document. Holding the documents by pointer keeps them in place
  // when the vector grows, so nodes handed out earlier stay usable.
  std::vector<std::unique_ptr<pugi::xml_document>> documents_;
};

TEST_F(PublishTest, WritesStreamsAndManifestTheLauncherReads) {
  PublishReport report = Run(Options());
  // The launcher counts as a file too, hence one more than the client holds.
  EXPECT_EQ(report.files, ClientFiles().size() + 1);
  EXPECT_EQ(report.compressed, report.files);
  EXPECT_EQ(report.reused, 0u);

  // Every stream is a bzip2 stream at block size 9 that decompresses to the file.
  for (const auto& [relative, bytes] : ClientFiles()) {
    std::string packed = ReadBytes(Stream(relative));
    EXPECT_EQ(packed.substr(0, 4), "BZh9") << relative;
    std::optional<std::string> plain = Bunzip(packed);
    ASSERT_TRUE(plain) << relative;
    // Compared inside EXPECT_TRUE so that a mismatch in the file of several MiB does not print
    // both contents.
    EXPECT_TRUE(*plain == bytes) << relative;
  }
  EXPECT_EQ(Bunzip(ReadBytes(Stream("launcher"))), ReadBytes(launcher_));

  pugi::xml_node files = Manifest();
  pugi::xml_node header = files.first_child();
  EXPECT_EQ(std::string_view(header.name()), "header");
  EXPECT_EQ(Timestamp(), report.timestamp);
  // With no previous manifest the timestamp is the clock's time. The minute of slack allows for
  // the time that passed since the publisher read the clock.
  EXPECT_GE(report.timestamp, std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                      .count() -
                                  60);

  pugi::xml_node self = header.next_sibling();
  EXPECT_EQ(std::string_view(self.name()), "self");
  EXPECT_STREQ(self.attribute("path").value(), "launcher");
  EXPECT_EQ(self.attribute("hash").value(), Md5Hex(ReadBytes(launcher_)));
  EXPECT_EQ(self.attribute("size").as_llong(),
            static_cast<long long>(fs::file_size(Stream("launcher"))));
  // The default of -1 makes a missing attribute differ from a real zero. In the loop below this
  // matters for "empty.dat", whose decompressed size is 0.
  EXPECT_EQ(self.attribute("unpacked").as_llong(-1),
            static_cast<long long>(ReadBytes(launcher_).size()));

  // One entry per file, sorted, with "\" between folders.
  struct Expected {
    const char* path;
    const char* relative;
    const char* element;
    bool once;
  };
  const Expected expected[] = {
      {"abc.txt", "abc.txt", "file", false},
      {"empty.dat", "empty.dat", "file", false},
      {"l2.ini", "l2.ini", "file", true},
      {"maps\\data.bin", "maps/data.bin", "file", false},
      {"system\\a&b'c.txt", "system/a&b'c.txt", "critical", false},
      {"system\\core.dll", "system/core.dll", "critical", false},
      {"system\\sub folder\\Ünïcødé €.ini", "system/sub folder/Ünïcødé €.ini", "critical", true},
  };
  pugi::xml_node node = self.next_sibling();
  for (const Expected& e : expected) {
    ASSERT_TRUE(node) << e.path;
    EXPECT_STREQ(node.name(), e.element) << e.path;
    EXPECT_STREQ(node.attribute("path").value(), e.path);
    EXPECT_EQ(node.attribute("hash").value(), Md5Hex(ClientFiles().at(e.relative))) << e.path;
    EXPECT_EQ(node.attribute("size").as_llong(),
              static_cast<long long>(fs::file_size(Stream(e.relative))))
        << e.path;
    // The decompressed size, which launchers stop a stream's output at.
    EXPECT_EQ(node.attribute("unpacked").as_llong(-1),
              static_cast<long long>(ClientFiles().at(e.relative).size()))
        << e.path;
    EXPECT_EQ(!node.attribute("once").empty(), e.once) << e.path;
    node = node.next_sibling();
  }
  EXPECT_FALSE(node);
  // Known MD5 test vectors.
  std::map<std::string, pugi::xml_node> entries = Entries();
  EXPECT_STREQ(entries["abc.txt"].attribute("hash").value(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(entries["empty.dat"].attribute("hash").value(), "d41d8cd98f00b204e9800998ecf8427e");

  // The engine's own reader takes every entry, without a box.
  test::MessageBoxRecorder boxes;
  ManifestReader reader(ReadBytes(Live() / "files.xml"));
  EXPECT_EQ(reader.Timestamp(), report.timestamp);
  ASSERT_TRUE(reader.Self());
  EXPECT_EQ(reader.Self()->path, "launcher");
  ManifestEntries readBack = reader.Entries();
  EXPECT_TRUE(readBack.rejections.empty());
  const std::vector<File>& read = readBack.files;
  // Has to stop the test on a mismatch, because the lines after it index the list. Entry 6 is the
  // last of the seven and the one that is both critical and once.
  ASSERT_EQ(read.size(), ClientFiles().size());
  EXPECT_EQ(read[6].path, u"system\\sub folder\\Ünïcødé €.ini");
  EXPECT_TRUE(read[6].critical);
  EXPECT_TRUE(read[6].once);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// Publishes the same client twice, then with other patterns. The counters tell what the publisher
// claims to have reused, and the inode and time of each stream show that it really did.
TEST_F(PublishTest, PublishingAgainReusesEveryStreamAndRaisesTheTimestamp) {
  PublishReport first = Run(Options());
  std::map<std::string, Identity> before = StreamIdentities();
  std::string manifestBefore = ReadBytes(Live() / "files.xml");

  PublishReport second = Run(Options());
  EXPECT_GT(second.timestamp, first.timestamp);  // also within the same second
  EXPECT_GT(Timestamp(), first.timestamp);
  EXPECT_EQ(second.reused, second.files);
  EXPECT_EQ(second.compressed, 0u);
  // The byte totals describe the whole publication, reused streams included, so they do not fall
  // to zero when nothing is compressed.
  EXPECT_EQ(second.bytesIn, first.bytesIn);
  EXPECT_EQ(second.bytesOut, first.bytesOut);
  EXPECT_EQ(StreamIdentities(), before);  // no stream rewritten
  // Only the header changed.
  std::string manifestAfter = ReadBytes(Live() / "files.xml");
  // The timestamp sits in the header, before "<self", so cutting there compares everything except
  // the part that must differ. The launcher has to be published in both runs for the mark to be
  // found.
  EXPECT_EQ(manifestAfter.substr(manifestAfter.find("<self")),
            manifestBefore.substr(manifestBefore.find("<self")));

  // Other patterns change the manifest but reuse every stream.
  PublishOptions options = Options();
  options.critical = {"abc.txt"};
  options.once.clear();
  PublishReport third = Run(options);
  EXPECT_EQ(third.reused, third.files);
  EXPECT_STREQ(Entries()["abc.txt"].name(), "critical");
  EXPECT_STREQ(Entries()["system\\core.dll"].name(), "file");
  EXPECT_TRUE(Entries()["l2.ini"].attribute("once").empty());
}

TEST_F(PublishTest, RecompressesOnlyWhatChanged) {
  Run(Options());
  std::map<std::string, Identity> before = StreamIdentities();

  // Same size, new content: only the modification time tells.
  WriteBytes(Client() / "abc.txt", "xyz");
  // The time is an hour before this moment, not before SetUp, so it differs from the cached one
  // while being old enough to be trusted. "xyz" is as long as "abc", so the size gives no hint.
  Backdate(Client() / "abc.txt");
  // A stream that went missing or was cut short is made again.
  fs::remove(Stream("l2.ini"));
  // The cache keeps the compressed size of each stream, so a stream of 10 bytes no longer fits its
  // entry although the source file is unchanged.
  fs::resize_file(Stream("system/core.dll"), 10);

  PublishReport report = Run(Options());
  // The three are "abc.txt" with new content, the removed stream of "l2.ini" and the shortened one
  // of "system/core.dll". The identities then show that the other streams were not touched.
  EXPECT_EQ(report.compressed, 3u);
  EXPECT_EQ(report.reused, report.files - 3);
  std::map<std::string, Identity> after = StreamIdentities();
  for (const auto& [relative, identity] : before) {
    bool changed = relative == "abc.txt" || relative == "l2.ini" || relative == "system/core.dll";
    EXPECT_EQ(after[relative] == identity, !changed) << relative;
  }
  EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "xyz");
  EXPECT_EQ(Entries()["abc.txt"].attribute("hash").value(), Md5Hex("xyz"));
  EXPECT_EQ(Bunzip(ReadBytes(Stream("system/core.dll"))), ClientFiles().at("system/core.dll"));

  // A new launcher changes the self entry.
  WriteBytes(launcher_, StampedLauncher("#!/bin/sh\necho launcher v2\n"));
  Backdate(launcher_);
  report = Run(Options());
  EXPECT_EQ(report.compressed, 1u);
  EXPECT_EQ(Manifest().first_child().next_sibling().attribute("hash").value(),
            Md5Hex(ReadBytes(launcher_)));
}

TEST_F(PublishTest, AFileJustWrittenIsCompressedAgainNextTime) {
  Run(Options());
  // Modified now: a change within the same timestamp tick could go unseen, so it is not trusted.
  WriteBytes(Client() / "fresh.txt", "fresh");
  PublishReport first = Run(Options());
  EXPECT_EQ(first.compressed, 1u);
  PublishReport second = Run(Options());
  EXPECT_EQ(second.compressed, 1u);
  Backdate(Client() / "fresh.txt");
  // Backdating changes the recorded time, so this run still compresses the file once more. It also
  // stores a time old enough to trust, and so the following run is the first to reuse the stream.
  Run(Options());
  PublishReport settled = Run(Options());
  EXPECT_EQ(settled.compressed, 0u);
}

TEST_F(PublishTest, RemovesOnlyTheStreamsOfFilesThatLeftTheClient) {
  Run(Options());
  // Files of the server folder that the publisher did not write stay.
  WriteBytes(Live() / "download.php", "<?php");
  // The name ends in .bz2 like a published stream, but no client file stands behind it. It must
  // survive, so removal cannot go by the extension.
  WriteBytes(Live() / "old/stray.bz2", "not ours");

  fs::remove(Client() / "system/sub folder/Ünïcødé €.ini");
  fs::remove(Client() / "abc.txt");
  PublishOptions options = Options();
  options.self.reset();
  PublishReport report = Run(options);
  // Two client files and the launcher, which is no longer given. The launcher's stream is removed
  // like any other once nothing names it.
  EXPECT_EQ(report.removed, 3u);
  EXPECT_FALSE(fs::exists(Stream("abc.txt")));
  EXPECT_FALSE(fs::exists(Stream("launcher")));
  EXPECT_FALSE(fs::exists(Live() / "system/sub folder"));  // nothing left in it
  EXPECT_TRUE(fs::exists(Stream("system/core.dll")));
  EXPECT_EQ(ReadBytes(Live() / "download.php"), "<?php");
  EXPECT_EQ(ReadBytes(Live() / "old/stray.bz2"), "not ours");
  std::map<std::string, pugi::xml_node> entries = Entries();
  // Two fewer, not three: the launcher was the self element and never one of these entries.
  EXPECT_EQ(entries.size(), ClientFiles().size() - 2);
  EXPECT_EQ(entries.count("abc.txt"), 0u);
  EXPECT_NE(std::string_view(Manifest().first_child().next_sibling().name()), "self");

  // A file that comes back is published again.
  WriteBytes(Client() / "abc.txt", "abc");
  Backdate(Client() / "abc.txt");
  report = Run(options);
  EXPECT_EQ(report.compressed, 1u);
  EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "abc");
}

TEST_F(PublishTest, TimestampFollowsThePreviousManifest) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  struct Case {
    std::string manifest;
    int64_t atLeast, atMost;
    const char* warning;
  };
  char future[32];
  // Timestamps in the manifest are hexadecimal, so the future value is printed with %llX. It lies
  // 100000 seconds ahead, and the next one must be exactly one more, now + 100001.
  std::snprintf(future, sizeof future, "%llX", static_cast<unsigned long long>(now + 100000));
  // "1F" is 31, long past, so the clock wins. A timestamp that cannot be parsed, or a file that is
  // not XML, costs a warning and the publication starts from the clock again. The 600 seconds
  // leave room for a slow run.
  const Case cases[] = {
      // A clock that went back does not make the manifest older.
      {std::string("<files><header timestamp=\"") + future + "\"/></files>", now + 100001,
       now + 100001, nullptr},
      {"<files><header timestamp=\"1F\"/></files>", now, now + 600, nullptr},
      {"<files><header timestamp=\"zz\"/></files>", now, now + 600, "timestamp"},
      {"not xml at all <", now, now + 600, "XML"},
  };
  Run(Options());
  for (const Case& c : cases) {
    WriteBytes(Live() / "files.xml", c.manifest);
    std::ostringstream err;
    PublishReport report;
    ASSERT_TRUE(Publish(Options(), &report, err)) << err.str();
    EXPECT_GE(report.timestamp, c.atLeast) << c.manifest;
    EXPECT_LE(report.timestamp, c.atMost) << c.manifest;
    EXPECT_EQ(Timestamp(), report.timestamp);
    EXPECT_EQ(err.str().find("warning") != std::string::npos, c.warning != nullptr) << err.str();
    if (c.warning) {
      EXPECT_NE(err.str().find(c.warning), std::string::npos) << err.str();
    }
  }
  // This is the largest signed 64-bit value, so no later timestamp exists. The publisher refuses
  // here, since launchers could not tell the new list from the old one.
  WriteBytes(Live() / "files.xml", "<files><header timestamp=\"7fffffffffffffff\"/></files>");
  ExpectRefused(Options(), "largest timestamp");
}

TEST_F(PublishTest, RefusesNamesTheLauncherCannotAddress) {
  Run(Options());
  struct Case {
    const char* name;
    const char* message;
    const char* exclude;  // leaves the file out, which makes the same name no problem
    const char* created;  // what to remove afterwards
  };
  // Each name is tried twice: the file makes the publication fail, and with the exclude pattern
  // the same client passes with the usual number of files. In the last row the trouble is a client
  // folder called "files.xml", which would collide with the manifest, so the whole folder is
  // removed afterwards.
  const Case cases[] = {
      {"system/back\\slash.txt", "backslash", "system/back*", "system/back\\slash.txt"},
      {"semi;colon.txt", "\";\"", "semi*", "semi;colon.txt"},
      {"drive:name", "\":\"", "drive*", "drive:name"},
      {"control\x01.txt", "control character", "control*", "control\x01.txt"},
      {"bad\xff.txt", "UTF-8", "bad*", "bad\xff.txt"},
      {"maps/con.txt", "Windows cannot hold", "maps/con*", "maps/con.txt"},
      {"system/.oak~0badf00d", "temporary file", "system/.oak~*", "system/.oak~0badf00d"},
      {"files.xml/inner.txt", "named like a file the publisher writes", "files.xml/**",
       "files.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Client() / c.name, "x");
    ExpectRefused(Options(), c.message);
    PublishOptions options = Options();
    options.exclude = {c.exclude};
    std::ostringstream err;
    PublishReport report;
    EXPECT_TRUE(Publish(options, &report, err)) << err.str();
    EXPECT_EQ(report.files, ClientFiles().size() + 1);
    fs::remove_all(Client() / c.created);
  }
}

TEST_F(PublishTest, RefusesUnusableSettings) {
  // Gives ExpectRefused a live publication to compare, so each case also shows that a refusal
  // leaves it alone.
  Run(Options());
  struct Case {
    const char* what;
    std::function<void(PublishOptions&)> change;
    const char* message;
  };
  // Each change is applied to fresh options, so the cases do not add up. Folders are compared by
  // where they lead, not by spelling: "client/./" is still the client, and "server/current/system"
  // reaches into the server folder through the link.
  const std::vector<Case> cases = {
      {"missing client", [&](PublishOptions& o) { o.client = root_ / "nothing"; },
       "does not exist"},
      {"client is a file", [&](PublishOptions& o) { o.client = launcher_; }, "not a folder"},
      {"server inside client", [&](PublishOptions& o) { o.out = Client() / "www"; },
       "inside each other"},
      {"server is client", [&](PublishOptions& o) { o.out = Client() / "." / ""; },
       "inside each other"},
      {"client inside server", [&](PublishOptions& o) { o.client = Live() / "system"; },
       "inside each other"},
      {"bad pattern", [](PublishOptions& o) { o.critical = {"system/[abc"}; }, "--critical"},
      {"missing launcher", [&](PublishOptions& o) { o.self = root_ / "nothing"; }, "--self"},
      {"launcher named for the script",
       [&](PublishOptions& o) {
         WriteBytes(root_ / "a&b.exe", "x");
         o.self = root_ / "a&b.exe";
       },
       "self-update script"},
      {"launcher inside a client folder",
       [&](PublishOptions& o) { o.self = Client() / "system/core.dll"; }, "lies in a folder"},
      {"launcher name taken by a client file",
       [&](PublishOptions& o) {
         WriteBytes(root_ / "l2.ini", "x");
         o.self = root_ / "l2.ini";
       },
       "besides the launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PublishOptions options = Options();
    c.change(options);
    ExpectRefused(options, c.message);
  }
  // The refusal came before anything was written: the server folder asked for inside the client
  // was not even created.
  EXPECT_FALSE(fs::exists(Client() / "www"));
}

TEST_F(PublishTest, LauncherInTheClientFolderIsOnlyTheSelfEntry) {
  // The launcher lies among the client's files here, at the top. It must appear once, as the self
  // element, or launchers would see the same path listed twice.
  WriteBytes(Client() / "oakhelm", StampedLauncher("launcher in place"));
  Backdate(Client() / "oakhelm");
  PublishOptions options = Options();
  options.self = Client() / "oakhelm";
  Run(options);
  EXPECT_STREQ(Manifest().first_child().next_sibling().attribute("path").value(), "oakhelm");
  EXPECT_EQ(Entries().count("oakhelm"), 0u);
  EXPECT_EQ(Bunzip(ReadBytes(Stream("oakhelm"))), ReadBytes(Client() / "oakhelm"));
}

TEST_F(PublishTest, FollowsNoLinkOutOfTheClient) {
  WriteBytes(root_ / "outside.txt", "secret");
  fs::create_symlink(root_ / "outside.txt", Client() / "out-link");
  fs::create_symlink("abc.txt", Client() / "in-link");
  fs::create_directory_symlink("system", Client() / "folder-link");
  fs::create_symlink("nowhere", Client() / "dangling");
  // Opening a pipe for reading waits until someone writes to it, so a publisher that tried to read
  // this one would hang.
  ASSERT_EQ(::mkfifo((Client() / "pipe").c_str(), 0600), 0);

  std::ostringstream err;
  PublishReport report;
  ASSERT_TRUE(Publish(Options(), &report, err)) << err.str();
  std::map<std::string, pugi::xml_node> entries = Entries();
  // A link to a file inside the client is published with its target's content. The other four are
  // left out with a message each, even "folder-link", whose target is inside: following it would
  // list the files of "system" a second time.
  EXPECT_EQ(entries.count("in-link"), 1u);
  EXPECT_EQ(Bunzip(ReadBytes(Stream("in-link"))), "abc");
  for (const char* name : {"out-link", "folder-link", "dangling", "pipe"}) {
    EXPECT_EQ(entries.count(name), 0u) << name;
    EXPECT_NE(err.str().find(std::string(name) + ": left out"), std::string::npos) << err.str();
  }
  for (const auto& [path, node] : entries)
    EXPECT_EQ(path.find("folder-link"), std::string::npos) << path;
}

TEST_F(PublishTest, AFailedStreamLeavesTheLivePublicationAsItWas) {
  Run(Options());
  std::string manifestBefore = ReadBytes(Live() / "files.xml");
  std::string liveBefore = LiveName();
  WriteBytes(Client() / "abc.txt", "changed");
  Backdate(Client() / "abc.txt");
  // Bigger than abc.txt, so that one worker makes it first.
  WriteBytes(Client() / "new/file.txt", "a new file, made before the failure");
  Backdate(Client() / "new/file.txt");

  // The changed file vanishes once the publication has begun, as when the operator replaces the
  // client meanwhile: its stream cannot be made.
  PublishOptions options = Options();
  options.jobs = 1;
  // The stage callback makes the moment exact: the client was already scanned when the file
  // disappears, so the failure hits the making of the stream and not the listing. With a single
  // job, "new/file.txt" is finished by then.
  options.onStage = [&](PublishStage stage) {
    if (stage == PublishStage::kBuildStarted) fs::rename(Client() / "abc.txt", root_ / "aside");
  };
  ExpectRefused(options, "abc.txt");
  EXPECT_EQ(ReadBytes(Live() / "files.xml"), manifestBefore);
  EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "abc");
  EXPECT_FALSE(fs::exists(Stream("new/file.txt")));

  // Once the file is back, everything made before the failure is reused, and nothing of the
  // failed run stays behind.
  fs::rename(root_ / "aside", Client() / "abc.txt");
  PublishReport report = Run(Options());
  EXPECT_EQ(report.compressed, 1u);
  // The unchanged six client files, the launcher and "new/file.txt" make eight, one more than the
  // client of the tests holds. The new file is reused although its first run failed, so finished
  // streams outlive a failed publication.
  EXPECT_EQ(report.reused, ClientFiles().size() + 1);
  EXPECT_NE(LiveName(), liveBefore);
  EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "changed");
  EXPECT_EQ(Bunzip(ReadBytes(Stream("new/file.txt"))), "a new file, made before the failure");
  for (const fs::directory_entry& entry : fs::directory_iterator(Server()))
    EXPECT_EQ(entry.path().filename().string().rfind(kBuildPrefix, 0), std::string::npos)
        << entry.path();
}

TEST_F(PublishTest, ManyWorkersPublishWhatOneWorkerPublishes) {
  // Sizes run from 0 for f0 to 38883 for f39, so the workers finish in varying order and an empty
  // file is among the work.
  for (int i = 0; i < 40; ++i)
    WriteBytes(Client() / ("many/f" + std::to_string(i)), std::string(i * 997, char('a' + i % 26)));
  Backdate(Client());
  PublishOptions one = Options();
  one.jobs = 1;
  Run(one);
  std::string manifestOne = ReadBytes(Live() / "files.xml");

  PublishOptions many = Options();
  // A separate server folder keeps the second run from reusing the first one's streams, so both
  // really compress everything.
  many.out = root_ / "server-many";
  many.jobs = 8;
  Run(many);
  std::string manifestMany = ReadBytes(many.out / kLiveLinkName / "files.xml");
  EXPECT_EQ(manifestMany.substr(manifestMany.find("<self")),
            manifestOne.substr(manifestOne.find("<self")));
  // The link is resolved once, so the entries' paths start with this folder and the relative part
  // can be looked up in the other tree.
  const fs::path oneTree = fs::canonical(Live());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(oneTree))
    if (entry.path().extension() == ".bz2") {
      EXPECT_EQ(ReadBytes(entry.path()),
                ReadBytes(many.out / kLiveLinkName / entry.path().lexically_relative(oneTree)))
          << entry.path();
    }
}

// ---------------------------------------------------------------------------------------------
// Publications side by side

TEST_F(PublishTest, EachPublicationIsAWholeTreeBehindOneLink) {
  PublishReport first = Run(Options());
  const std::string firstName = LiveName();
  EXPECT_EQ(firstName, first.publication);
  // rfind with position 0 tries the start of the string and no other place, so a result of 0 means
  // that the name begins with the prefix.
  EXPECT_EQ(firstName.rfind(kPublicationPrefix, 0), 0u) << firstName;
  EXPECT_TRUE(fs::is_symlink(Live()));
  const std::string firstManifest = ReadBytes(Live() / "files.xml");

  WriteBytes(Client() / "abc.txt", "xyz");
  Backdate(Client() / "abc.txt");
  fs::remove(Client() / "empty.dat");
  PublishReport second = Run(Options());
  const std::string secondName = LiveName();
  EXPECT_NE(secondName, firstName);
  EXPECT_EQ(secondName, second.publication);
  EXPECT_EQ(second.removed, 1u);

  // The previous publication is still whole, as it was served.
  const fs::path previous = Server() / firstName;
  EXPECT_EQ(ReadBytes(previous / "files.xml"), firstManifest);
  EXPECT_EQ(Bunzip(ReadBytes(previous / "abc.txt.bz2")), "abc");
  EXPECT_TRUE(fs::exists(previous / "empty.dat.bz2"));
  // The live one holds only what its manifest names, and unchanged streams are the same files.
  EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "xyz");
  EXPECT_FALSE(fs::exists(Stream("empty.dat")));
  // Equal inodes mean that the two publications share one file on disk, so an unchanged stream
  // costs no further space. Whatever rewrites such a stream in place changes it in the older
  // publication too.
  EXPECT_EQ(IdentityOf(Stream("maps/data.bin")), IdentityOf(previous / "maps/data.bin.bz2"));
  EXPECT_FALSE(IdentityOf(Stream("abc.txt")) == IdentityOf(previous / "abc.txt.bz2"));
  std::set<std::string> served;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Live()))
    if (!entry.is_directory()) served.insert(entry.path().lexically_relative(Live()).string());
  std::set<std::string> expected = {"files.xml", "launcher.bz2"};
  for (const auto& [relative, bytes] : ClientFiles())
    if (relative != "empty.dat") expected.insert(relative + ".bz2");
  // Comparing the whole set catches leftovers as well as missing files: neither the removed file's
  // stream nor the cache may turn up in the served tree.
  EXPECT_EQ(served, expected);

  // Beside the publications: the link, and each publication's cache, which is never served.
  std::set<std::string> top;
  for (const fs::directory_entry& entry : fs::directory_iterator(Server()))
    top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{kLiveLinkName, firstName, firstName + kCacheSuffix,
                                        secondName, secondName + kCacheSuffix}));
}

TEST_F(PublishTest, KeepsPreviousPublicationsByCountAndAge) {
  struct Case {
    const char* label;
    size_t keep;
    int64_t keepForSeconds;
    bool replacedLongAgo;  // every cache written two hours back after each publication
    size_t previousLeft;   // after four publications
  };
  // A previous publication stays if either rule holds: it is among the newest "keep", or it was
  // replaced within "keepFor". In the fifth row the count keeps none and the age keeps just the
  // one that the last run replaced; in the sixth the count keeps two although their time has
  // passed.
  const Case cases[] = {
      {"the newest one", 1, 0, false, 1},
      {"none", 0, 0, false, 0},
      {"the two newest", 2, 0, false, 2},
      {"all replaced within the hour", 0, 3600, false, 3},
      {"only the one replaced just now", 0, 3600, true, 1},
      {"the two newest, whatever their age", 2, 3600, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case from an empty server, so publications of the case before are not counted.
    fs::remove_all(Server());
    PublishOptions options = Options();
    options.keep = c.keep;
    options.keepFor = std::chrono::seconds(c.keepForSeconds);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
      Run(options);
      names.push_back(LiveName());
      if (c.replacedLongAgo)
        for (const fs::directory_entry& entry : fs::directory_iterator(Server()))
          if (entry.path().extension() == kCacheSuffix)
            fs::last_write_time(entry.path(),
                                fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    std::vector<std::string> left;
    for (const std::string& name : names)
      if (name != LiveName() && fs::exists(Server() / name)) left.push_back(name);
    ASSERT_EQ(left.size(), c.previousLeft);
    // The newest ones stay, each with its cache.
    for (size_t i = 0; i < left.size(); ++i) {
      // The last name is the live publication, so the kept ones are those just before it. With
      // four names and two left, they are names[1] and names[2].
      EXPECT_EQ(left[i], names[names.size() - 1 - left.size() + i]);
      EXPECT_TRUE(fs::exists(Server() / (left[i] + kCacheSuffix)));
    }
    EXPECT_EQ(Bunzip(ReadBytes(Stream("abc.txt"))), "abc");
  }
}

TEST_F(PublishTest, RefusesAServerFolderOfAnotherShape) {
  struct Case {
    const char* label;
    std::function<void()> make;
    const char* message;
  };
  // In each case the folder ends up with a single entry that does not fit. A link counts only if
  // it names an existing publication of this folder, so one that leads elsewhere and one that
  // dangles are both reported as "not a link".
  const std::vector<Case> cases = {
      {"files.xml straight in the folder", [&] { WriteBytes(Server() / "files.xml", "<files/>"); },
       "Publish into a new folder"},
      {"current is a folder", [&] { fs::create_directories(Live()); }, "not a link"},
      {"current leads out of the folder",
       [&] {
         fs::create_directories(root_ / "elsewhere");
         fs::create_directory_symlink("../elsewhere", Live());
       },
       "not a link"},
      {"current names a publication that is gone",
       [&] { fs::create_directory_symlink("pub-5f000000", Live()); }, "not a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Server());
    fs::create_directories(Server());
    c.make();
    std::ostringstream err;
    PublishReport report;
    EXPECT_FALSE(Publish(Options(), &report, err));
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(Server())) {
      EXPECT_EQ(entry.path().filename().string().rfind(kPublicationPrefix, 0), std::string::npos);
      ++entries;
    }
    // The one entry is what the case created. A refused run may add nothing, neither a publication
    // nor a build folder.
    EXPECT_EQ(entries, 1u);
  }

  // The served link given instead of the folder that holds it.
  fs::remove_all(Server());
  Run(Options());
  PublishOptions options = Options();
  options.out = Live();
  ExpectRefused(options, "give that folder");
  // The link, one publication and its cache: the refused run added nothing beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(Server()), fs::directory_iterator()), 3);
}

// ---------------------------------------------------------------------------------------------
// A publisher killed halfway

std::string Quote(const std::string& text) {
  // Within single quotes the shell takes everything literally except the quote itself. That one
  // closes the string, adds an escaped quote and opens a new string: a'b becomes 'a'\''b'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Every file below a folder with its content, "/" between folders.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  // Folders themselves are not recorded, so an empty folder makes no difference when two trees are
  // compared.
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      contents[entry.path().lexically_relative(folder).generic_string()] = ReadBytes(entry.path());
  return contents;
}

// A client in two versions served from one server folder by download.php under PHP's built-in
// server, through the link "current" as a web server serves it. Version B changes files, drops
// one and adds one; its unchanged files are hard links to A's, so their streams are reused.
class PublicationKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 60; ++i) {
      std::string name = "data/f" + std::to_string(i) + ".dat";
      std::string content = BigContent(200 + 97 * i) + std::to_string(i);
      WriteBytes(version_[0] / name, content);
      // Files 0 to 11 differ between the versions, 12 to 58 are shared by hard link, and 59 exists
      // in A alone. Any mix of the two versions therefore matches neither, which ServedVersion
      // relies on.
      if (i < 12) {
        WriteBytes(version_[1] / name, "changed " + content);
      } else if (i != 59) {
        fs::create_directories((version_[1] / name).parent_path());
        fs::create_hard_link(version_[0] / name, version_[1] / name);
      }
    }
    WriteBytes(version_[0] / "system/l2.exe", "game A");
    WriteBytes(version_[1] / "system/l2.exe", "game B");
    WriteBytes(version_[1] / "data/new.dat", "only in B");
    // Must come after both trees are written. A linked file has one modification time, so the pass
    // over B also moves what A shows, and each version later sees the same time for it.
    for (const fs::path& client : version_) Backdate(client);

    ASSERT_TRUE(PublishVersion(0));
    // download.php lies in the publication, as an operator puts it there; every publication
    // carries it on. It reads its streams through the link too.
    fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php",
                  server_ / kLiveLinkName / "download.php");
    php_ = std::make_unique<test::PhpServer>(
        server_, std::vector<std::string>{"OAK_DATA_DIR=" + (server_ / kLiveLinkName).string()});
    // Makes sure that the server and the update program work before anything is killed, so a later
    // failure points at the publication.
    ASSERT_EQ(ServedVersion(), "A");
  }

  PublishOptions Options(int version) const {
    PublishOptions options;
    options.client = version_[version];
    options.out = server_;
    options.critical = {"system/**"};
    options.jobs = 2;
    return options;
  }

  // Reports through its return value as well as through EXPECT, so a test can stop on a failure,
  // which an ASSERT in a helper could not make it do.
  bool PublishVersion(int version) {
    std::ostringstream err;
    PublishReport report;
    bool published = Publish(Options(version), &report, err);
    EXPECT_TRUE(published) << err.str();
    return published;
  }

  // Installs what the server serves now into an empty player folder with the headless
  // front-end: "A" or "B" when it ends with exactly one version's files, else what went wrong.
  std::string ServedVersion() {
    // A new empty folder per call: files left from an earlier installation could otherwise hide a
    // missing or mixed download.
    TempFolder player;
    std::string command = "cd " + Quote(player.Path().string()) + " && " +
                          Quote(OAK_UPDATE_BINARY) + " --url " + php_->Url("current/") +
                          " --game-path 'system\\l2.exe' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the run failed:\n" + output;
    std::map<std::string, std::string> installed = FolderContents(player.Path());
    // The update program leaves this file of its own beside the game's, and it belongs to neither
    // version, so it is taken out before comparing. If it is absent, the run did not end as
    // expected.
    if (installed.erase("system/data.dat") != 1) return "no data.dat:\n" + output;
    for (int version = 0; version < 2; ++version)
      if (installed == FolderContents(version_[version])) return version == 0 ? "A" : "B";
    return "a mix of versions:\n" + output;
  }

  std::vector<std::string> Builds() const {
    std::vector<std::string> builds;
    for (const fs::directory_entry& entry : fs::directory_iterator(server_))
      if (entry.path().filename().string().rfind(kBuildPrefix, 0) == 0)
        builds.push_back(entry.path().filename().string());
    return builds;
  }

  TempFolder root_;
  const fs::path version_[2] = {root_ / "A", root_ / "B"};
  const fs::path server_ = root_ / "server";
  // Declared last, so it is destroyed first: the server is gone before its folder is deleted along
  // with root_.
  std::unique_ptr<test::PhpServer> php_;
};

TEST_F(PublicationKillTest, TheServedTreeIsAlwaysOneWholePublication) {
  struct Case {
    PublishStage stage;
    int occurrence;  // killed when the stage is reached for this time
    bool switched;   // the new version is served after the kill
  };
  // The switch is the dividing line. A kill at any listed stage before kSwitched leaves the old
  // version served, and one at kSwitched or kOldRemoved leaves the new one. Streams are tried both
  // at the first and at the thirtieth, which is well into the work.
  const Case cases[] = {
      {PublishStage::kBuildStarted, 1, false},   {PublishStage::kStreamWritten, 1, false},
      {PublishStage::kStreamWritten, 30, false}, {PublishStage::kStreamsDone, 1, false},
      {PublishStage::kTreeComplete, 1, false},   {PublishStage::kTreeInPlace, 1, false},
      {PublishStage::kSwitched, 1, true},        {PublishStage::kOldRemoved, 1, true},
  };
  int live = 0;
  for (const Case& c : cases) {
    const int next = 1 - live;
    SCOPED_TRACE("killed at stage " + std::to_string(static_cast<int>(c.stage)) + ", time " +
                 std::to_string(c.occurrence) + ", publishing " + (next == 0 ? "A" : "B"));
    // The publication runs in a child process, which kills itself at the chosen moment, as
    // SIGKILL from outside would: no destructor, no flush, no cleanup.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The publication runs with two jobs, so the count is atomic and exactly one call sees the
      // chosen occurrence. The counter lives in the child and starts at zero for each case.
      std::atomic<int> reached{0};
      PublishOptions options = Options(next);
      options.onStage = [&](PublishStage stage) {
        if (stage == c.stage && ++reached == c.occurrence) ::raise(SIGKILL);
      };
      std::ostringstream err;
      PublishReport report;
      Publish(options, &report, err);
      ::_exit(3);  // not killed: the stage never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Proves that the chosen stage was reached. A child that finishes the publication exits with 3
    // instead, and the case would otherwise have tested nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const int served = c.switched ? next : live;
    EXPECT_EQ(ServedVersion(), served == 0 ? "A" : "B");
    // The next publication takes over whatever the killed one left.
    ASSERT_TRUE(PublishVersion(next));
    EXPECT_EQ(ServedVersion(), next == 0 ? "A" : "B");
    // Build folders of the killed run must be gone after the next success, or they would pile up
    // with each interrupted publication.
    EXPECT_TRUE(Builds().empty());
    EXPECT_TRUE(fs::exists(server_ / kLiveLinkName / "download.php"));
    // The next case publishes the other version, so that each round has a visible change to serve.
    live = next;
  }
}

// The real program killed from outside at moments spread over a publication.
TEST_F(PublicationKillTest, KilledFromOutsideAtAnyMomentServesTheOldOrTheNewPublication) {
  // Runs the installed program and not the library, with its output sent to /dev/null. If the
  // program cannot be started the child ends with 127, which the timed first run would report.
  // Flushing before the fork leaves the child no copy of pending test output.
  auto start = [&](int version) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(OAK_PUBLISH_BINARY, OAK_PUBLISH_BINARY, "--client", version_[version].c_str(),
              "--out", server_.c_str(), "--jobs", "2", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };
  // How long one publication takes here: the kills fall within it.
  auto began = std::chrono::steady_clock::now();
  int status = 0;
  pid_t timed = start(1);
  ASSERT_EQ(waitpid(timed, &status, 0), timed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_EQ(ServedVersion(), "B");

  // The seed is fixed, so the draws do not depend on chance, but the delays still scale with the
  // duration measured on this machine.
  std::mt19937 random(20240611);
  int live = 1;
  for (int round = 0; round < 8; ++round) {
    const int next = 1 - live;
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, duration.count())(random));
    pid_t child = start(next);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    // The child may have finished before the signal came. Until it is waited for its process id
    // stays reserved, so the signal cannot reach another process, and the check below accepts
    // either version.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string served = ServedVersion();
    EXPECT_TRUE(served == "A" || served == "B")
        << "killed after " << delay.count() << " us: " << served;
    // A whole publication follows each kill, so the next round starts from a known version
    // whichever one the kill left behind.
    ASSERT_TRUE(PublishVersion(next));
    EXPECT_EQ(ServedVersion(), next == 0 ? "A" : "B");
    live = next;
  }
}

// ---------------------------------------------------------------------------------------------
// The launcher published with --self

TEST(UpdateUrlTest, RefusesAddressesPlayersCannotUpdateFrom) {
  struct Case {
    const char* url;
    const char* problem;  // nullptr: accepted
    bool local;           // accepted with allowLocal
  };
  const Case cases[] = {
      {"https://update.example.org/", nullptr, false},
      {"http://update.example.org:8080/l2/", nullptr, false},
      {"update.example.org/", nullptr, false},  // taken as http, as the launcher does
      {"http://10.0.0.5/", nullptr, false},     // a server of the local network is real
      {"http://[2001:db8::1]/", nullptr, false},
      {"http://localhost.example.org/", nullptr, false},
      {"http://128.0.0.1/", nullptr, false},
      {"", "empty", false},
      {"https://update.example.org", "\"/\"", false},
      {"ftp://update.example.org/", "http or https", false},
      {"https://exa mple.org/", "not a valid address", false},
      {"http://127.0.0.1:8570/", "own machine", true},
      {"http://127.1/", "own machine", true},
      {"http://2130706433/", "own machine", true},
      {"http://0x7f000001/", "own machine", true},
      {"http://127.255.0.9/", "own machine", true},
      {"http://localhost/", "own machine", true},
      {"http://LocalHost./", "own machine", true},
      {"http://shop.localhost/", "own machine", true},
      {"http://[::1]:8570/", "own machine", true},
      {"http://[::ffff:127.0.0.1]/", "own machine", true},
      {"http://0.0.0.0/", "own machine", true},
      {"http://[::]/", "own machine", true},
  };
  for (const Case& c : cases) {
    std::string problem = UpdateUrlProblem(c.url, false);
    if (!c.problem) {
      EXPECT_EQ(problem, "") << c.url;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.url << ": " << problem;
    }
    // Allowing local addresses lifts that one objection and no other: a missing final slash or a
    // wrong scheme is still refused.
    EXPECT_EQ(UpdateUrlProblem(c.url, true).empty(), !c.problem || c.local) << c.url;
  }
}

TEST_F(PublishTest, PublishesOnlyALauncherStampedWithTheServersAddress) {
  struct Case {
    const char* label;
    std::string launcher;
    bool allowLocal;
    const char* refusal;  // nullptr: published
  };
  // The empty address is tried with allowLocal set, to show that the option does not excuse it.
  // The local test address appears twice, with the option as the sole difference.
  const Case cases[] = {
      {"the build's launcher, never stamped", "#!/bin/sh\n", false, "carries no settings"},
      {"settings that cannot be read", LauncherWithRecord("x", {0x7f}), true, "cannot be read"},
      {"a test server's address", StampedLauncher("x", "http://127.0.0.1:8570/"), false,
       "--allow-local-url"},
      {"a test server's address, intended", StampedLauncher("x", "http://127.0.0.1:8570/"), true,
       nullptr},
      {"no address", StampedLauncher("x", ""), true, "is empty"},
      {"no final slash", StampedLauncher("x", "https://update.example.org"), false, "\"/\""},
      {"the server's address", StampedLauncher("x"), false, nullptr},
  };
  Run(Options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteBytes(launcher_, c.launcher);
    PublishOptions options = Options();
    options.allowLocalUrl = c.allowLocal;
    if (c.refusal) {
      ExpectRefused(options, c.refusal);
      continue;
    }
    Run(options);
    EXPECT_EQ(Bunzip(ReadBytes(Stream("launcher"))), c.launcher);
  }

  // The command line shows what the published launcher was stamped with.
  WriteBytes(launcher_, StampedLauncher("y", "http://localhost:8570/", "game\\start.exe"));
  const std::vector<std::string> arguments = {
      "--client", Client().string(), "--out", Server().string(), "--self", launcher_.string()};
  std::ostringstream out, err;
  EXPECT_EQ(RunPublisher(arguments, out, err), 1);
  EXPECT_NE(err.str().find("\"http://localhost:8570/\""), std::string::npos) << err.str();
  // The same arguments plus the option, so nothing else can explain why the second run succeeds.
  // The address appears in the refusal and in the success message, so the operator sees in both
  // cases what players would use.
  std::vector<std::string> allowed = arguments;
  allowed.push_back("--allow-local-url");
  std::ostringstream allowedOut, allowedErr;
  ASSERT_EQ(RunPublisher(allowed, allowedOut, allowedErr), 0) << allowedErr.str();
  EXPECT_NE(allowedOut.str().find(
                "launcher updates from \"http://localhost:8570/\" and starts \"game\\start.exe\""),
            std::string::npos)
      << allowedOut.str();
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST_F(PublishTest, CommandLineTakesRepeatedPatterns) {
  std::ostringstream out, err;
  int code = RunPublisher({"--client", Client().string(), "--out", Server().string(), "--critical",
                           "abc.txt", "--critical", "maps/**", "--once", "l2.ini", "--exclude",
                           "system/**", "--self", launcher_.string(), "--jobs", "2"},
                          out, err);
  ASSERT_EQ(code, 0) << err.str();
  std::map<std::string, pugi::xml_node> entries = Entries();
  EXPECT_STREQ(entries["abc.txt"].name(), "critical");
  EXPECT_STREQ(entries["maps\\data.bin"].name(), "critical");
  EXPECT_STREQ(entries["empty.dat"].name(), "file");
  EXPECT_FALSE(entries["l2.ini"].attribute("once").empty());
  EXPECT_EQ(entries.count("system\\core.dll"), 0u);
  EXPECT_NE(out.str().find("Published 5 files"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("[5/5] "), std::string::npos) << err.str();

  // A missing client folder, a job count of zero and a stray argument. Each must end with code 1
  // and say something on the error stream.
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--out", Server().string()},
           {"--client", Client().string(), "--out", Server().string(), "--jobs", "0"},
           {"--client", Client().string(), "--out", Server().string(), "extra"}}) {
    std::ostringstream ignoredOut, wrongErr;
    EXPECT_EQ(RunPublisher(wrong, ignoredOut, wrongErr), 1) << wrong.back();
    EXPECT_FALSE(wrongErr.str().empty());
  }
}

TEST_F(PublishTest, ProgramExitCodes) {
  std::string program = OAK_PUBLISH_BINARY;
  std::string log = (root_ / "log").string();
  // The output goes to one log that each run overwrites, so a check of the log has to follow its
  // run directly.
  auto run = [&](const std::string& arguments) {
    int status = std::system((program + " " + arguments + " >'" + log + "' 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(run("--client '" + Client().string() + "' --out '" + Server().string() + "'"), 0);
  // No --self is given here, so the count is the client's seven files alone.
  EXPECT_NE(ReadBytes(log).find("Published 7 files"), std::string::npos) << ReadBytes(log);
  EXPECT_TRUE(fs::exists(Live() / "files.xml"));
  EXPECT_EQ(run("--client '" + Client().string() + "' --out '" + (Client() / "x").string() + "'"),
            1);
  EXPECT_NE(ReadBytes(log).find("inside each other"), std::string::npos) << ReadBytes(log);
  EXPECT_EQ(run("--help"), 0);
}

// ---------------------------------------------------------------------------------------------
// Signed publications

std::optional<int64_t> SignedTimestampOf(const fs::path& signatureFile) {
  // Returns nullopt both for a signature that cannot be parsed, which also fails the test, and for
  // one that carries no timestamp.
  std::string error;
  std::optional<Signature> signature = ParseSignature(ReadBytes(signatureFile), &error);
  EXPECT_TRUE(signature) << error;
  return signature ? SignedTimestamp(*signature) : std::nullopt;
}

TEST_F(PublishTest, SignsEachPublicationSoThatMinisignVerifiesIt) {
  test::MinisignKeys keys = test::MakeMinisignKeys(root_.Path(), "operator");
  PublishOptions options = Options();
  std::string error;
  options.signingKey = signing::LoadSecretKey(keys.secretKey.string(), nullptr, &error);
  ASSERT_TRUE(options.signingKey) << error;

  PublishReport first = Run(options);
  EXPECT_TRUE(
      test::MinisignVerify(keys.publicKey, Live() / "files.xml", Live() / "files.xml.minisig"));
  EXPECT_EQ(SignedTimestampOf(Live() / "files.xml.minisig"), first.signedTimestamp);

  WriteBytes(Client() / "abc.txt", "abc, second release");
  PublishReport second = Run(options);
  EXPECT_TRUE(
      test::MinisignVerify(keys.publicKey, Live() / "files.xml", Live() / "files.xml.minisig"));
  // Within the same second too: launchers that applied the first must take the second.
  EXPECT_GT(second.signedTimestamp, first.signedTimestamp);
  EXPECT_EQ(SignedTimestampOf(Live() / "files.xml.minisig"), second.signedTimestamp);

  // A publication made without the key does not take the previous one's signature along.
  options.signingKey.reset();
  Run(options);
  EXPECT_FALSE(fs::exists(Live() / "files.xml.minisig"));
}

TEST_F(PublishTest, ALauncherStampedWithAKeyIsPublishedOnlyWithThatKey) {
  test::MinisignKeys keys = test::MakeMinisignKeys(root_.Path(), "operator");
  test::MinisignKeys other = test::MakeMinisignKeys(root_.Path(), "other");
  WriteBytes(launcher_, StampedLauncher("keyed", "https://update.example.org/", "system\\l2.exe",
                                        keys.keyLine));
  std::string error;
  PublishOptions unsigned_ = Options();
  // Neither refusal has a live publication to protect, so ExpectRefused compares empty values. The
  // check for the link after both shows that they created none. The messages must name the key
  // ids, which is how an operator tells two keys apart.
  ExpectRefused(unsigned_, "stamped with the public key " + keys.keyId +
                               " and takes only signed update lists; give its secret key with "
                               "--sign-key");
  PublishOptions otherKey = Options();
  otherKey.signingKey = signing::LoadSecretKey(other.secretKey.string(), nullptr, &error);
  ASSERT_TRUE(otherKey.signingKey) << error;
  ExpectRefused(otherKey, "but --sign-key is the key " + other.keyId);
  EXPECT_FALSE(fs::exists(Live()));

  PublishOptions rightKey = Options();
  rightKey.signingKey = signing::LoadSecretKey(keys.secretKey.string(), nullptr, &error);
  ASSERT_TRUE(rightKey.signingKey) << error;
  Run(rightKey);
  EXPECT_TRUE(
      test::MinisignVerify(keys.publicKey, Live() / "files.xml", Live() / "files.xml.minisig"));
}

TEST_F(PublishTest, TheProgramAsksForTheKeysPasswordAndNamesTheKey) {
  signing::SecretKey key = signing::GenerateSecretKey();
  // libsodium's smallest scrypt limits: minisign's own (1 GiB) take seconds.
  WriteBytes(root_ / "operator.key",
             signing::SecretKeyFileText(key, "horse staple", 32768, 16777216));
  // A public key file is a comment line followed by the key line; the minisign tool reads it at
  // the end of the test to verify what the program signed.
  WriteBytes(root_ / "operator.pub",
             "untrusted comment: minisign public key\n" + PublicKeyLine(key.Public()) + "\n");
  const std::string log = (root_ / "log").string();
  // The password arrives on standard input, as if typed, and both output streams go to the log,
  // which is where the prompt can be found. A result of -1 means that the command did not exit
  // normally.
  auto publish = [&](const std::string& password) {
    std::string command = "printf '%s\\n' '" + password + "' | " + OAK_PUBLISH_BINARY +
                          " --client '" + Client().string() + "' --out '" + Server().string() +
                          "' --sign-key '" + (root_ / "operator.key").string() + "' >'" + log +
                          "' 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // "horse" is the beginning of the right password, so a partial match must not open the key.
  EXPECT_EQ(publish("horse"), 1);
  EXPECT_NE(ReadBytes(log).find("wrong password for that key; nothing was published"),
            std::string::npos)
      << ReadBytes(log);
  // The key is opened before anything is written, so a wrong password does not even leave an empty
  // server folder.
  EXPECT_FALSE(fs::exists(Server()));

  EXPECT_EQ(publish("horse staple"), 0) << ReadBytes(log);
  EXPECT_NE(ReadBytes(log).find("Password: "), std::string::npos) << ReadBytes(log);
  EXPECT_NE(ReadBytes(log).find("Signed files.xml with the key " + KeyIdText(key.keyId) +
                                " into files.xml.minisig"),
            std::string::npos)
      << ReadBytes(log);
  EXPECT_TRUE(test::MinisignVerify(root_ / "operator.pub", Live() / "files.xml",
                                   Live() / "files.xml.minisig"));
}

}  // namespace
}  // namespace oak::publisher
