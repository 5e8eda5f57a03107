/*
 * Implements packsmith's command line: RunPacksmith declares the subcommands, parses the words and
 * calls one Run function. The commands that rewrite a launcher here share one path: check the
 * input, load the resource entries with ReadLauncher, change that list in memory, and hand the
 * whole list to WriteResources as the last step that can fail. A check that fails therefore
 * returns 1 with the launcher as it was. RunShow uses the same loading but only prints, through
 * one Show function for each part. Errors and warnings go to `err`, results to `out`.
 */
#include "packsmith.h"

#include <CLI/CLI.hpp>
#include <QImage>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "command_line.h"
#include "display_fonts.h"
#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/signature.h"
#include "engine/text.h"
#include "formats/resource_archive.h"
#include "formats/resource_writer.h"
#include "icon_command.h"
#include "launcher_resources.h"
#include "message_file.h"
#include "skin/pack_format.h"
#include "strip_command.h"
#include "version_strings.h"
#include "window_resources.h"

namespace oak::packsmith {
namespace {

using formats::ResourceEntry;
using formats::ResourceType;

bool IsSettingsEntry(const ResourceEntry& entry) {
  return entry.type == ResourceType::Data && entry.id && *entry.id == kSettingsResourceId;
}

// There are three outcomes: no record (*present false, nullopt), a record that cannot be parsed
// (*present true, nullopt) and a readable one. Callers need *present to tell the first two apart,
// since they warn or report differently.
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
  // A pointer to member lets one loop assign any of the fields, and lets Given find an option by
  // the field it sets.
  std::u16string SettingsFields::*field;
  const char* help;
  bool isSwitch;  // only "0" or "1" accepted
};

// A row's position is its identity: the same index is used in SettingsCommand::values and
// SettingsCommand::options. A new text field needs only a new row here, as the arrays take their
// size from the table and the loops run over it.
const SettingsOption kSettingsOptions[] = {
    {"--url", &SettingsFields::updateUrl,
     "Update server address, ending with \"/\" (files.xml is fetched relative to it)", false},
    {"--game-path", &SettingsFields::gamePath,
     "Game executable relative to the launcher's folder, \"\\\" between folders", false},
    {"--shortcut", &SettingsFields::shortcutName,
     "Desktop shortcut name without extension (empty: no shortcut); a Windows launcher also "
     "shows it as its description and product name",
     false},
    {"--skip-shortcut", &SettingsFields::skipShortcutText, "1: never write the desktop shortcut",
     true},
    {"--backup", &SettingsFields::backupText,
     "1: empty the folder backup/ before every full verification", true},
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
    {"--public-key", &SettingsFields::publicKey,
     "The operator's minisign public key, its .pub file or its key line: the launcher then uses "
     "only update lists signed with it (empty: no signature check)",
     false},
};
constexpr size_t kSettingsOptionCount = sizeof kSettingsOptions / sizeof kSettingsOptions[0];

// What the parse of the settings command leaves behind. CLI11 writes into these members by
// address, so the object must stay in place from the registration of the options until the parse
// is done. The Option pointers belong to the CLI::App and are needed afterwards to tell "not
// given" from "given as empty".
struct SettingsCommand {
  std::string launcher;
  std::array<std::string, kSettingsOptionCount> values;
  // Only options given on the command line are applied; the others keep the stored value.
  std::array<CLI::Option*, kSettingsOptionCount> options{};
  // Not in the record: the CompanyName of a Windows launcher's version resource.
  std::string company;
  CLI::Option* companyOption = nullptr;
  // The mirrors field is a list: given at all, the addresses replace the stored ones.
  std::vector<std::string> mirrors;
  CLI::Option* mirrorOption = nullptr;
};

// Works only after RunPacksmith has filled `options`, as it calls count() on the pointer. A field
// without a row in the table, such as `mirrors`, gives false.
bool Given(const SettingsCommand& command, std::u16string SettingsFields::*field) {
  for (size_t i = 0; i < kSettingsOptionCount; ++i)
    if (kSettingsOptions[i].field == field) return command.options[i]->count() > 0;
  return false;
}

// The --public-key value: a minisign .pub file when a file of that name exists, the key line
// otherwise.
std::optional<PublicKey> ReadPublicKeyOption(const std::string& value, std::string* error) {
  std::string text = value;
  std::error_code ignored;
  // The error_code form does not throw, so a key line that makes no usable path simply counts as
  // no file and is parsed as text.
  const bool isFile = std::filesystem::is_regular_file(value, ignored);
  if (isFile) {
    std::ifstream in(value, std::ios::binary);
    std::ostringstream content;
    // Inserting an empty file sets the fail bit on `content`, so an empty key file is refused here
    // and does not reach the parser.
    if (!in || !(content << in.rdbuf())) {
      *error = value + ": cannot read the public key file";
      return std::nullopt;
    }
    text = content.str();
  }
  std::string problem;
  std::optional<PublicKey> key = ParsePublicKey(text, &problem);
  if (!key)
    *error = (isFile ? value + ": " : std::string("--public-key: ")) + problem +
             "; give the .pub file that \"minisign -G\" wrote, or its second line";
  return key;
}

// Starts from the stored fields, lays the given options over them, checks the result as a whole
// and only then builds and writes the record. Because the merged fields are checked, not just the
// new ones, a stored value that breaks a rule also stops a command that did not mention it.
// Returns 0 after a write and 1 in every other case.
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
  // Only a warning, so that a damaged record can be replaced. The address is then empty too, so
  // the command goes on to write only if --url is among the options.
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
  // Counts decide, not values: --shortcut "" was given and clears the name, while leaving
  // --shortcut out keeps the stored one.
  for (size_t i = 0; i < kSettingsOptionCount; ++i)
    if (command.options[i]->count() > 0)
      fields.*kSettingsOptions[i].field = ToWide(command.values[i]);
  std::optional<PublicKey> publicKey;
  // Runs for a stored key as well as for a new one. An empty value skips it, which is how
  // --public-key "" takes the key away; `publicKey` then stays unset and the closing message about
  // signatures is left out.
  if (!fields.publicKey.empty()) {
    publicKey = ReadPublicKeyOption(ToUtf8(fields.publicKey), &error);
    if (!publicKey) {
      err << "packsmith: " << error << ". " << launcher << " was not changed.\n";
      return 1;
    }
    // Stamped as the bare key line, whatever form it was given in.
    fields.publicKey = ToWide(PublicKeyLine(*publicKey));
  }

