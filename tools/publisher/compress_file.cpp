#include "compress_file.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/digest.h"

namespace oak::publisher {
namespace {

constexpr size_t kBlockBytes = 1 << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now, so that a failing close (a full disk on some file systems) is seen.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string SystemError(const std::filesystem::path& path, const char* what) {
  return path.string() + ": " + what + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Opened with the usual mode bits (0666 less the umask) rather than mkstemp's 0600: the web
// server that serves the files usually runs as another user.
int CreateTemporary(const std::filesystem::path& temporary) {
  return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

struct Bzip2Stream {
  bz_stream stream{};
  bool started = false;
  ~Bzip2Stream() {
    if (started) BZ2_bzCompressEnd(&stream);
  }
};

}  // namespace

CompressWorkspace::CompressWorkspace() : plain_(kBlockBytes), packed_(kBlockBytes) {}

CompressWorkspace::~CompressWorkspace() {
  for (const Block& block : blocks_) std::free(block.memory);
}

void* CompressWorkspace::Allocate(void* opaque, int items, int size) {
  auto* workspace = static_cast<CompressWorkspace*>(opaque);
  size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
  for (Block& block : workspace->blocks_) {
    if (!block.used && block.size == bytes) {
      block.used = true;
      return block.memory;
    }
  }
  void* memory = std::malloc(bytes);
  if (memory) workspace->blocks_.push_back({bytes, memory, true});
  return memory;
}

void CompressWorkspace::Free(void* opaque, void* memory) {
  auto* workspace = static_cast<CompressWorkspace*>(opaque);
  for (Block& block : workspace->blocks_)
    if (block.memory == memory) block.used = false;
}

std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  // Only one publisher writes into a server folder at a time (it holds the folder's lock), so a
  // fixed name is safe, and a run that was killed leaves at most one such file per output, which
  // the next run overwrites. It never ends in ".bz2", so it cannot be taken for a client file.
  return target.parent_path() / ("." + target.filename().string() + ".publish-tmp");
}

bool CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  CompressWorkspace& workspace, CompressedFile* result, std::string* error) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) {
    *error = SystemError(source, "cannot open");
    return false;
  }
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0) {
    *error = SystemError(source, "cannot read its size");
    return false;
  }
  result->source.size = info.st_size;
  result->source.mtimeNs =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  platform::Hasher md5(platform::DigestKind::kMd5);
  Bzip2Stream bzip;
  bzip.stream.bzalloc = &CompressWorkspace::Allocate;
  bzip.stream.bzfree = &CompressWorkspace::Free;
  bzip.stream.opaque = &workspace;
  int code = BZ2_bzCompressInit(&bzip.stream, 9, 0, 0);
  if (code != BZ_OK) {
    *error = "cannot start a bzip2 stream (error " + std::to_string(code) + ")";
    return false;
  }
  bzip.started = true;

  const std::filesystem::path temporary = TemporaryName(target);
  FileDescriptor out(CreateTemporary(temporary));
  if (out.Get() < 0) {
    *error = SystemError(temporary, "cannot create");
    return false;
  }
  auto fail = [&](std::string message) {
    *error = std::move(message);
    ::unlink(temporary.c_str());
    return false;
  };

  std::vector<char>& plain = workspace.Plain();
  std::vector<char>& packed = workspace.Packed();
  int64_t compressed = 0;
  // Drains what the compressor produces for the current input (or the end of the stream, with
  // BZ_FINISH) into the temporary file.
  auto pump = [&](int action) -> bool {
    for (;;) {
      bzip.stream.next_out = packed.data();
      bzip.stream.avail_out = static_cast<unsigned>(packed.size());
      int status = BZ2_bzCompress(&bzip.stream, action);
      size_t produced = packed.size() - bzip.stream.avail_out;
      if (produced > 0) {
        if (!WriteAll(out.Get(), packed.data(), produced)) {
          *error = SystemError(temporary, "cannot write");
          return false;
        }
        compressed += static_cast<int64_t>(produced);
      }
      if (action == BZ_RUN) {
        if (status != BZ_RUN_OK) break;
        if (bzip.stream.avail_in == 0) return true;
      } else {
        if (status == BZ_STREAM_END) return true;
        if (status != BZ_FINISH_OK) break;
      }
    }
    *error = "bzip2 compression failed for " + source.string();
    return false;
  };

  for (;;) {
    ssize_t got = ::read(in.Get(), plain.data(), plain.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(SystemError(source, "cannot read"));
    }
    if (got == 0) break;
    md5.Add(plain.data(), static_cast<size_t>(got));
    bzip.stream.next_in = plain.data();
    bzip.stream.avail_in = static_cast<unsigned>(got);
    if (!pump(BZ_RUN)) return fail(*error);
  }
  if (!pump(BZ_FINISH)) return fail(*error);

  std::vector<uint8_t> digest = md5.Finish();
  if (digest.size() != result->md5.size())
    return fail("MD5 computation failed for " + source.string());
  std::copy(digest.begin(), digest.end(), result->md5.begin());
  if (!out.Close()) return fail(SystemError(temporary, "cannot write"));
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return fail(SystemError(target, "cannot put the new file in place"));
  result->compressedSize = compressed;
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, const std::string& content,
                         std::string* error) {
  const std::filesystem::path temporary = TemporaryName(target);
  FileDescriptor out(CreateTemporary(temporary));
  if (out.Get() < 0) {
    *error = SystemError(temporary, "cannot create");
    return false;
  }
  bool written = WriteAll(out.Get(), content.data(), content.size()) && ::fsync(out.Get()) == 0;
  if (!written || !out.Close()) {
    *error = SystemError(temporary, "cannot write");
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    *error = SystemError(target, "cannot put the new file in place");
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace oak::publisher
