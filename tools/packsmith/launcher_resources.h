#pragma once
// Reading the resources of the launcher a packsmith command rewrites.
#include <string>
#include <vector>

#include "formats/resource_archive.h"

namespace oak::packsmith {

// Every resource of the launcher, or false with *error naming the file and the problem. Unlike
// ReadAllResources alone, an archive whose entries cannot be read is an error, so that a rewrite
// never drops resources it could not read.
bool ReadLauncher(const std::string& launcher, std::vector<formats::ResourceEntry>* entries,
                  std::string* error);

}  // namespace oak::packsmith
