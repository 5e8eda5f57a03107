#include "engine/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine/text.h"
#include "platform/message_box.h"

namespace oak {
namespace {

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

}  // namespace

bool FileDigest(const std::string& nativePath, Digest& out) {
  int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    platform::ShowMessageBox(ToWide(nativePath), ToWide(std::to_string(error)),
                             platform::MessageIcon::None);
    return false;
  }
  FdCloser closer{fd};
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;

  constexpr size_t kBlock = 65536;
  std::vector<unsigned char> block(kBlock);
  for (;;) {
    ssize_t n = read(fd, block.data(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    // A failed read counts as the end of the file, as it always has.
    if (n <= 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(n)) != 1) return false;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context.get(), out.data(), &length) == 1 && length == out.size();
}

}  // namespace oak
