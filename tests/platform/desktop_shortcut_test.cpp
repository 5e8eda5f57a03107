/*
 * Runs CreateDesktopIcon inside a temporary home folder and checks what it leaves on disk: a
 * shortcut on the desktop, an applications entry with the same content, and an icon file when the
 * target supplies a usable one. The fixture points HOME at that folder and unsets the XDG
 * variables, so the machine's own settings play no part. Tests compare folder listings to catch
 * stray files and read entries through ParseEntry, which undoes string escapes before SplitExec
 * undoes the Exec quoting. Environment variables and the current folder belong to the whole
 * process, so whatever a test changes there has to be put back.
 */
#include "platform/desktop_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "formats/resource_writer.h"
#include "support/fixtures.h"

namespace oak::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // A variable that was unset before is unset again rather than set to an empty text, because the
  // two are different states to code that reads the environment.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    // The old value is saved at the first change of a name and not again. SetUp sets HOME and some
    // tests set it repeatedly; saving each time would put a test's own value back at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The text is copied at once, since the pointer from getenv may no longer be valid after
      // setenv or unsetenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // No value removes the variable, while "" leaves it present but empty; tests use both.
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  // Maps a name to its value before the first Set; nullopt means that it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Lists files and folders at any depth, relative to the root and without the root itself. A set
// makes the comparison independent of the order in which the file system returns names. The root
// must exist, or the iterator throws.
std::set<std::string> TreeListing(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(entry.path(), root).string());
  return names;
}

// The mask drops the file type and keeps the permission bits together with set-user-ID,
// set-group-ID and sticky, so an unexpected special bit fails a comparison too. When stat fails,
// the failure is recorded and the zeroed structure gives 0.
mode_t PermissionBits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Throws on invalid UTF-8, so broken UTF-16 cannot be made with it; the test for that writes the
// lone surrogate as a literal.
std::u16string U16(const std::string& utf8) {
  return utf8::utf8to16(utf8);
}

// The CRC that PNG chunks carry, worked out bit by bit from the low end. The expression 0u - (crc
// & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is applied just
// for set bits. Bytes are taken as unsigned, because a negative char would spread its sign into
// the upper 24 bits.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 48 becomes 00 00 00 30.
std::string Big32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers type and data. An empty chunk is
// thus 12 bytes: length 0, four letters and the checksum.
std::string Chunk(const std::string& type, const std::string& data) {
  return Big32(static_cast<uint32_t>(data.size())) + type + data + Big32(Crc32(type + data));
}

// A well-formed PNG file of that size: signature, header, one empty data chunk, end. The desktop
// copies it as it is; only its header decides whether it is an icon.
std::vector<uint8_t> IconPng(uint32_t width, uint32_t height) {
  // The explicit length of 5 keeps the zero bytes, at which a plain literal would be cut. With the
  // two sides the header comes to 13 bytes, and the whole file to 8 + 25 + 12 + 12 = 57.
  std::string header = Big32(width) + Big32(height) + std::string("\x08\x06\0\0\0", 5);
  std::string png =
      "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header) + Chunk("IDAT", "") + Chunk("IEND", "");
  return std::vector<uint8_t>(png.begin(), png.end());
}

// A reader of desktop entries written from the format's rules, independent of the writer: each
// line is the group header or key=value; string escapes are undone; Exec is split into
// arguments with its quoting rules and field codes. A text that a reader would take in any
// other way than the writer meant fails here.
struct ParsedEntry {
  // Values after their string escapes are undone; Exec is kept here with its quoting still in
  // place.
  std::map<std::string, std::string> values;
  std::vector<std::string> arguments;
  // Empty when the text was read without objection. Tests check it first, because after an error
  // the other members may be incomplete.
  std::string error;
};

