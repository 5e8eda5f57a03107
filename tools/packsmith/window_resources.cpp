#include "window_resources.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/resource_archive.h"
#include "platform/resource_writer.h"
#include "skin/layout.h"

namespace oak::packsmith {
namespace {

using platform::ResourceEntry;
using platform::ResourceType;

bool IsFont(const std::string& bytes) {
  if (bytes.size() < 12) return false;
  std::string tag = bytes.substr(0, 4);
  return tag == "OTTO" || tag == std::string("\0\1\0\0", 4) || tag == "true" || tag == "ttcf";
}

int Write(const std::string& launcher, ResourceEntry entry, std::ostream& out, std::ostream& err,
          const std::string& what) {
  std::string error;
  if (!platform::SetResource(launcher, std::move(entry), &error)) {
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
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    err << "packsmith: cannot read " << fontFile << "\n";
    return 1;
  }
  if (!IsFont(bytes)) {
    err << "packsmith: " << fontFile << " is not an OpenType or TrueType font\n";
    return 1;
  }
  if (name.empty() || name.find('|') != std::string::npos) {
    err << "packsmith: the font's resource name must not be empty or hold \"|\"\n";
    return 1;
  }
  ResourceEntry entry{ResourceType::Data, std::nullopt, name,
                      std::vector<uint8_t>(bytes.begin(), bytes.end())};
  return Write(launcher, std::move(entry), out, err, "the font " + name);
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
  auto layout = inlined ? ParseLayout(*inlined, {}, &error) : std::nullopt;
  if (!layout) {
    err << "packsmith: " << layoutFile << ": " << error << "\n"
        << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  // The same check the launcher makes at start: a layout it would refuse is not written.
  const std::vector<std::string> problems = CheckLayout(*layout);
  for (const std::string& problem : problems)
    err << "packsmith: " << layoutFile << ": " << problem << "\n";
  if (!problems.empty()) {
    err << "packsmith: " << launcher << " was not changed.\n";
    return 1;
  }
  ResourceEntry entry{ResourceType::Layout, std::nullopt, "TMAINFORM",
                      std::vector<uint8_t>(inlined->begin(), inlined->end())};
  return Write(launcher, std::move(entry), out, err, "the layout TMAINFORM");
}

}  // namespace oak::packsmith
