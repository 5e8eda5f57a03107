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

#include "support/fixtures.h"

namespace oak::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::set<std::string> TreeListing(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(entry.path(), root).string());
  return names;
}

mode_t PermissionBits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::u16string U16(const std::string& utf8) {
  return utf8::utf8to16(utf8);
}

// A reader of desktop entries written from the format's rules, independent of the writer: each
// line is the group header or key=value; string escapes are undone; Exec is split into
// arguments with its quoting rules and field codes. A text that a reader would take in any
// other way than the writer meant fails here.
struct ParsedEntry {
  std::map<std::string, std::string> values;
  std::vector<std::string> arguments;
  std::string error;
};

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

std::optional<std::vector<std::string>> SplitExec(const std::string& exec) {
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
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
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
    raw.erase(0, raw.find_first_not_of(" \t"));
    raw.erase(raw.find_last_not_of(" \t\r") + 1);
    std::optional<std::string> value = UnescapeString(raw);
    if (!value) {
      entry.error = "bad escape: " + line;
      return entry;
    }
    entry.values[key] = *value;
  }
  std::optional<std::vector<std::string>> arguments = SplitExec(entry.values["Exec"]);
  if (!arguments)
    entry.error = "bad Exec: " + entry.values["Exec"];
  else
    entry.arguments = *arguments;
  return entry;
}

class DesktopShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Home() / "Desktop");
    environment_.Set("HOME", Home().string());
    environment_.Set("XDG_CONFIG_HOME", std::nullopt);
  }
  fs::path Home() const { return temp_ / "home"; }
  fs::path Desktop() const { return Home() / "Desktop"; }
  void WriteUserDirs(const fs::path& configFolder, const std::string& content) {
    fs::create_directories(configFolder);
    temp_.Write(fs::relative(configFolder / "user-dirs.dirs", temp_.Path()).string(), content);
  }
  std::string Read(const fs::path& path) {
    return temp_.Read(fs::relative(path, temp_.Path()).string());
  }

  test::TempFolder temp_;
  ScopedEnvironment environment_;
};

TEST_F(DesktopShortcutTest, WritesAnExecutableEntryAndNothingElse) {
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/",
                    u"Play Lineage 2 Oakhelm");
  EXPECT_EQ(TreeListing(Desktop()), std::set<std::string>{"Oakhelm.desktop"});
  EXPECT_EQ(Read(Desktop() / "Oakhelm.desktop"),
            "[Desktop Entry]\n"
            "Version=1.0\n"
            "Type=Application\n"
            "Name=Oakhelm\n"
            "Comment=Play Lineage 2 Oakhelm\n"
            "Exec=\"/opt/oakhelm/launcher\"\n"
            "Path=/opt/oakhelm/\n"
            "Icon=/opt/oakhelm/launcher\n"
            "Terminal=false\n");
  EXPECT_EQ(PermissionBits(Desktop() / "Oakhelm.desktop"), 0755u);
}

TEST_F(DesktopShortcutTest, EveryCallRewritesTheEntry) {
  fs::path entry = Desktop() / "Oakhelm.desktop";
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
  std::string first = Read(entry);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
  EXPECT_EQ(Read(entry), first);

  // A changed or damaged entry is replaced whole, permissions included.
  temp_.Write("home/Desktop/Oakhelm.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
  EXPECT_EQ(Read(entry), first);
  EXPECT_EQ(PermissionBits(entry), 0755u);
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play again");
  EXPECT_EQ(ParseEntry(Read(entry)).values["Comment"], "Play again");
  EXPECT_EQ(TreeListing(Desktop()), std::set<std::string>{"Oakhelm.desktop"});
}

TEST_F(DesktopShortcutTest, ANameWithFoldersWritesIntoAnExistingSubfolder) {
  struct Case {
    std::u16string name;
    std::string file;
  };
  const Case cases[] = {
      {u"Games\\Oakhelm", "Games/Oakhelm.desktop"},
      {u"Games/Oakhelm", "Games/Oakhelm.desktop"},
      {u"Games\\\\Online\\Oakhelm", "Games/Online/Oakhelm.desktop"},
  };
  fs::create_directories(Desktop() / "Games" / "Online");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove(Desktop() / c.file);
    CreateDesktopIcon(u"/opt/oakhelm/launcher", c.name, u"/opt/oakhelm/", u"Play");
    ASSERT_TRUE(fs::exists(Desktop() / c.file));
    EXPECT_EQ(ParseEntry(Read(Desktop() / c.file)).values["Name"], "Oakhelm");
  }
}

