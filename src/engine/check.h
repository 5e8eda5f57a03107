#pragma once
// Internal invariants that only a broken library or exhausted memory can break: when one fails,
// the condition and its place are printed and the process ends.
#include <cstdio>
#include <cstdlib>

#define OAK_CHECK(condition)                                                       \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "Fatal: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)
