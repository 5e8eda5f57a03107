#pragma once
// packsmith's commands for what the window reads: the display font and the layout TMAINFORM.
#include <ostream>
#include <string>

namespace oak::packsmith {

// Writes an OpenType or TrueType font file as the data resource of that name (the name entry 0
// of the message tables gives before its "|").
int RunFont(const std::string& launcher, const std::string& fontFile, const std::string& name,
            std::ostream& out, std::ostream& err);

// Writes the layout document with its pictures, read from the pictures folder, as TMAINFORM.
int RunLayout(const std::string& launcher, const std::string& layoutFile,
              const std::string& picturesFolder, std::ostream& out, std::ostream& err);

}  // namespace oak::packsmith