TEST_F(DesktopShortcutTest, WritesNothingWhereNoShortcutBelongs) {
  struct Case {
    const char* what;
    std::u16string name;
    bool removeDesktop;
  };
  const Case cases[] = {
      {"empty name", u"", false},
      {"missing subfolder", u"Games\\Oakhelm", false},
      {"missing subfolder with a slash", u"Games/Oakhelm", false},
      {"name that leaves the desktop", u"..\\Oakhelm", false},
      {"name that leaves the desktop with a slash", u"../Oakhelm", false},
      {"name without a file part", u"Games\\", false},
      {"name cut by a NUL to nothing", u"\0Oakhelm"s, false},
      {"missing desktop folder", u"Oakhelm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.removeDesktop) fs::remove_all(Desktop());
    std::set<std::string> before = TreeListing(temp_.Path());
    CreateDesktopIcon(u"/opt/oakhelm/launcher", c.name, u"/opt/oakhelm/", u"Play");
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
  const std::vector<std::optional<std::string>> homes = {std::nullopt, "", "home"};
  for (const std::optional<std::string>& home : homes) {
    SCOPED_TRACE(home.value_or("unset"));
    environment_.Set("HOME", home);
    std::set<std::string> before = TreeListing(temp_.Path());
    EXPECT_FALSE(DesktopFolder());
    CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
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
    fs::remove(Home() / ".config" / "user-dirs.dirs");
    if (c.userDirs != "-") WriteUserDirs(Home() / ".config", c.userDirs);
    EXPECT_EQ(DesktopFolder(), c.desktop);
  }

  // XDG_CONFIG_HOME moves the file; a relative value is invalid and ignored.
  WriteUserDirs(temp_ / "config", "XDG_DESKTOP_DIR=\"$HOME/FromConfigHome\"\n");
  environment_.Set("XDG_CONFIG_HOME", (temp_ / "config").string());
  EXPECT_EQ(DesktopFolder(), home + "/FromConfigHome");
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/FromDefault\"\n");
  environment_.Set("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(DesktopFolder(), home + "/FromDefault");
}

TEST_F(DesktopShortcutTest, TheEntryGoesIntoTheConfiguredDesktop) {
  fs::create_directories(Home() / "Schreibtisch");
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
  EXPECT_TRUE(fs::exists(Home() / "Schreibtisch" / "Oakhelm.desktop"));
  EXPECT_TRUE(fs::is_empty(Desktop()));

  // A configured desktop that does not exist gets nothing, and nothing goes to ~/Desktop.
  WriteUserDirs(Home() / ".config", "XDG_DESKTOP_DIR=\"$HOME/Missing\"\n");
  CreateDesktopIcon(u"/opt/oakhelm/launcher", u"Oakhelm", u"/opt/oakhelm/", u"Play");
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
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    fs::remove_all(Desktop());
    fs::create_directories(Desktop());
    CreateDesktopIcon(U16(target), U16(name), U16("/opt/" + text + "/"), U16(text));
    ASSERT_EQ(TreeListing(Desktop()), std::set<std::string>{name + ".desktop"});
    ParsedEntry entry = ParseEntry(Read(Desktop() / (name + ".desktop")));
    ASSERT_EQ(entry.error, "");
    EXPECT_EQ(entry.arguments, std::vector<std::string>{target});
    EXPECT_EQ(entry.values["Name"], name);
    EXPECT_EQ(entry.values["Comment"], text);
    EXPECT_EQ(entry.values["Path"], "/opt/" + text + "/");
    EXPECT_EQ(entry.values["Icon"], target);
    EXPECT_EQ(entry.values["Type"], "Application");
    EXPECT_EQ(entry.values["Terminal"], "false");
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
    std::string text = DesktopEntryText(c.target, " Oak\tHelm ", "/opt/", "two\nlines");
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=\\sOak\\tHelm\\s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=two\\nlines\n"), std::string::npos) << text;
  }
}

TEST_F(DesktopShortcutTest, TextsStopAtNulAndBrokenUtf16BecomesReplacement) {
  CreateDesktopIcon(u"/opt/oakhelm/launcher\0--evil"s, u"Oak\U0001F332", u"/opt/oakhelm/",
                    u"broken \xD800 surrogate");
  ParsedEntry entry = ParseEntry(Read(Desktop() / "Oak\xf0\x9f\x8c\xb2.desktop"));
  ASSERT_EQ(entry.error, "");
  EXPECT_EQ(entry.arguments, std::vector<std::string>{"/opt/oakhelm/launcher"});
  EXPECT_EQ(entry.values["Comment"], "broken \xef\xbf\xbd surrogate");
}

}  // namespace
}  // namespace oak::platform