// Undoes the first of the two escape layers. An unknown escape or a backslash at the very end
// gives nullopt instead of being passed through, so a sloppy writer cannot slip by.
std::optional<std::string> UnescapeString(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Undoes the second layer and expects a value that UnescapeString has already handled. Gives
// nullopt for anything that breaks the quoting rules, and an empty list for an empty text.
std::optional<std::vector<std::string>> SplitExec(const std::string& exec) {
  // Characters that may not stand outside quotes. The unquoted branch refuses them, so a path
  // containing one has to be quoted.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      // Starts behind the opening quote and runs to the closing one; reaching the end of the text
      // first means that the quote was never closed.
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          // Inside quotes a backslash may precede just a double quote, a backquote, a dollar sign
          // or another backslash. The step to the next character makes the append below take the
          // escaped character without its backslash.
          if (++i == exec.size() || std::string("\"`$\\").find(exec[i]) == std::string::npos)
            return std::nullopt;
        } else if (exec[i] == '`' || exec[i] == '$') {
          return std::nullopt;
        }
        argument += exec[i];
      }
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (reserved.find(exec[i]) != std::string::npos) return std::nullopt;
        argument += exec[i];
      }
    }
    // Field codes: "%%" is a literal percent sign; any other code would insert something.
    std::string expanded;
    // Runs after the quotes are gone, so percent signs count the same inside and outside them:
    // "50%%" becomes "50%", while "%f" or a single percent sign at the end is refused.
    for (size_t k = 0; k < argument.size(); ++k) {
      if (argument[k] != '%') {
        expanded += argument[k];
      } else if (k + 1 < argument.size() && argument[k + 1] == '%') {
        expanded += '%';
        ++k;
      } else {
        return std::nullopt;
      }
    }
    arguments.push_back(expanded);
  }
  return arguments;
}

ParsedEntry ParseEntry(const std::string& text) {
  ParsedEntry entry;
  // With a final newline guaranteed, the search for '\n' in the loop below succeeds for each line.
  if (text.empty() || text.back() != '\n') {
    entry.error = "no final newline";
    return entry;
  }
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != "[Desktop Entry]") entry.error = "first line: " + line;
      header = false;
      continue;
    }
    // Without an equals sign the key is the whole line, which the check below then refuses. It
    // also refuses a key that appears twice, so a value that broke out into a line of its own
    // cannot quietly replace an earlier one.
    size_t equals = line.find('=');
    std::string key = line.substr(0, equals);
    if (equals == std::string::npos || key.empty() ||
        key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
            std::string::npos ||
        entry.values.count(key)) {
      entry.error = "stray line: " + line;
      return entry;
    }
    // Readers drop blanks around a value, and a carriage return that ends a line.
    std::string raw = line.substr(equals + 1);
    // Trimming comes before unescaping, so blanks written as \s survive: "\sOak" keeps its leading
    // space, a bare " Oak" loses it. A value of blanks alone becomes empty, since the first erase
    // then removes everything.
    raw.erase(0, raw.find_first_not_of(" \t"));
    raw.erase(raw.find_last_not_of(" \t\r") + 1);
    std::optional<std::string> value = UnescapeString(raw);
    if (!value) {
      entry.error = "bad escape: " + line;
      return entry;
    }
    entry.values[key] = *value;
  }
  // The subscript adds an empty Exec when the entry has none; that gives an empty argument list
  // and no error.
  std::optional<std::vector<std::string>> arguments = SplitExec(entry.values["Exec"]);
  if (!arguments)
    entry.error = "bad Exec: " + entry.values["Exec"];
  else
    entry.arguments = *arguments;
  return entry;
}

class DesktopShortcutTest : public ::testing::Test {
 protected:
  // The desktop folder has to be made here because CreateDesktopIcon does not create a missing
  // one. With the XDG variables unset, the defaults below HOME apply until a test sets its own.
  void SetUp() override {
    fs::create_directories(Home() / "Desktop");
    environment_.Set("HOME", Home().string());
    environment_.Set("XDG_CONFIG_HOME", std::nullopt);
    environment_.Set("XDG_DATA_HOME", std::nullopt);
  }
  fs::path Home() const { return temp_ / "home"; }
  fs::path Desktop() const { return Home() / "Desktop"; }
  fs::path Applications() const { return Home() / ".local/share/applications"; }
  // A launcher file whose resources hold an icon of these bytes.
  std::string TargetWithIcon(const std::vector<uint8_t>& icon) {
    // Begins with a plain file and then adds the icon under the type and name that the icon test's
    // callback looks up. The returned path is absolute UTF-8; callers convert it with U16.
    const std::string target = (temp_ / "opt" / "launcher").string();
    fs::create_directories(temp_ / "opt");
    temp_.Write("opt/launcher", "program bytes");
    formats::ResourceEntry entry;
    entry.type = formats::ResourceType::Data;
    entry.name = kIconResourceName;
    entry.data = icon;
    std::string error;
    EXPECT_TRUE(formats::SetResource(target, entry, &error)) << error;
    return target;
  }
  // Takes an absolute folder inside the temporary one and creates it if needed. The path is made
  // relative again because temp_.Write takes names below its own root.
  void WriteUserDirs(const fs::path& configFolder, const std::string& content) {
    fs::create_directories(configFolder);
    temp_.Write(fs::relative(configFolder / "user-dirs.dirs", temp_.Path()).string(), content);
  }
  std::string Read(const fs::path& path) {
    return temp_.Read(fs::relative(path, temp_.Path()).string());
  }

