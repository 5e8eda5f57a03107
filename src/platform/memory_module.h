#pragma once
// A shared module carried inside the program's own file and loaded from memory, so that the
// program stays one file and pays for the module's libraries only when it asks for them.
#include <cstddef>
#include <string>

namespace oak::platform {

// Loads the module whose file bytes are given, under a name that error messages show. Returns the
// address of its symbol `entry`, or null with *error set. The module stays loaded for the life of
// the process: the libraries it brings in do not expect to be unloaded.
void* LoadMemoryModule(const void* bytes, size_t size, const std::string& name, const char* entry,
                       std::string* error);

}  // namespace oak::platform