  // Has to come before the check of the last character below, because back() may not be called on
  // an empty string.
  if (fields.updateUrl.empty()) {
    err << "packsmith: the launcher has no server address yet: give it with --url, like "
           "\"http://host/updates/\". "
        << launcher << " was not changed.\n";
    return 1;
  }
  // Without --mirror the stored list stays in `fields` untouched, and its addresses still go
  // through the check for the final slash below.
  if (command.mirrorOption->count() > 0) {
    std::vector<std::u16string> mirrors;
    // An empty value stands for no address: --mirror "" clears the list.
    for (const std::string& mirror : command.mirrors)
      if (!mirror.empty()) mirrors.push_back(ToWide(mirror));
    for (const std::u16string& mirror : mirrors) {
      // Each address is tested before JoinMirrors packs them into the one field, where a break
      // inside an address could no longer be told from the rest.
      if (mirror.find_first_of(u"\r\n") == std::u16string::npos) continue;
      err << "packsmith: a mirror address holds a line break. " << launcher
          << " was not changed.\n";
      return 1;
    }
    fields.mirrors = JoinMirrors(mirrors);
  }
  // Each address is paired with the option that sets it, so the error can name the one to correct.
  // The main address comes first and is therefore reported first.
  std::vector<std::pair<const char*, std::u16string>> addresses{{"--url", fields.updateUrl}};
  for (std::u16string& mirror : SplitMirrors(fields.mirrors))
    addresses.emplace_back("--mirror", std::move(mirror));
  for (const auto& [option, address] : addresses) {
    if (address.back() == u'/') continue;
    err << "packsmith: the server address \"" << ToUtf8(address)
        << "\" does not end with \"/\": the launcher fetches files.xml and every file relative "
           "to it, and refuses such an address. Give "
        << option << " like \"http://host/updates/\". " << launcher << " was not changed.\n";
    return 1;
  }

