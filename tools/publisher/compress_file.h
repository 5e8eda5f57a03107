#pragma once
// One client file into its server form: the bzip2 stream and the MD5 of the plain bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_record.h"

namespace oak::publisher {

struct SourceStat {
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

struct CompressedFile {
  SourceStat source;  // as the open file was before it was read
  Digest md5{};       // of the bytes that were compressed
  int64_t compressedSize = 0;
};

// What one worker reuses from file to file: the read and write blocks and the memory bzip2 asks
// for (about 7.6 MiB at block size 9). Fresh memory for every file, faulted in page by page, costs
// more than compressing a typical small file.
class CompressWorkspace {
 public:
  CompressWorkspace();
  ~CompressWorkspace();
  CompressWorkspace(const CompressWorkspace&) = delete;
  CompressWorkspace& operator=(const CompressWorkspace&) = delete;

  std::vector<char>& Plain() { return plain_; }
  std::vector<char>& Packed() { return packed_; }
  // For bz_stream's bzalloc and bzfree, with the workspace as opaque.
  static void* Allocate(void* workspace, int items, int size);
  static void Free(void* workspace, void* memory);

 private:
  struct Block {
    size_t size;
    void* memory;
    bool used;
  };
  std::vector<char> plain_;
  std::vector<char> packed_;
  std::vector<Block> blocks_;
};

// Compresses `source` with bzip2 at block size 9 into `target`, reading and writing in blocks so
// that no file is ever held in memory, and hashes the same blocks on the way: the digest always
// describes the stream that was written, even when the file changes while it is read. The stream
// goes to a temporary name beside `target` and is renamed into place only when it is complete,
// so `target` is always either the previous stream or the new one. False with *error naming the
// file on any failure; `target` is then left as it was.
bool CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  CompressWorkspace& workspace, CompressedFile* result, std::string* error);

// Writes `content` to `target` through a temporary name, flushed to the disk before the rename.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& content,
                         std::string* error);

}  // namespace oak::publisher
