#include "packsmith.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/text.h"
#include "message_file.h"
#include "platform/resource_archive.h"
#include "platform/resource_writer.h"

namespace oak::packsmith {
namespace {

using platform::ResourceEntry;
using platform::ResourceType;

bool IsSettingsEntry(const ResourceEntry& entry) {
  return entry.type == ResourceType::Data && entry.id && *entry.id == kSettingsResourceId;
}

// Every resource of the launcher, or false with *error naming the file and the problem. Unlike
// ReadAllResources alone, an archive whose entries cannot be read is an error, so that a rewrite
// never drops resources it could not read.
bool ReadLauncher(const std::string& launcher, std::vector<ResourceEntry>* entries,
                  std::string* error) {
  int fd = ::open(launcher.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = launcher + ": cannot open the launcher: " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) {
    *error = launcher + ": not a regular file; give the path of the launcher executable";
    return false;
  }
  *entries = platform::ReadAllResources(launcher);
  std::optional<platform::ResourceArchive> archive = platform::ResourceArchive::OpenFile(launcher);
  if (archive && entries->size() != archive->Entries().size()) {
    *error = launcher + ": cannot read the resources it carries; the launcher was not changed";
    return false;
  }
  return true;
}

std::optional<SettingsFields> FindSettings(const std::vector<ResourceEntry>& entries,
                                           bool* present) {
  auto found = std::find_if(entries.begin(), entries.end(), IsSettingsEntry);
  *present = found != entries.end();
  if (!*present) return std::nullopt;
  return ParseSettingsRecord(found->data);
}

// The options of the settings command and the record field each one sets.
struct SettingsOption {
  const char* name;
  std::u16string SettingsFields::*field;
  const char* help;
  bool isSwitch;  // only "0" or "1" accepted
};

const SettingsOption kSettingsOptions[] = {
    {"--url", &SettingsFields::updateUrl,
     "Update server address, ending with \"/\" (files.xml is fetched relative to it)", false},
    {"--game-path", &SettingsFields::gamePath,
     "Game executable relative to the launcher's folder, \"\\\" between folders", false},
    {"--shortcut", &SettingsFields::shortcutName,
     "Desktop shortcut name without extension (empty: no shortcut)", false},
    {"--skip-shortcut", &SettingsFields::skipShortcutText, "1: never write the desktop shortcut",
     true},
    {"--backup", &SettingsFields::backupText, "1: keep replaced files in backup/", true},
    {"--website", &SettingsFields::websiteUrl, "Address of the website button", false},
    {"--forum", &SettingsFields::forumUrl, "Address of the forum button", false},
    {"--social", &SettingsFields::socialUrl, "Address of the social page button", false},
    {"--account", &SettingsFields::accountUrl, "Address of the account panel button", false},
    {"--hidden", &SettingsFields::hiddenUrl, "Address of the hidden button", false},
    {"--news", &SettingsFields::newsUrl, "News page address (empty: no page is loaded)", false},
    {"--skip-peer-verify", &SettingsFields::skipPeerVerifyText,
     "1: do not verify the server's certificate", true},
    {"--skip-host-verify", &SettingsFields::skipHostVerifyText,
     "1: do not verify the certificate's host name", true},
};
constexpr size_t kSettingsOptionCount = sizeof kSettingsOptions / sizeof kSettingsOptions[0];

struct SettingsCommand {
  std::string launcher;
  std::array<std::string, kSettingsOptionCount> values;
  // Only options given on the command line are applied; the others keep the stored value.
  std::array<CLI::Option*, kSettingsOptionCount> options{};
};

int RunSettings(const SettingsCommand& command, std::ostream& out, std::ostream& err) {
  const std::string& launcher = command.launcher;
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ReadLauncher(launcher, &entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  bool present = false;
  std::optional<SettingsFields> existing = FindSettings(entries, &present);
  if (present && !existing)
    err << "packsmith: warning: " << launcher
        << ": its settings record cannot be read (damaged, or written with another mask); "
           "fields not given now will be empty\n";
  SettingsFields fields;
  if (existing) {
    fields = *existing;
  } else {
    // An empty flag text reads as set; a new record starts with both flags off instead.
    fields.skipShortcutText = u"0";
    fields.backupText = u"0";
  }
  for (size_t i = 0; i < kSettingsOptionCount; ++i)
    if (command.options[i]->count() > 0)
      fields.*kSettingsOptions[i].field = ToWide(command.values[i]);

  if (fields.updateUrl.empty()) {
    err << "packsmith: the launcher has no server address yet: give it with --url, like "
           "\"http://host/updates/\". "
        << launcher << " was not changed.\n";
    return 1;
  }
  if (fields.updateUrl.back() != u'/') {
    err << "packsmith: the server address \"" << ToUtf8(fields.updateUrl)
        << "\" does not end with \"/\": the launcher fetches files.xml and every file relative "
           "to it, and refuses such an address. Give --url like \"http://host/updates/\". "
        << launcher << " was not changed.\n";
    return 1;
  }

  ResourceEntry record;
  record.type = ResourceType::Data;
  record.id = kSettingsResourceId;
  try {
    record.data = BuildSettingsRecord(fields);
  } catch (const std::length_error& e) {
    err << "packsmith: " << e.what() << "; " << launcher << " was not changed.\n";
    return 1;
  }
  platform::PutResource(entries, std::move(record));
  if (!platform::WriteResources(launcher, entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote the settings record (data " << kSettingsResourceId << ") to " << launcher << "\n";
  return 0;
}

int RunStrings(const std::string& launcher, const std::string& messagesFile, std::ostream& out,
               std::ostream& err) {
  std::string error;
  std::optional<MessageTables> tables = ReadMessageFile(messagesFile, &error);
  if (!tables) {
    err << "packsmith: " << error << "\n"
        << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  std::vector<ResourceEntry> entries;
  if (!ReadLauncher(launcher, &entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  // The file holds every message table: strings it no longer names would otherwise go on
  // lengthening a table.
  entries.erase(
      std::remove_if(entries.begin(), entries.end(),
                     [](const ResourceEntry& e) { return e.type == ResourceType::String; }),
      entries.end());
  for (const auto& [id, text] : *tables) {
    ResourceEntry entry;
    entry.type = ResourceType::String;
    entry.id = id;
    entry.data.assign(text.begin(), text.end());
    entries.push_back(std::move(entry));
  }
  if (!platform::WriteResources(launcher, entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  size_t tableCount = 0;
  for (const auto& [id, text] : *tables)
    if (id % 100 == 0) ++tableCount;
  out << "Wrote " << tables->size() << " messages in " << tableCount << " tables to " << launcher
      << "\n";
  return 0;
}

const char* TypeName(ResourceType type) {
  switch (type) {
    case ResourceType::String:
      return "string";
    case ResourceType::Data:
      return "data";
    case ResourceType::Layout:
      return "layout";
  }
  return nullptr;
}

// Texts are shown between quotes, as stored: no escapes, so a game path reads as it is typed.
void ShowText(std::ostream& out, const char* name, const std::u16string& text) {
  out << "  " << std::left << std::setw(20) << name << '"' << ToUtf8(text) << "\"\n";
}

void ShowFlag(std::ostream& out, const char* name, const std::u16string& text, bool set) {
  out << "  " << std::left << std::setw(20) << name << '"' << ToUtf8(text) << '"'
      << (set ? " (on)" : " (off)") << "\n";
}

int RunShow(const std::string& launcher, std::ostream& stream, std::ostream& err) {
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ReadLauncher(launcher, &entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  // Formatted apart so that the column settings do not stay on the caller's stream.
  std::ostringstream out;
  bool present = false;
  std::optional<SettingsFields> settings = FindSettings(entries, &present);
  out << "Settings (data " << kSettingsResourceId << "):";
  if (!present) {
    out << " none; the launcher will refuse to start. Write them with \"packsmith settings\".\n";
  } else if (!settings) {
    out << " cannot be read (damaged, or written with another mask)\n";
  } else {
    const SettingsFields& f = *settings;
    out << "\n";
    ShowText(out, "reservedText", f.reservedText);
    ShowText(out, "updateUrl", f.updateUrl);
    ShowText(out, "shortcutName", f.shortcutName);
    ShowFlag(out, "skipShortcut", f.skipShortcutText, FlagTextIsSet(f.skipShortcutText));
    ShowFlag(out, "backup", f.backupText, FlagTextIsSet(f.backupText));
    ShowText(out, "gamePath", f.gamePath);
    ShowText(out, "websiteUrl", f.websiteUrl);
    ShowText(out, "forumUrl", f.forumUrl);
    ShowText(out, "socialUrl", f.socialUrl);
    ShowText(out, "accountUrl", f.accountUrl);
    ShowText(out, "hiddenUrl", f.hiddenUrl);
    ShowText(out, "newsUrl", f.newsUrl);
    ShowFlag(out, "skipPeerVerify", f.skipPeerVerifyText, SwitchTextIsSet(f.skipPeerVerifyText));
    ShowFlag(out, "skipHostVerify", f.skipHostVerifyText, SwitchTextIsSet(f.skipHostVerifyText));
  }

  out << "Resources: " << entries.size() << "\n";
  for (const ResourceEntry& entry : entries) {
    const char* type = TypeName(entry.type);
    std::string typeText = type ? type : "type " + std::to_string(static_cast<int>(entry.type));
    std::string key = entry.id ? std::to_string(*entry.id) : "\"" + entry.name + "\"";
    out << "  " << std::left << std::setw(8) << typeText << std::setw(12) << key << std::right
        << std::setw(10) << entry.data.size() << " bytes";
    if (entry.type == ResourceType::String)
      out << "  \"" << std::string(entry.data.begin(), entry.data.end()) << '"';
    out << "\n";
  }
  stream << out.str();
  return 0;
}

}  // namespace

int RunPacksmith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app("Writes the settings and message tables into a built launcher.", "packsmith");
  app.require_subcommand(1);

  SettingsCommand settings;
  CLI::App* settingsCommand = app.add_subcommand(
      "settings",
      "Write the settings record; fields not given keep the values the launcher has now");
  settingsCommand->add_option("launcher", settings.launcher, "The launcher executable")->required();
  for (size_t i = 0; i < kSettingsOptionCount; ++i) {
    const SettingsOption& option = kSettingsOptions[i];
    settings.options[i] = settingsCommand->add_option(option.name, settings.values[i], option.help);
    if (option.isSwitch) settings.options[i]->check(CLI::IsMember({"0", "1"}));
  }

  std::string stringsLauncher, messagesFile;
  CLI::App* stringsCommand =
      app.add_subcommand("strings", "Replace the message tables with the ones of a messages file");
  stringsCommand->add_option("launcher", stringsLauncher, "The launcher executable")->required();
  stringsCommand
      ->add_option("messages", messagesFile,
                   "UTF-8 file of lines: id, blanks, \"text\" (see resources/messages.txt)")
      ->required();

  std::string showLauncher;
  CLI::App* showCommand =
      app.add_subcommand("show", "Print the settings and list the resources of a launcher");
  showCommand->add_option("launcher", showLauncher, "The launcher executable")->required();

  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e, out, err);
    return code == 0 ? 0 : 1;
  }

  if (settingsCommand->parsed()) return RunSettings(settings, out, err);
  if (stringsCommand->parsed()) return RunStrings(stringsLauncher, messagesFile, out, err);
  return RunShow(showLauncher, out, err);
}

}  // namespace oak::packsmith