  ResourceEntry record;
  record.type = ResourceType::Data;
  record.id = kSettingsResourceId;
  // BuildSettingsRecord reports fields it cannot fit by throwing length_error. Nothing has been
  // written by then, so the message can say that the launcher was not changed.
  try {
    record.data = BuildSettingsRecord(fields);
  } catch (const std::length_error& e) {
    err << "packsmith: " << e.what() << "; " << launcher << " was not changed.\n";
    return 1;
  }
  formats::PutResource(entries, std::move(record));
  // A Windows launcher shows the game's name it makes its shortcut with, and the company, in its
  // version resource. An empty name means no shortcut, not a name.
  VersionStrings strings;
  // The name goes into the version resource only when --shortcut is on this command line; a stored
  // name from an earlier run does not cause a new stamp.
  if (Given(command, &SettingsFields::shortcutName) && !fields.shortcutName.empty())
    strings.name = fields.shortcutName;
  if (command.companyOption->count() > 0) strings.company = ToWide(command.company);
  // The callback reports through this variable, captured by reference. It is read only after
  // WriteResources has returned, to choose one of the notes below.
  VersionStamp stamp = VersionStamp::kNothingToDo;
  auto stampVersion = [&](std::vector<uint8_t>& program, std::string* what) {
    return StampVersionStrings(program, strings, &stamp, what);
  };
  if (!formats::WriteResources(launcher, entries, &error, stampVersion)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote the settings record (data " << kSettingsResourceId << ") to " << launcher << "\n";
  if (!fields.mirrors.empty())
    out << "The launcher falls back on " << SplitMirrors(fields.mirrors).size()
        << " mirror(s) when " << ToUtf8(fields.updateUrl) << " gives no update list\n";
  if (stamp == VersionStamp::kWritten) {
    // Pieces the sentence together from what was stamped: with both values it reads "the name as
    // FileDescription and ProductName, and CompanyName", with one value just that part.
    out << "Wrote " << (strings.name ? "the name as FileDescription and ProductName" : "")
        << (strings.name && strings.company ? ", and " : "")
        << (strings.company ? "CompanyName" : "") << " into the Windows version resource\n";
  } else if (stamp == VersionStamp::kNoVersionResource) {
    out << "Note: " << launcher
        << " was linked without a Windows version resource; Explorer and Task Manager show its "
           "file name\n";
  } else if (stamp == VersionStamp::kNotWindows && strings.company) {
    // Only the company is worth a note here, because it is kept nowhere else. The shortcut name is
    // in the settings record on every platform.
    out << "Note: only a Windows launcher keeps --company (in its version resource); " << launcher
        << " is not one\n";
  }
  if (publicKey)
    out << "The launcher accepts only update lists signed with the key "
        << KeyIdText(publicKey->keyId) << "\n";
  return 0;
}

// Reads and checks the messages file before the launcher, then makes sure that the fonts it names
// are there, swaps the string entries in memory and writes once. The font check must see the
// launcher's present entries, so a new font has to be stamped by an earlier "packsmith font" run.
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
  const std::vector<NamedFont> fonts = FontsNamedBy(*tables);
  // A launcher without a window skips the check, so its tables may name a font that it lacks.
  if (CarriesWindow(entries)) {
    std::set<std::string> refused;
    for (const NamedFont& font : fonts) {
      const std::string problem = FontProblem(entries, font.name);
      // insert() runs only for a font with a problem, and fails for one already reported. Two
      // tables naming the same missing font thus give one message, and the set being non-empty
      // later means that the command must stop.
      if (problem.empty() || !refused.insert(font.name).second) continue;
      err << "packsmith: " << messagesFile << ": the table at " << font.tableBase
          << " names the font \"" << font.name << "\", but " << problem
          << ". Stamp the font first: packsmith font " << launcher << " <font file> --name "
          << font.name << "\n";
    }
    if (!refused.empty()) {
      err << "packsmith: " << launcher << " was not changed.\n";
      return 1;
    }
  }
  // The file holds every message table: strings it no longer names would otherwise go on
  // lengthening a table.
  entries.erase(
      std::remove_if(entries.begin(), entries.end(),
                     [](const ResourceEntry& e) { return e.type == ResourceType::String; }),
      entries.end());
  // All old strings are gone at this point, so pushing cannot create a second entry for an id. The
  // map hands the ids over in ascending order, each once.
  for (const auto& [id, text] : *tables) {
    ResourceEntry entry;
    entry.type = ResourceType::String;
    entry.id = id;
    entry.data.assign(text.begin(), text.end());
    entries.push_back(std::move(entry));
  }
  // Uses the names from the new tables, so changing entry 0 from one font to another drops the old
  // one in the same write. With no window there is nothing to remove, since a single font resource
  // would already have made CarriesWindow true.
  const std::vector<std::string> removed = RemoveUnnamedFonts(entries, fonts, "");
  if (!formats::WriteResources(launcher, entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  // The parser lets no table through without its base entry, so counting multiples of 100 counts
  // tables: ids 0 to 8 and 100 to 108 give 18 messages in 2 tables.
  size_t tableCount = 0;
  for (const auto& [id, text] : *tables)
    if (id % 100 == 0) ++tableCount;
  out << "Wrote " << tables->size() << " messages in " << tableCount << " tables to " << launcher
      << "\n";
  for (const std::string& old : removed)
    out << "Removed the font " << old << ", which no message table names any more\n";
  return 0;
}

// The pictures the window takes from the image pack: the background, and for each message table
// the language-dependent pictures of the Full-check and Start buttons at the table's base + 50
// to 55.
struct PackPictureRole {
  int32_t id;
  std::string what;
};

// Gives 13 roles: the background under -1, then 50 to 55 and 150 to 155. The button names are in
// id order, so 153 is base 100 + 50 + 3, "Start button, disabled, second language". RunPack uses
// the list to refuse a folder, ShowPack to point out gaps in a stored pack.
std::vector<PackPictureRole> RequiredPictures() {
  static const char* const kButtonPictures[] = {
      "Full-check button, disabled", "Full-check button, up and down", "Full-check button, over",
      "Start button, disabled",      "Start button, up and down",      "Start button, over"};
  std::vector<PackPictureRole> roles{{-1, "window background"}};
  for (int32_t base : {0, 100}) {
    const char* table = base == 0 ? "first language" : "second language";
    for (int32_t i = 0; i < 6; ++i)
      roles.push_back({base + 50 + i, std::string(kButtonPictures[i]) + ", " + table});
  }
  return roles;
}

bool IsPackEntry(const ResourceEntry& entry) {
  return entry.type == ResourceType::Data && entry.id && *entry.id == kPackResourceId;
}

bool HasPngExtension(const std::string& fileName) {
  // Keeps the subtraction below from wrapping around. A file called just ".png" gets through and
  // is refused later, as its stem is empty and holds no number.
  if (fileName.size() < 4) return false;
  std::string extension = fileName.substr(fileName.size() - 4);
  // tolower is defined only for values of unsigned char, so the lambda takes its argument as one;
  // a plain negative char from a UTF-8 name would be out of range.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

// The id of a file named "<id>.png", the id written as the launcher asks for it: "-1.png",
// "50.png". "050.png" or "+50.png" would give a second name for one id.
std::optional<int32_t> PictureId(const std::string& fileName) {
  // Counts on a name that HasPngExtension has accepted; with fewer than four characters the length
  // would wrap around.
  std::string stem = fileName.substr(0, fileName.size() - 4);
  int32_t id = 0;
  auto [end, problem] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
  // Three things can rule a stem out: no number or one too large for 32 bits, characters left over
  // ("50a"), or a spelling that differs from the number's own ("-0" reads as 0 but prints as "0").
  if (problem != std::errc() || end != stem.data() + stem.size() || std::to_string(id) != stem)
    return std::nullopt;
  return id;
}

struct PackPicture {
  int32_t id;
  std::vector<uint8_t> png;
};

// The pictures of a folder, by id. Every problem found is added to *problems, so that the
// operator sees them all at once; files not ending in ".png" are not looked at.
std::vector<PackPicture> ReadPictureFolder(const std::string& folder,
                                           std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    problems->push_back(folder + ": not a folder; give the folder that holds the <id>.png files");
    return {};
  }
  std::vector<fs::path> files;
  // Neither the constructor nor increment() throws with an error_code, so a listing that breaks
  // off ends the loop and is reported after it, not taken for a complete folder.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;  // a dangling link is no picture, not a reason to stop listing
    if (it->is_regular_file(ignored) && HasPngExtension(it->path().filename().string()))
      files.push_back(it->path());
  }
  if (error) {
    problems->push_back(folder + ": cannot list the folder: " + error.message());
    return {};
  }
  // The order of a directory listing is not fixed. Sorting makes the messages come out the same on
  // each run and settles which of two files for one id counts as the second: with "50.PNG" and
  // "50.png" it is "50.png".
  std::sort(files.begin(), files.end());

  std::map<int32_t, PackPicture> pictures;
  std::map<int32_t, std::string> fileOfId;
  for (const fs::path& path : files) {
    const std::string file = path.string();
    std::optional<int32_t> id = PictureId(path.filename().string());
    if (!id) {
      problems->push_back(file + ": name a picture <id>.png with the id in plain decimal, like " +
                          "50.png or -1.png");
      continue;
    }
    if (fileOfId.count(*id)) {
      problems->push_back(file + ": a second file for id " + std::to_string(*id) + " beside " +
                          fileOfId[*id]);
      continue;
    }
    // Noted before the file is read, so a picture that is there but damaged gets one message about
    // the damage and is not also listed as missing.
    fileOfId[*id] = file;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      problems->push_back(file + ": cannot read it: " + std::strerror(errno));
      continue;
    }
    // The launcher finds the end of a picture only by its IEND chunk, so a cut file would run
    // into the next picture; Qt then says whether the picture itself decodes.
    std::optional<size_t> length = PngFileLength(bytes.data(), bytes.size());
    if (!length) {
      problems->push_back(file + ": not a complete PNG file (signature, IHDR ... IEND)");
      continue;
    }
    // Bytes after the end of the PNG are dropped, so the pack gets the picture and nothing else.
    bytes.resize(*length);
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG")) {
      problems->push_back(file + ": not a PNG picture that can be decoded");
      continue;
    }
    pictures[*id] = PackPicture{*id, std::move(bytes)};
  }

  // Asks fileOfId, not `pictures`, because the latter lacks the files that were found but refused.
  for (const PackPictureRole& role : RequiredPictures())
    if (!fileOfId.count(role.id))
      problems->push_back(folder + ": missing " + std::to_string(role.id) + ".png (" + role.what +
                          ")");

  // The map gives the pictures in ascending id order, so -1 comes first. Ids outside the required
  // ones are passed on too; they are extra, not an error.
  std::vector<PackPicture> sorted;
  for (auto& [id, picture] : pictures) sorted.push_back(std::move(picture));
  return sorted;
}

