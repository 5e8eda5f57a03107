#pragma once
// Message digests: MD5 for the client's files, SHA-1 for the image pack. OpenSSL computes them on
// Linux, Windows' own cryptography (CNG) on Windows. A digest that cannot be computed at all
// (the library refuses to start one) ends the process with a message: only a broken system or
// exhausted memory gets there.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oak::platform {

enum class DigestKind { kMd5, kSha1 };

// Length in bytes: 16 for MD5, 20 for SHA-1.
size_t DigestLength(DigestKind kind);

// A digest computed piece by piece.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestKind Kind() const { return kind_; }
  // Forgets every byte added so far.
  void Restart();
  void Add(const void* data, size_t size);
  // The digest of everything added since the start; the hasher starts again afterwards.
  std::vector<uint8_t> Finish();

  struct State;  // the library's context, defined by each implementation

 private:
  DigestKind kind_;
  std::unique_ptr<State> state_;
};

// The digest of one block of bytes.
std::vector<uint8_t> DigestOf(DigestKind kind, const void* data, size_t size);

}  // namespace oak::platform