  // Declared before environment_ and so destroyed after it: the variables have stopped pointing
  // into the folder by the time temp_ goes.
  test::TempFolder temp_;
  ScopedEnvironment environment_;
};

TEST_F(DesktopShortcutTest, WritesTheShortcutAndTheApplicationsEntryAndNothingElse) {
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/",
                    u"Play Lineage 2 Oakhelm", {});
  // Without an icon resource in the target, no icon is named: the program file is none.
  const std::string text =
      "[Desktop Entry]\n"
      "Version=1.0\n"
      "Type=Application\n"
      "Name=Oakhelm\n"
      "Comment=Play Lineage 2 Oakhelm\n"
      "Exec=\"/opt/oakhelm/launcher\"\n"
      "Path=/opt/oakhelm/\n"
      "Terminal=false\n"
      "Categories=Game;\n";
  // The exact listing also proves that no icons folder and no intermediate file is left behind.
  EXPECT_EQ(TreeListing(Home()),
            (std::set<std::string>{"Desktop", "Desktop/Oakhelm.desktop", ".local", ".local/share",
                                   ".local/share/applications",
                                   ".local/share/applications/oakhelm-Oakhelm.desktop"}));
  EXPECT_EQ(Read(Desktop() / "Oakhelm.desktop"), text);
  // The desktop's copy is executable, the applications copy is not, though their text is the same.
  EXPECT_EQ(PermissionBits(Desktop() / "Oakhelm.desktop"), 0755u);
  EXPECT_EQ(Read(Applications() / "oakhelm-Oakhelm.desktop"), text);
  EXPECT_EQ(PermissionBits(Applications() / "oakhelm-Oakhelm.desktop"), 0644u);
  // Folders the routine creates are the user's own.
  EXPECT_EQ(PermissionBits(Home() / ".local"), 0700u);
  EXPECT_EQ(PermissionBits(Applications()), 0700u);
}

