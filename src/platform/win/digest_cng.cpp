// Digests through Windows' own cryptography (CNG). One algorithm provider per kind serves every
// hasher of the process; each hasher owns its hash object.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "platform/digest.h"

namespace oak::platform {
namespace {

[[noreturn]] void DigestFailed(const char* call, NTSTATUS status) {
  std::fprintf(stderr, "Fatal: %s failed with 0x%08lx (%s:%d)\n", call,
               static_cast<unsigned long>(status), __FILE__, __LINE__);
  std::abort();
}

BCRYPT_ALG_HANDLE Provider(DigestKind kind) {
  // Opened once, on first use, and kept for the life of the process.
  static BCRYPT_ALG_HANDLE md5 = nullptr;
  static BCRYPT_ALG_HANDLE sha1 = nullptr;
  static const bool opened = [] {
    NTSTATUS status = BCryptOpenAlgorithmProvider(&md5, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) DigestFailed("BCryptOpenAlgorithmProvider(MD5)", status);
    status = BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) DigestFailed("BCryptOpenAlgorithmProvider(SHA1)", status);
    return true;
  }();
  (void)opened;
  return kind == DigestKind::kMd5 ? md5 : sha1;
}

}  // namespace

struct Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Hasher::Hasher(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  Restart();
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Restart() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  // The provider allocates the hash object itself (no buffer given).
  NTSTATUS status = BCryptCreateHash(Provider(kind_), &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) DigestFailed("BCryptCreateHash", status);
}

void Hasher::Add(const void* data, size_t size) {
  const auto* bytes = static_cast<const UCHAR*>(data);
  // The library counts in ULONG; larger blocks are given in pieces.
  while (size > 0) {
    ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    NTSTATUS status = BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), piece, 0);
    if (!BCRYPT_SUCCESS(status)) DigestFailed("BCryptHashData", status);
    bytes += piece;
    size -= piece;
  }
}

std::vector<uint8_t> Hasher::Finish() {
  std::vector<uint8_t> digest(DigestLength(kind_));
  NTSTATUS status =
      BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!BCRYPT_SUCCESS(status)) DigestFailed("BCryptFinishHash", status);
  Restart();
  return digest;
}

}  // namespace oak::platform
