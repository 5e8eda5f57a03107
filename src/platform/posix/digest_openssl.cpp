// Digests through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/digest.h"

namespace oak::platform {
namespace {

[[noreturn]] void DigestFailed(const char* call) {
  std::fprintf(stderr, "Fatal: %s failed (%s:%d)\n", call, __FILE__, __LINE__);
  std::abort();
}

const EVP_MD* Algorithm(DigestKind kind) {
  return kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha1();
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* context = nullptr;
  // EVP_MD_CTX_free accepts null, so a State whose context was never allocated can still be
  // destroyed.
  ~State() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) DigestFailed("EVP_MD_CTX_new");
  Restart();
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Restart() {
  if (EVP_DigestInit_ex(state_->context, Algorithm(kind_), nullptr) != 1)
    DigestFailed("EVP_DigestInit_ex");
}

void Hasher::Add(const void* data, size_t size) {
  // An empty chunk is skipped, so `data` may be null when `size` is 0.
  if (size > 0 && EVP_DigestUpdate(state_->context, data, size) != 1)
    DigestFailed("EVP_DigestUpdate");
}

std::vector<uint8_t> Hasher::Finish() {
  // The buffer has room for the longest digest; the resize below cuts it to 16 bytes for MD5 or 20
  // for SHA-1.
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1)
    DigestFailed("EVP_DigestFinal_ex");
  digest.resize(length);
  // A finalised context takes no more data until it is initialised again; this lets the next Add
  // begin a new digest.
  Restart();
  return digest;
}

}  // namespace oak::platform