TEST_F(DesktopShortcutTest, TheIconComesFromTheTargetsResource) {
  const fs::path data = temp_ / "data";
  environment_.Set("XDG_DATA_HOME", data.string());
  // The folder name repeats the side, as in 48x48/apps. The file name is the one DesktopFileName
  // gives for "Oak Helm", with the space written as _20.
  auto iconFile = [&data](int side) {
    return data / "icons/hicolor" / (std::to_string(side) + "x" + std::to_string(side)) / "apps" /
           "oakhelm-Oak_20Helm.png";
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> icon;
    int installedSide;  // 0: no icon
  };
  // The order matters for the first three cases: they share one data folder, so 256 has to
  // displace the installed 48, and 16 the 256.
  const Case cases[] = {
      {"48 a side", IconPng(48, 48), 48},
      {"256 a side replaces the 48 one", IconPng(256, 256), 256},
      {"16 a side", IconPng(16, 16), 16},
      {"a size no theme folder holds", IconPng(100, 100), 0},
      {"not square", IconPng(48, 32), 0},
      {"not a PNG", std::vector<uint8_t>(64, 'x'), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without an icon start from an empty data folder, so a missing icons folder afterwards
    // shows that the call created none.
    if (c.installedSide == 0) fs::remove_all(data);
    const std::string target = TargetWithIcon(c.icon);
    // The icon arrives through a callback that reads it out of the target file. An archive that
    // cannot be opened gives nullopt, the same answer as having no icon.
    CreateDesktopIcon(U16(target), u"Oak Helm", u"/opt/", u"Play", [&target] {
      std::optional<formats::ResourceArchive> archive = formats::ResourceArchive::OpenFile(target);
      return archive ? archive->Find(formats::ResourceType::Data, kIconResourceName) : std::nullopt;
    });
    ParsedEntry shortcut = ParseEntry(Read(Desktop() / "Oak Helm.desktop"));
    ParsedEntry application = ParseEntry(Read(data / "applications/oakhelm-Oak_20Helm.desktop"));
    ASSERT_EQ(shortcut.error, "");
    ASSERT_EQ(application.error, "");
    EXPECT_EQ(application.values, shortcut.values);
    if (c.installedSide == 0) {
      EXPECT_EQ(shortcut.values.count("Icon"), 0u);
      EXPECT_FALSE(fs::exists(data / "icons"));
      continue;
    }
    EXPECT_EQ(shortcut.values["Icon"], "oakhelm-Oak_20Helm");
    const std::string installed = Read(iconFile(c.installedSide));
    EXPECT_EQ(installed, std::string(c.icon.begin(), c.icon.end()));
    EXPECT_EQ(PermissionBits(iconFile(c.installedSide)), 0644u);
    // One size only, so that the theme cannot offer an earlier icon.
    for (int side : kIconSizes) {
      if (side != c.installedSide) {
        EXPECT_FALSE(fs::exists(iconFile(side))) << side;
      }
    }
  }
}

TEST(DesktopFileNameTest, NamesTheShortcutsFileInLettersDigitsAndDashes) {
  // Bytes of the UTF-8 name other than letters, digits and dashes become an underscore and two hex
  // digits: a space is _20, and the two bytes of U+00FC are _c3_bc. Just the part behind the last
  // slash or backslash counts, and "launcher" stands in when that part is empty.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Oakhelm", "oakhelm-Oakhelm"},
      {u"Lineage 2 Oakhelm", "oakhelm-Lineage_202_20Oakhelm"},
      {u"Oak-Helm", "oakhelm-Oak-Helm"},
      // An underscore is written out too, so that "Oak Helm" and "Oak_20Helm" stay apart.
      {u"Oak_20Helm", "oakhelm-Oak_5f20Helm"},
      {u"Games\\Oakhelm", "oakhelm-Oakhelm"},
      {u"Games/Online\\Oak.Helm", "oakhelm-Oak_2eHelm"},
      {u"D\u00fcbel", "oakhelm-D_c3_bcbel"},
      {u"..", "oakhelm-_2e_2e"},
      {u"", "oakhelm-launcher"},
      {u"Games\\", "oakhelm-launcher"},
  };
  for (const auto& [name, fileName] : cases) {
    SCOPED_TRACE(fileName);
    EXPECT_EQ(DesktopFileName(name), fileName);
  }
}

TEST_F(DesktopShortcutTest, DataHomeFollowsTheBaseDirectories) {
  const std::string home = Home().string();
  const std::string data = (temp_ / "data").string();
  struct Case {
    std::optional<std::string> home, dataHome, expected;
  };
  // An absolute XDG_DATA_HOME is enough by itself, even without HOME. Otherwise the answer is
  // built on HOME, and when that is missing or relative as well there is no folder at all.
  const Case cases[] = {
      {home, std::nullopt, home + "/.local/share"},
      {home, data, data},
      {home, "relative/data", home + "/.local/share"},  // invalid, so ignored
      {home, "", home + "/.local/share"},
      {std::nullopt, data, data},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "relative/data", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("-") + " " + c.dataHome.value_or("-"));
    environment_.Set("HOME", c.home);
    environment_.Set("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(DataHomeFolder(), c.expected);
  }
}

