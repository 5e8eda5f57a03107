/*
 * Compresses a file into a bzip2 stream while hashing the bytes it reads, and writes small texts
 * with the same replace-at-the-end scheme. Each block goes from the source into the plain buffer,
 * through the hash and the compressor, and from the packed buffer into a temporary file that is
 * committed last. The compressor's memory comes from a CompressWorkspace, which keeps it for the
 * next file. The workspace has no lock, so it must serve one compression at a time and outlive the
 * stream using it.
 */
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
#include "platform/save_file.h"

namespace oak::publisher {
namespace {

constexpr size_t kBlockBytes = 1 << 20;

// Closes the descriptor on every way out of a function. Copying is forbidden because two owners
// would close the same number twice; the negative value of a failed open is kept but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it has to be called before another system call can change the value.
std::string SystemError(const std::filesystem::path& path, const char* what) {
  return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Ends the stream on every return path, which hands its memory back to the workspace. started
// stays false until the initialisation succeeded, since only then is there something to end.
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

// Looks for an unused block of exactly the requested size before asking malloc. Exact matching is
// enough because every file is compressed with the same settings, so the requests repeat. A null
// result goes back to bzip2, which reports it as an error code.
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

// Only marks the block as unused so that the next file can take it; the destructor gives the
// memory back to the system.
void CompressWorkspace::Free(void* opaque, void* memory) {
  auto* workspace = static_cast<CompressWorkspace*>(opaque);
  for (Block& block : workspace->blocks_)
    if (block.memory == memory) block.used = false;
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
  // Taken from the open descriptor before the first read, so the modification time can never be
  // newer than the content that follows.
  result->source.size = info.st_size;
  result->source.mtimeNs =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  platform::Hasher md5(platform::DigestKind::kMd5);
  Bzip2Stream bzip;
  bzip.stream.bzalloc = &CompressWorkspace::Allocate;
  bzip.stream.bzfree = &CompressWorkspace::Free;
  bzip.stream.opaque = &workspace;
  // Block size 9, no diagnostic output, and the library's default work factor.
  int code = BZ2_bzCompressInit(&bzip.stream, 9, 0, 0);
  if (code != BZ_OK) {
    *error = "cannot start a bzip2 stream (error " + std::to_string(code) + ")";
    return false;
  }
  bzip.started = true;

  // Several workers write into one folder at once: each temporary file has a name of its own.
  platform::SaveFile out;
  if (!out.Open(target.string(), platform::SaveFile::Naming::kUnique)) {
    *error = SystemError(target, "cannot create its temporary file");
    return false;
  }
  // Takes the message by value because some callers pass *error itself. The message is also built
  // before Abandon runs, so the cleanup cannot disturb the errno it reports.
  auto fail = [&](std::string message) {
    *error = std::move(message);
    out.Abandon();
    return false;
  };

  std::vector<char>& plain = workspace.Plain();
  std::vector<char>& packed = workspace.Packed();
  int64_t compressed = 0;
  int64_t plainBytes = 0;
  // Drains what the compressor produces for the current input (or the end of the stream, with
  // BZ_FINISH) into the temporary file.
  auto pump = [&](int action) -> bool {
    // With BZ_RUN the loop ends once the input is used up, though the compressor may still hold
    // data back. With BZ_FINISH it goes on until the end of the stream, as BZ_FINISH_OK means more
    // output is waiting.
    for (;;) {
      bzip.stream.next_out = packed.data();
      bzip.stream.avail_out = static_cast<unsigned>(packed.size());
      int status = BZ2_bzCompress(&bzip.stream, action);
      // The buffer's size less the room left: of 1048576 bytes with 48576 still free, 1000000 were
      // produced.
      size_t produced = packed.size() - bzip.stream.avail_out;
      if (produced > 0) {
        if (!out.Write(packed.data(), produced)) {
          *error = SystemError(target, "cannot write");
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

  // A read may return less than a full block, so the hash, the count and the compressor all use
  // got. Zero is the end of the file, and a read interrupted by a signal is repeated.
  for (;;) {
    ssize_t got = ::read(in.Get(), plain.data(), plain.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(SystemError(source, "cannot read"));
    }
    if (got == 0) break;
    plainBytes += got;
    md5.Add(plain.data(), static_cast<size_t>(got));
    bzip.stream.next_in = plain.data();
    bzip.stream.avail_in = static_cast<unsigned>(got);
    if (!pump(BZ_RUN)) return fail(*error);
  }
  // Writes out what the compressor still holds. An empty source reaches this line without a turn
  // of the loop and still gets a complete, valid stream.
  if (!pump(BZ_FINISH)) return fail(*error);

  std::vector<uint8_t> digest = md5.Finish();
  // A digest of the wrong length means that hashing failed; the test also keeps the copy below
  // within the result's array. It comes before Commit, so the old target survives.
  if (digest.size() != result->md5.size())
    return fail("MD5 computation failed for " + source.string());
  std::copy(digest.begin(), digest.end(), result->md5.begin());
  if (!out.Commit()) return fail(SystemError(target, "cannot put the new file in place"));
  result->compressedSize = compressed;
  // The manifest gives the size of what was compressed. A file that changed while it was read
  // has another size than it had before: the cache then sees a change and compresses it again.
  result->source.size = plainBytes;
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, const std::string& content,
                         std::string* error) {
  platform::SaveFile out;
  if (!out.Open(target.string(), platform::SaveFile::Naming::kUnique)) {
    *error = SystemError(target, "cannot create its temporary file");
    return false;
  }
  if (!out.Write(content.data(), content.size())) {
    *error = SystemError(target, "cannot write");
    out.Abandon();
    return false;
  }
  // The argument asks for the flush to disk ahead of the rename, so a crash should not leave the
  // new name on unwritten content.
  if (!out.Commit(true)) {
    *error = SystemError(target, "cannot put the new file in place");
    return false;
  }
  return true;
}

}  // namespace oak::publisher
