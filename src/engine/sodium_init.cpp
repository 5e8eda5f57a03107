/*
 * Starts libsodium on the first call and remembers the outcome for the rest of the process.
 */
#include "engine/sodium_init.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace oak {

void InitSodium() {
  // sodium_init gives 1 when already started, so only negative values are failures.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fprintf(stderr, "Fatal: sodium_init() failed (%s:%d)\n", __FILE__, __LINE__);
    std::abort();
  }
}

}  // namespace oak