TEST_F(DesktopShortcutTest, EveryCallRewritesTheEntry) {
  fs::path entry = Desktop() / "Oakhelm.desktop";
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
  std::string first = Read(entry);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
  EXPECT_EQ(Read(entry), first);

  // A changed or damaged entry is replaced whole, permissions included.
  temp_.Write("home/Desktop/Oakhelm.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  // Takes the execute and group bits away, so the 0755 below shows that the permissions were
  // renewed along with the text.
  fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
  EXPECT_EQ(Read(entry), first);
  EXPECT_EQ(PermissionBits(entry), 0755u);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play again", {});
  EXPECT_EQ(ParseEntry(Read(entry)).values["Comment"], "Play again");
  // One name in the listing means that the rewrites left neither a temporary file nor a backup.
  EXPECT_EQ(TreeListing(Desktop()), std::set<std::string>{"Oakhelm.desktop"});
}

TEST_F(DesktopShortcutTest, ANameWithFoldersWritesIntoAnExistingSubfolder) {
  struct Case {
    std::u16string name;
    std::string file;
  };
  // Both kinds of slash separate folders, and a doubled separator counts as one. The entry's Name
  // is the last part alone, without the folders.
  const Case cases[] = {
      {u"Games\\Oakhelm", "Games/Oakhelm.desktop"},
      {u"Games/Oakhelm", "Games/Oakhelm.desktop"},
      {u"Games\\\\Online\\Oakhelm", "Games/Online/Oakhelm.desktop"},
  };
  fs::create_directories(Desktop() / "Games" / "Online");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The first two cases lead to the same file, so a leftover from the first would make the
    // second pass.
    fs::remove(Desktop() / c.file);
    CreateDesktopIcon(u"/opt/oakhelm/launcher", c.name, u"/opt/oakhelm/", u"Play", {});
    ASSERT_TRUE(fs::exists(Desktop() / c.file));
    EXPECT_EQ(ParseEntry(Read(Desktop() / c.file)).values["Name"], "Oakhelm");
  }
}

TEST_F(DesktopShortcutTest, WritesNothingWhereNoShortcutBelongs) {
  struct Case {
    const char* what;
    std::u16string name;
    bool removeDesktop;
    bool applicationsEntry;  // the name has a file part, so the launcher still gets its entry
  };
  // The s suffix keeps the text behind the NUL in the string; without it the literal would already
  // arrive empty and repeat the first case. The missing desktop stands last because its removal
  // lasts for the rest of the loop.
  const Case cases[] = {
      {"empty name", u"", false, false},
      {"name without a file part", u"Games\\", false, false},
      {"name cut by a NUL to nothing", u"\0Oakhelm"s, false, false},
      {"missing subfolder", u"Games\\Oakhelm", false, true},
      {"missing subfolder with a slash", u"Games/Oakhelm", false, true},
      {"name that leaves the desktop", u"..\\Oakhelm", false, true},
      {"name that leaves the desktop with a slash", u"../Oakhelm", false, true},
      {"missing desktop folder", u"Oakhelm", true, true},
  };
  const fs::path data = temp_ / "data";
  environment_.Set("XDG_DATA_HOME", data.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.removeDesktop) fs::remove_all(Desktop());
    fs::remove_all(data);
    // Taken after the removals, so the comparison sees just what the call itself adds.
    std::set<std::string> before = TreeListing(temp_.Path());
    CreateDesktopIcon(u"/opt/oakhelm/launcher", c.name, u"/opt/oakhelm/", u"Play", {});
    if (!c.applicationsEntry) {
      EXPECT_EQ(TreeListing(temp_.Path()), before);
      continue;
    }
    EXPECT_EQ(TreeListing(data),
              (std::set<std::string>{"applications", "applications/oakhelm-Oakhelm.desktop"}));
    // With the applications entry taken away again, the listing must equal the earlier one; a file
    // written outside the data folder, such as one that followed ".." out of the desktop, would
    // show up here.
    fs::remove_all(data);
    EXPECT_EQ(TreeListing(temp_.Path()), before);
  }
}

TEST_F(DesktopShortcutTest, WithoutHomeNothingIsWrittenAnywhere) {
  // Everything the routine could fall back to exists: an absolute desktop folder named by the
  // configuration, and the current folder.
  fs::create_directories(temp_ / "elsewhere");
  fs::create_directories(temp_ / "current");
  WriteUserDirs(temp_ / "config", "XDG_DESKTOP_DIR=\"" + (temp_ / "elsewhere").string() + "\"\n");
  environment_.Set("XDG_CONFIG_HOME", (temp_ / "config").string());
  fs::path oldCurrent = fs::current_path();
  fs::current_path(temp_ / "current");
  // Unset, empty and relative values of HOME all count as having no home, and then even the
  // absolute desktop from the configuration is not used.
  const std::vector<std::optional<std::string>> homes = {std::nullopt, "", "home"};
  for (const std::optional<std::string>& home : homes) {
    SCOPED_TRACE(home.value_or("unset"));
    environment_.Set("HOME", home);
    std::set<std::string> before = TreeListing(temp_.Path());
    // The checks in this loop are EXPECT, not ASSERT: an early return would skip restoring the
    // current folder, and later tests would run inside this test's temporary one.
    EXPECT_FALSE(DesktopFolder());
    CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
    EXPECT_EQ(TreeListing(temp_.Path()), before);
  }
  fs::current_path(oldCurrent);
}

