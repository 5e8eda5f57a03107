/*
 * Puts a font or a window layout into a launcher file. Both commands check their input before they
 * write, return 1 with a message on err when something is wrong, and return 0 after the write. The
 * font command reads the launcher's whole list of entries, changes it in memory and writes it back
 * at once, because adding one font may remove others. The layout command sets a single entry
 * through Write and leaves the list alone.
 */
#include "window_resources.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "display_fonts.h"
#include "formats/resource_archive.h"
#include "formats/resource_writer.h"
#include "launcher_resources.h"
#include "skin/layout.h"

namespace oak::packsmith {
namespace {

using formats::ResourceEntry;
using formats::ResourceType;

int Write(const std::string& launcher, ResourceEntry entry, std::ostream& out, std::ostream& err,
          const std::string& what) {
  std::string error;
  if (!formats::SetResource(launcher, std::move(entry), &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote " << what << " to " << launcher << "\n";
  return 0;
}

}  // namespace

int RunFont(const std::string& launcher, const std::string& fontFile, const std::string& name,
            std::ostream& out, std::ostream& err) {
  std::ifstream in(fontFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set without the end-of-file bit, so it stops
  // here. An empty file opens well and is left for IsFontFile to judge.
  if (!in.good() && !in.eof()) {
    err << "packsmith: cannot read " << fontFile << "\n";
    return 1;
  }
  if (!IsFontFile(bytes)) {
    err << "packsmith: " << fontFile << " is not an OpenType or TrueType font\n";
    return 1;
  }
  // Entry 0 of a message table holds the resource name, a "|" and the family name, so a name with
  // a "|" of its own could not be told from the family name after it.
  if (name.empty() || name.find('|') != std::string::npos) {
    err << "packsmith: the font's resource name must not be empty or hold \"|\"\n";
    return 1;
  }
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ReadLauncher(launcher, &entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  // The new font replaces the fonts no table names; one the tables still name stays until
  // "packsmith strings" stamps tables that name the new one, so the launcher never lacks a font.
  const std::vector<NamedFont> named = FontsNamedBy(entries);
  // The tables were asked for their fonts before this line; the entry changes only the list in
  // memory until WriteResources.
  formats::PutResource(entries, ResourceEntry{ResourceType::Data, std::nullopt, name, bytes});
  // The new name is passed beside the named ones because no table may name it yet, and the font
  // just added has to stay.
  const std::vector<std::string> removed = RemoveUnnamedFonts(entries, named, name);
  // The added font and the removals go out in one write, so there is no separate step between them
  // that could fail.
  if (!formats::WriteResources(launcher, entries, &error)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote the font " << name << " to " << launcher << "\n";
  for (const std::string& old : removed)
    out << "Removed the font " << old << ", which no message table names\n";
  // A set, so a font that several tables name with the same spelling is printed once.
  std::set<std::string> others;
  bool namedNow = false;
  for (const NamedFont& font : named) {
    if (formats::SameResourceName(font.name, name))
      namedNow = true;
    else
      others.insert(font.name);
  }
  // The hint is for a font that no table shows yet. With tables naming A and B, writing C lists
  // both; writing A says nothing, even though B is also named. When the tables name no font at all
  // there is nothing to contrast, and the hint is left out.
  if (!namedNow && !others.empty()) {
    out << "The message tables name the font";
    for (const std::string& other : others) out << " \"" << other << "\"";
    out << ", not " << name << ": stamp tables whose entry 0 is \"" << name
        << "|<the font's family name>\" with \"packsmith strings\" to show it; a font no table "
           "names goes then\n";
  }
  return 0;
}

int RunLayout(const std::string& launcher, const std::string& layoutFile,
              const std::string& picturesFolder, std::ostream& out, std::ostream& err) {
  std::ifstream file(std::filesystem::u8path(layoutFile), std::ios::binary);
  if (!file) {
    err << "packsmith: cannot read " << layoutFile << "\n";
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  std::string error;
  auto inlined = InlineLayoutPictures(source, picturesFolder, &error);
  // Parsing runs only when the pictures could be inlined, so error holds the message of whichever
  // step failed first, and the one test below serves both.
  auto layout = inlined ? ParseLayout(*inlined, {}, &error) : std::nullopt;
  if (!layout) {
    err << "packsmith: " << layoutFile << ": " << error << "\n"
        << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  // The same check the launcher makes at start: a layout it would refuse is not written.
  std::vector<std::string> problems = CheckLayout(*layout);
  // Nothing in the launcher enables a language button, so one shown disabled is a flag the
  // player sees and cannot click.
  for (const char* name : {"engBtn", "secondlangBtn"}) {
    // A layout without the control, or with it hidden, passes; only a flag that is visible and
    // disabled adds a problem.
    const LayoutControl* flag = layout->Find(name);
    if (flag && flag->visible && !flag->enabled)
      problems.push_back("control \"" + std::string(name) +
                         "\": a language button that is visible must also be enabled "
                         "(\"enabled\": true), or the player cannot click it; or hide it "
                         "(\"visible\": false)");
  }
  // Every problem is printed before giving up, so that one run shows all that has to be corrected
  // in the layout.
  for (const std::string& problem : problems)
    err << "packsmith: " << layoutFile << ": " << problem << "\n";
  if (!problems.empty()) {
    err << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  // The bytes stored are the layout text with its pictures inlined; the parsed layout served only
  // for the checks.
  ResourceEntry entry{ResourceType::Layout, std::nullopt, "TMAINFORM",
                      std::vector<uint8_t>(inlined->begin(), inlined->end())};
  return Write(launcher, std::move(entry), out, err, "the layout TMAINFORM");
}

}  // namespace oak::packsmith
