#pragma once
// What the front-ends' slow-link tests share: a file whose stream is about 600 KB, and the speed
// text read back as bytes per second.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace oak::test {

// Text that bzip2 shrinks to a little over half its size, different for every seed.
inline std::string CompressibleText(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + random() % 20);
  return text;
}

// The content of the slow-link file: about 600 KB of stream, 3 s at the link's rate.
inline std::string SlowLinkContent() {
  return CompressibleText(61, 1100000);
}

// The link: pieces of 20000 bytes, 100 ms apart.
constexpr double kSlowLinkRate = 200000;  // bytes a second
constexpr size_t kSlowLinkPiece = 20000;
constexpr int kSlowLinkPauseMs = 100;

// "150 KB/s", "1.2 MB/s" or "999 B/s" in bytes a second; nothing for another text.
inline std::optional<double> SpeedInBytes(const std::string& text) {
  double value = 0;
  char unit[8] = {};
  if (std::sscanf(text.c_str(), "%lf %7s", &value, unit) != 2) return std::nullopt;
  const std::string u = unit;
  if (u == "MB/s") return value * 1e6;
  if (u == "KB/s") return value * 1e3;
  if (u == "B/s") return value;
  return std::nullopt;
}

}  // namespace oak::test