// The folder is examined completely before the launcher is opened, and one problem in it is enough
// to stop. BuildPack then joins the pictures into a single data entry, which PutResource places
// among the entries that were read.
int RunPack(const std::string& launcher, const std::string& folder, std::ostream& out,
            std::ostream& err) {
  std::vector<std::string> problems;
  std::vector<PackPicture> pictures = ReadPictureFolder(folder, &problems);
  if (!problems.empty()) {
    for (const std::string& problem : problems) err << "packsmith: " << problem << "\n";
    err << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ReadLauncher(launcher, &entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }

  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pngs;
  for (PackPicture& picture : pictures) {
    if (picture.id == -1) {
      std::optional<PngHeader> header = ReadPngHeader(picture.png.data(), picture.png.size());
      // In a PNG header, colour types 4 and 6 are the ones with an alpha channel. Its absence
      // changes only how the window looks, so it is a warning and the command goes on.
      if (header && header->colorType != 6 && header->colorType != 4)
        err << "packsmith: warning: " << folder
            << ": -1.png has no alpha channel; the window background will be an opaque "
               "rectangle\n";
    }
    // The bytes are moved, so the header has to be read before this; afterwards picture.png is no
    // longer usable.
    pngs.emplace_back(picture.id, std::move(picture.png));
  }
  ResourceEntry pack;
  pack.type = ResourceType::Data;
  pack.id = kPackResourceId;
  try {
    pack.data = BuildPack(pngs);
  } catch (const std::length_error& e) {
    err << "packsmith: " << e.what() << "; " << launcher << " was not changed.\n";
    return 1;
  }
  // Taken now for the closing message, because the next line moves `pack` away.
  size_t packSize = pack.data.size();
  formats::PutResource(entries, std::move(pack));
  if (!formats::WriteResources(launcher, entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote the image pack (data " << kPackResourceId << ", " << pngs.size() << " pictures, "
      << packSize << " bytes) to " << launcher << "\n";
  return 0;
}

const char* ColorTypeName(uint8_t colorType) {
  switch (colorType) {
    case 0:
      return "grey";
    case 2:
      return "truecolour";
    case 3:
      return "indexed";
    case 4:
      return "grey with alpha";
    case 6:
      return "truecolour with alpha";
  }
  return "unknown colour type";
}

// Lists the pictures in a launcher's pack and names the required ones it lacks. An absent or
// damaged pack ends in one line of text; neither is an error for the caller. The index is walked
// once, with the lines kept back so that they can be printed in reverse.
void ShowPack(std::ostream& out, const std::vector<ResourceEntry>& entries) {
  out << "Image pack (data " << kPackResourceId << "):";
  auto found = std::find_if(entries.begin(), entries.end(), IsPackEntry);
  if (found == entries.end()) {
    out << " none; the launcher will end at start. Write one with \"packsmith pack\".\n";
    return;
  }
  ParsedPack pack = ParsePack(found->data);
  if (!pack.Valid()) {
    out << " damaged (" << DescribePackDamage(pack.damage) << "); the launcher will end at start\n";
    return;
  }
  out << " " << pack.index.size() << " pictures\n";
  // The pictures lie in front of the index in the body, so its start is the limit for reading any
  // of them.
  const size_t picturesEnd = pack.IndexStart();
  std::set<int32_t> ids;
  std::vector<std::string> lines;
  // The index is in reading order, where the first entry of an id is the one the launcher uses;
  // the lines are printed the other way round, in the order of the pictures.
  for (const PackEntry& entry : pack.index) {
    const uint8_t* png = pack.body.data() + entry.offset;
    // The room up to the index, not the picture's own size, which PngFileLength works out. The
    // subtraction is unsigned and counts on the offset being no larger than picturesEnd, so it
    // belongs after the Valid() test.
    const size_t available = picturesEnd - static_cast<size_t>(entry.offset);
    std::ostringstream line;
    line << "  " << std::left << std::setw(8) << entry.id;
    std::optional<size_t> length = PngFileLength(png, available);
    std::optional<PngHeader> header = ReadPngHeader(png, available);
    if (length && header) {
      line << std::right << std::setw(10) << *length << " bytes  " << header->width << "x"
           << header->height << ", " << ColorTypeName(header->colorType);
    } else {
      line << "no PNG at offset " << entry.offset;
    }
    // With 50 twice in the index, the second one met gets the remark. Since the lines are printed
    // in reverse, the entry that is used stands below it, which is what "later" means to the
    // reader.
    if (!ids.insert(entry.id).second) line << " (not used: a later entry has the same id)";
    lines.push_back(line.str());
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) out << *line << "\n";
  // An id counts as present even if its entry holds no PNG; that entry already has a line of its
  // own saying so.
  for (const PackPictureRole& role : RequiredPictures())
    if (!ids.count(role.id))
      out << "  missing " << role.id << " (" << role.what
          << "); the launcher will fail to show it\n";
}

// Takes the font names from the string entries and looks each one up the way "packsmith strings"
// does, so both commands judge a font alike. Here a missing font is a warning within the report. A
// launcher without a window is dealt with first, because a font its tables name is not needed.
void ShowFonts(std::ostream& out, const std::string& launcher,
               const std::vector<ResourceEntry>& entries) {
  out << "Fonts (entry 0 of the message tables):";
  if (!CarriesWindow(entries)) {
    out << " none; a launcher without a window (no image pack, layout or font) needs none\n";
    return;
  }
  const std::vector<NamedFont> named = FontsNamedBy(entries);
  if (named.empty()) {
    out << " no message table names one. Write the tables with \"packsmith strings\".\n";
    return;
  }
  out << "\n";
  for (const NamedFont& font : named) {
    out << "  table " << std::left << std::setw(6) << font.tableBase << std::setw(16)
        << ("\"" + font.name + "\"") << std::right;
    const std::string problem = FontProblem(entries, font.name);
    if (problem.empty()) {
      // The result is used without comparing it to end(): an empty problem means that FontProblem
      // found an entry under these same conditions. If its lookup changes, this one has to change
      // with it.
      const auto found = std::find_if(entries.begin(), entries.end(), [&](const ResourceEntry& e) {
        return e.type == ResourceType::Data && !e.id &&
               formats::SameResourceName(e.name, font.name);
      });
      out << std::setw(10) << found->data.size() << " bytes\n";
    } else {
      out << "warning: " << problem
          << "; the window shows its texts in a system font. Stamp the font with: packsmith font "
          << launcher << " <font file> --name " << font.name << "\n";
    }
  }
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
  // Reached for a type value outside the enumeration's three, which may be read from a file.
  // RunShow then prints the number instead.
  return nullptr;
}

// Texts are shown between quotes, as stored: no escapes, so a game path reads as it is typed.
void ShowText(std::ostream& out, const char* name, const std::u16string& text) {
  out << "  " << std::left << std::setw(20) << name << '"' << ToUtf8(text) << "\"\n";
}

// The stored text and its meaning are printed side by side, as in "0" (off). The caller works out
// `set`, because some fields are read with FlagTextIsSet and others with SwitchTextIsSet.
void ShowFlag(std::ostream& out, const char* name, const std::u16string& text, bool set) {
  out << "  " << std::left << std::setw(20) << name << '"' << ToUtf8(text) << '"'
      << (set ? " (on)" : " (off)") << "\n";
}

void ShowMirrors(std::ostream& out, const std::u16string& field) {
  const std::vector<std::u16string> mirrors = SplitMirrors(field);
  out << "  " << std::left << std::setw(20) << "mirrors";
  if (mirrors.empty()) {
    out << "none (only updateUrl)\n";
    return;
  }
  out << mirrors.size() << ", tried in this order after updateUrl\n";
  for (const std::u16string& mirror : mirrors) out << "    \"" << ToUtf8(mirror) << "\"\n";
}

// Puts the stored text through the same ParsePublicKey that the settings command uses, so a key
// that it would refuse shows up as damaged with the reason. Unlike that command, it never takes
// the text for a file name.
void ShowPublicKey(std::ostream& out, const std::u16string& text) {
  out << "  " << std::left << std::setw(20) << "publicKey";
  if (text.empty()) {
    out << "none (update lists are not checked for a signature)\n";
    return;
  }
  std::string problem;
  std::optional<PublicKey> key = ParsePublicKey(ToUtf8(text), &problem);
  if (key)
    out << "key id " << KeyIdText(key->keyId) << " (" << ToUtf8(text) << ")\n";
  else
    out << "damaged: " << problem << "; the launcher will refuse every update list\n";
}

// Prints the settings, the pack, the fonts and then every resource. Missing or damaged parts are
// described in the text and the result is still 0; only a launcher that ReadLauncher refuses gives
// 1, with nothing written to `stream`.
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
  // `present` has to be tested first, as `settings` is empty both for a missing record and for an
  // unreadable one.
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
    ShowPublicKey(out, f.publicKey);
    ShowMirrors(out, f.mirrors);
  }
  ShowPack(out, entries);
  ShowFonts(out, launcher, entries);

  out << "Resources: " << entries.size() << "\n";
  for (const ResourceEntry& entry : entries) {
    const char* type = TypeName(entry.type);
    std::string typeText = type ? type : "type " + std::to_string(static_cast<int>(entry.type));
    // A resource is known either by number or by name. Names are put in quotes, so a resource
    // named "100" cannot be mistaken for the one with id 100.
    std::string key = entry.id ? std::to_string(*entry.id) : "\"" + entry.name + "\"";
    out << "  " << std::left << std::setw(8) << typeText << std::setw(12) << key << std::right
        << std::setw(10) << entry.data.size() << " bytes";
    // Only strings are printed with their content; the other types can hold arbitrary bytes.
    if (entry.type == ResourceType::String)
      out << "  \"" << std::string(entry.data.begin(), entry.data.end()) << '"';
    out << "\n";
  }
  stream << out.str();
  return 0;
}

}  // namespace

// Sets up the whole command line first and acts afterwards. Each subcommand writes its words into
// local variables bound by reference, so these must live until the parse is over, and no Run
// function is called before it. The result is the process's exit code.
int RunPacksmith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Writes the settings, message tables, font, image pack, layout and icon into a built "
      "launcher, and builds animated button strips.",
      "packsmith");
  // Exactly one subcommand must be given. The chain of tests at the end depends on this.
  app.require_subcommand(1);

  SettingsCommand settings;
  CLI::App* settingsCommand = app.add_subcommand(
      "settings",
      "Write the settings record; fields not given keep the values the launcher has now");
  settingsCommand->add_option("launcher", settings.launcher, "The launcher executable")->required();
  for (size_t i = 0; i < kSettingsOptionCount; ++i) {
    const SettingsOption& option = kSettingsOptions[i];
    // The index links the table row, the place for the value and the option itself. A mix-up would
    // store one option's value in another's field without any error.
    settings.options[i] = settingsCommand->add_option(option.name, settings.values[i], option.help);
    // Any other word for a switch ends as a parse error, before RunSettings or the launcher file
    // comes into play.
    if (option.isSwitch) settings.options[i]->check(CLI::IsMember({"0", "1"}));
  }
  settings.companyOption = settingsCommand->add_option(
      "--company", settings.company,
      "Company name of a Windows launcher's version resource (Explorer's properties show it)");
  // Bound to a vector, so repeated options add up in the order given, which is the order in which
  // RunSettings stores them.
  settings.mirrorOption = settingsCommand->add_option(
      "--mirror", settings.mirrors,
      "A further update server address, ending with \"/\", that serves the same publication; "
      "repeat it for several, tried in the order given when the ones before give no update list. "
      "Given, the addresses replace the stamped ones; --mirror \"\" removes them all");
  // One address an occurrence, so that an address is never taken for the launcher's name.
  settings.mirrorOption->allow_extra_args(false);

  std::string stringsLauncher, messagesFile;
  CLI::App* stringsCommand =
      app.add_subcommand("strings",
                         "Replace the message tables with the ones of a messages file; stamp the "
                         "font that their entry 0 names first");
  stringsCommand->add_option("launcher", stringsLauncher, "The launcher executable")->required();
  stringsCommand
      ->add_option("messages", messagesFile,
                   "UTF-8 file of lines: id, blanks, \"text\" (see resources/messages.txt)")
      ->required();

  std::string packLauncher, pictureFolder;
  CLI::App* packCommand = app.add_subcommand(
      "pack", "Replace the image pack with the PNG pictures of a folder, one file <id>.png each");
  packCommand->add_option("launcher", packLauncher, "The launcher executable")->required();
  packCommand
      ->add_option("folder", pictureFolder,
                   "Folder of <id>.png files; it must hold -1 (background) and 50 to 55 and 150 "
                   "to 155 (the Start and Full-check pictures of both languages)")
      ->required();

  std::string fontLauncher, fontFile, fontName;
  CLI::App* fontCommand = app.add_subcommand(
      "font", "Replace the display font (the data resource that message entry 0 names)");
  fontCommand->add_option("launcher", fontLauncher, "The launcher executable")->required();
  fontCommand->add_option("font", fontFile, "An OpenType or TrueType font file")->required();
  fontCommand->add_option("--name", fontName, "The resource name, as entry 0 gives it before \"|\"")
      ->required();

  std::string layoutLauncher, layoutFile, layoutPictures;
  CLI::App* layoutCommand =
      app.add_subcommand("layout", "Replace the window layout TMAINFORM and its pictures");
  layoutCommand->add_option("launcher", layoutLauncher, "The launcher executable")->required();
  layoutCommand
      ->add_option("layout", layoutFile,
                   "The layout document (every key is in docs/layout.md; resources/layout.json is "
                   "the default)")
      ->required();
  // The only argument of this command that is not required; left out, RunLayout gets an empty
  // folder name.
  layoutCommand->add_option("pictures", layoutPictures, "Folder of the pictures the layout names");

  std::string stripFrames, stripFile;
  // The one subcommand without a launcher argument: it takes a folder and the file to write.
  CLI::App* stripCommand = app.add_subcommand(
      "strip",
      "Build an animated button picture from a folder of numbered PNG frames (frame1.png, "
      "frame2.png, ...): the strip the button plays, for the image pack or the layout");
  stripCommand->add_option("frames", stripFrames, "Folder of the frames, all of one size")
      ->required();
  stripCommand->add_option("strip", stripFile, "The PNG file to write, like my-skin/pack/54.png")
      ->required();

  std::string iconLauncher, iconFile;
  CLI::App* iconCommand = app.add_subcommand(
      "icon", "Replace the icon of the desktop shortcut and of the application's menu entry");
  iconCommand->add_option("launcher", iconLauncher, "The launcher executable")->required();
  iconCommand->add_option("icon", iconFile, "A square PNG picture, such as 256x256")->required();

  std::string showLauncher;
  CLI::App* showCommand =
      app.add_subcommand("show", "Print the settings and list the resources of a launcher");
  showCommand->add_option("launcher", showLauncher, "The launcher executable")->required();

  // A value here means that the run is over, be it after --help or after a parse error. Otherwise
  // the variables above are filled and the required arguments are present.
  if (std::optional<int> code = tools::ParseCommandLine(app, arguments, out, err)) return *code;

  // One of the subcommands has been parsed, so at most one test holds, and when none does it was
  // "show", which needs no test of its own.
  if (settingsCommand->parsed()) return RunSettings(settings, out, err);
  if (stringsCommand->parsed()) return RunStrings(stringsLauncher, messagesFile, out, err);
  if (packCommand->parsed()) return RunPack(packLauncher, pictureFolder, out, err);
  if (fontCommand->parsed()) return RunFont(fontLauncher, fontFile, fontName, out, err);
  if (layoutCommand->parsed())
    return RunLayout(layoutLauncher, layoutFile, layoutPictures, out, err);
  if (stripCommand->parsed()) return RunStrip(stripFrames, stripFile, out, err);
  if (iconCommand->parsed()) return RunIcon(iconLauncher, iconFile, out, err);
  return RunShow(showLauncher, out, err);
}

}  // namespace oak::packsmith
