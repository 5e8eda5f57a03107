#pragma once

namespace oak {

// libsodium picks its implementations once; every later call is cheap and thread-safe. Ends the
// process when the library cannot start.
void InitSodium();

}  // namespace oak