TEST_F(DesktopShortcutTest, DesktopFolderFollowsTheUserDirectories) {
  std::string home = Home().string();
  std::string other = (temp_ / "other").string();
  struct Case {
    const char* what;
    std::string userDirs;  // "-": no file at all
    std::string desktop;
  };
  // Where a line is not usable, the answer is the Desktop folder below HOME. $HOME counts just as
  // a complete name, followed by a slash or the end, so $HOMEWORK is not taken for it. The folders
  // named here are mostly never created: DesktopFolder answers with a path and does not ask
  // whether it exists.
  const std::vector<Case> cases = {
      {"no file", "-", home + "/Desktop"},
      {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "/Schreibtisch"},
      {"absolute", "XDG_DESKTOP_DIR=\"" + other + "\"\n", other},
      {"among other keys and comments",
       "# XDG_DESKTOP_DIR=\"$HOME/commented\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       home + "/Bureau"},
      {"shell-escaped characters", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\" \\$x\"\n",
       home + "/My \"Desk\" $x"},
      {"blanks around the equals sign", "  XDG_DESKTOP_DIR = \"$HOME/Spaced\"\n", home + "/Spaced"},
      {"unquoted", "XDG_DESKTOP_DIR=$HOME/Bare\n", home + "/Bare"},
      {"the home folder itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", home},
      {"the last line wins", "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n",
       home + "/b"},
      {"relative path ignored", "XDG_DESKTOP_DIR=\"Desk\"\n", home + "/Desktop"},
      {"another variable ignored", "XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", home + "/Desktop"},
      {"unterminated quote ignored", "XDG_DESKTOP_DIR=\"$HOME/open\n", home + "/Desktop"},
      {"similar key ignored", "XDG_DESKTOP_DIRS=\"$HOME/x\"\n", home + "/Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file of the case before, so that "-" really means no file.
    fs::remove(Home() / ".config" / "user-dirs.dirs");
    if (c.userDirs != "-") WriteUserDirs(Home() / ".config", c.userDirs);
    EXPECT_EQ(DesktopFolder(), c.desktop);
  }

  // XDG_CONFIG_HOME moves the file; a relative value is invalid and ignored.
  WriteUserDirs(temp_ / "config", "XDG_DESKTOP_DIR=\"$HOME/FromConfigHome\"\n");
  environment_.Set("XDG_CONFIG_HOME", (temp_ / "config").string());
  EXPECT_EQ(DesktopFolder(), home + "/FromConfigHome");
  // The default file still holds the last case's unusable line, so it gets a usable one to tell it
  // apart from the plain fallback.
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/FromDefault\"\n");
  environment_.Set("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(DesktopFolder(), home + "/FromDefault");
}

TEST_F(DesktopShortcutTest, TheEntryGoesIntoTheConfiguredDesktop) {
  fs::create_directories(Home() / "Schreibtisch");
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
  EXPECT_TRUE(fs::exists(Home() / "Schreibtisch" / "Oakhelm.desktop"));
  EXPECT_TRUE(fs::is_empty(Desktop()));

  // A configured desktop that does not exist gets nothing, and nothing goes to ~/Desktop.
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/Missing\"\n");
  // The setting is read anew at each call: this one follows the changed file, though an earlier
  // call in the same process used another folder.
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play", {});
  EXPECT_FALSE(fs::exists(Home() / "Missing"));
  EXPECT_TRUE(fs::is_empty(Desktop()));
}

TEST_F(DesktopShortcutTest, NoCharacterChangesWhatTheEntryDoes) {
  // Each text goes into the target path, the working folder, the description and (without
  // folder separators) the name; a reader must get each back exactly, and Exec must run
  // exactly the target with no argument added.
  const std::string cases[] = {
      "Oak Helm",
      "\"quoted\" 'single'",
      "`id`",
      "$HOME ${PATH} $(id)",
      "back\\slash\\\\double",
      "100% %f %u %%",
      "new\nline",
      "carriage\rreturn",
      "tab\there",
      "; rm -rf ~ | cat > x & echo <y> *?#()",
      " leading and trailing ",
      "\r\n[Desktop Entry]\nExec=evil",
      "trailing backslash\\",
      "Dübel \xe2\x80\x94 \xf0\x9f\x8c\xb2",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string target = "/opt/" + text + "/launcher";
    std::string name = "Oak " + text;
    // Slashes and backslashes in a name select subfolders, so they are replaced here. Quotes and
    // line breaks stay, as Linux file names may contain them.
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    fs::remove_all(Desktop());
    fs::create_directories(Desktop());
    CreateDesktopIcon(U16(target), U16(name), U16("/opt/" + text + "/"), U16(text), {});
    // ASSERT, because the reads below need exactly this file. On the desktop it carries the name
    // as it is, unlike the applications entry, whose name is encoded.
    ASSERT_EQ(TreeListing(Desktop()), std::set<std::string>{name + ".desktop"});
    ParsedEntry entry = ParseEntry(Read(Desktop() / (name + ".desktop")));
    ASSERT_EQ(entry.error, "");
    // One argument equal to the target shows both that the path was not split at blanks and that
    // nothing was added to it.
    EXPECT_EQ(entry.arguments, std::vector<std::string>{target});
    EXPECT_EQ(entry.values["Name"], name);
    EXPECT_EQ(entry.values["Comment"], text);
    EXPECT_EQ(entry.values["Path"], "/opt/" + text + "/");
    EXPECT_EQ(entry.values.count("Icon"), 0u);
    EXPECT_EQ(entry.values["Type"], "Application");
    EXPECT_EQ(entry.values["Terminal"], "false");
    // The applications entry says the same under a file name of plain characters.
    const std::string fileName = DesktopFileName(U16(name));
    ASSERT_EQ(fileName.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_"),
              std::string::npos);
    ParsedEntry application = ParseEntry(Read(Applications() / (fileName + ".desktop")));
    ASSERT_EQ(application.error, "");
    EXPECT_EQ(application.values, entry.values);
  }
}

TEST_F(DesktopShortcutTest, EscapesAsTheDesktopEntryFormatWritesThem) {
  struct Case {
    std::string target;
    std::string exec;
  };
  // A literal backslash in a quoted argument is four backslashes in the file, a dollar sign
  // "\\$", and a percent sign two.
  const Case cases[] = {
      {"C:\\Games\\$x", R"(Exec="C:\\\\Games\\\\\\$x")"},
      {"/opt/a \"b\" `c` 50%", R"(Exec="/opt/a \\"b\\" \\`c\\` 50%%")"},
      {"/opt/new\nline", R"(Exec="/opt/new\nline")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string text =
        DesktopEntryText(c.target, " Oak\tHelm ", "/opt/", "two\nlines", "oakhelm-Oak");
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // Blanks at either end are written as \s, since readers would trim them; a tab inside the text
    // becomes \t.
    EXPECT_NE(text.find("\nName=\\sOak\\tHelm\\s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=two\\nlines\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=oakhelm-Oak\n"), std::string::npos) << text;
  }
}

TEST_F(DesktopShortcutTest, TextsStopAtNulAndBrokenUtf16BecomesReplacement) {
  // The s suffix passes the NUL and the text behind it to the function, which has to stop there
  // itself. 0xD800 is half of a surrogate pair followed by a space, so it has no UTF-8 form and
  // becomes U+FFFD, the bytes EF BF BD. The complete pair for U+1F332 in the name turns into its
  // four UTF-8 bytes in the file name.
  CreateDesktopIcon(u"/opt/oakhelm/launcher\0--evil"s, u"Oak\U0001F332", u"/opt/oakhelm/",
                    u"broken \xD800 surrogate", {});
  ParsedEntry entry = ParseEntry(Read(Desktop() / "Oak\xf0\x9f\x8c\xb2.desktop"));
  ASSERT_EQ(entry.error, "");
  EXPECT_EQ(entry.arguments, std::vector<std::string>{"/opt/oakhelm/launcher"});
  EXPECT_EQ(entry.values["Comment"], "broken \xef\xbf\xbd surrogate");
}

}  // namespace
}  // namespace oak::platform
