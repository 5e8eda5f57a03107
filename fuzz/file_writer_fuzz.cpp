// Feeds the stream writer (and the decoder behind it) what a server could send, cut into pieces at
// arbitrary places, as the transfer library hands them over. The files go to a temporary folder;
// no server, transfer or update run is involved.
//
// The first bytes steer the case: how many records the transfer has, whether the body is the
// fuzzer's bytes as they are or bzip2 streams made of them (so that whole files pass through the
// writer), whether one stream is damaged or one digest wrong, and where the pieces are cut.
// Besides the sanitizers' checks, every case must leave the folder clean: no temporary file once
// the transfer is closed as the download phase closes it, no file outside the records' names, and
// for intact streams every record written with the content it was made of. The same pieces go
// through a writer that decodes whole streams ahead (with limits drawn from the input), which
// must end the transfer exactly as one that decodes every piece as it comes: same result,
// position and files.
#include <bzlib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bz2/parallel_bz2_decoder.h"
#include "engine/paths.h"
#include "engine/stream_writer.h"
#include "platform/executable.h"
#include "platform/message_box.h"

namespace {

namespace fs = std::filesystem;
using namespace oak;

// Reads the steering bytes from the front of the input.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Rest() {
    return std::string(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string Compress(const std::string& content) {
  std::string out(content.size() + content.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned int>(out.size());
  // The smallest block size: the output is the same kind of stream and much cheaper to make.
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                               static_cast<unsigned int>(content.size()), 1, 0, 0) != BZ_OK)
    std::abort();
  out.resize(length);
  return out;
}

Digest Md5(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char16_t* const kPaths[] = {u"a.dat", u"sub\\b.dat", u"c.oakpart", u"sub\\d"};

struct Folder {
  Folder() {
    char pattern[] = "/tmp/oak-writer-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path = pattern;
    if (chdir(pattern) != 0) std::abort();
    platform::SetLauncherFolder(path);
    platform::SetMessageBoxHandler(
        [](const std::u16string&, const std::u16string&, platform::MessageIcon) {});
  }
  // Empties the folder for the next case, keeping "sub".
  void Clear() {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
    fs::create_directory(fs::path(path) / "sub");
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  folder.Clear();

  Reader reader(data, size);
  const uint8_t flags = reader.Byte();
  const bool compose = flags & 1;
  const size_t records = 1 + ((flags >> 1) & 3);
  const bool wrongDigest = flags & 8;
  const bool verifiedBetween = flags & 16;
  const bool damage = flags & 32;
  const uint8_t cutSeed = reader.Byte();
  const uint8_t cutCount = reader.Byte() % 32;
  const uint8_t damageAt = reader.Byte();

  std::vector<File> files;
  std::vector<std::string> contents;
  std::string body;
  std::string payload = reader.Rest();
  for (size_t i = 0; i < records; ++i) {
    // Each record takes a share of the payload; the last takes the rest.
    size_t share = i + 1 == records ? payload.size() : payload.size() * (1 + (flags >> 6)) / 4;
    std::string content = payload.substr(0, share);
    payload.erase(0, share);
    File record;
    record.path = kPaths[i];
    record.digest = Md5(content);
    if (wrongDigest && i == 0) record.digest[0] ^= 1;
    std::string stream = compose ? Compress(content) : std::string();
    record.size = static_cast<int64_t>(stream.size());
    files.push_back(record);
    if (verifiedBetween && i == 0) {
      File verified;
      verified.path = u"verified.dat";
      verified.size = kVerifiedSize;
      files.push_back(verified);
    }
    contents.push_back(std::move(content));
    body += stream;
  }
  if (!compose) body = reader.Rest();
  if (damage && !body.empty()) body[(body.size() * damageAt) / 256] ^= 0x5A;

  StreamWriter writer("oakhelm");
  writer.Start(files);

  // Cuts at offsets drawn from a small generator seeded by the input.
  std::set<size_t> cuts{0, body.size()};
  uint32_t x = cutSeed * 2654435761u + 1;
  for (int i = 0; i < cutCount && !body.empty(); ++i) {
    x = x * 1664525u + 1013904223u;
    cuts.insert((x >> 8) % body.size());
  }
  bool taken = true;
  for (auto it = cuts.begin(); taken && std::next(it) != cuts.end(); ++it) {
    std::string piece = body.substr(*it, *std::next(it) - *it);
    if (piece.empty()) continue;
    taken = writer.Write(piece.data(), piece.size()) == piece.size();
  }
  // The transfer ends as the download phase ends it: the writer's input ends, and a file still
  // open is given up.
  if (taken) taken = writer.EndInput();
  const size_t reached = writer.Position();
  const int mismatches = writer.DigestMismatches();
  writer.Abandon();

  std::set<std::string> allowed;
  for (const auto& file : files)
    if (!file.path.empty()) allowed.insert(NativePath(file.path));
  auto checkClean = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
      std::string name = fs::relative(entry.path(), folder.path).string();
      if (entry.is_directory() && name == "sub") continue;
      if (!allowed.count(name)) {
        std::fprintf(stderr, "unexpected file %s\n", name.c_str());
        std::abort();
      }
    }
  };
  checkClean();

  // The pieces again, decoded as they come and decoded ahead. The writers' own decoders work on
  // the caller's thread, so that a damaged block shows in the same piece in both.
  struct Outcome {
    bool taken;
    size_t reached;
    int mismatches;
    int result;
    std::map<std::string, std::string> files;
    bool operator==(const Outcome& o) const {
      return taken == o.taken && reached == o.reached && mismatches == o.mismatches &&
             result == o.result && files == o.files;
    }
  };
  auto transfer = [&](unsigned aheadThreads) {
    folder.Clear();
    StreamWriter again("oakhelm", MakeParallelBz2Decoder(0));
    LookaheadLimits limits;
    limits.maxStream = size_t{64} << (cutSeed & 15);
    limits.maxOutput = size_t{256} << ((cutSeed >> 4) & 15);
    limits.maxOutputHeld = limits.maxOutput << (damageAt & 3);
    limits.maxQueued = 1 + (damageAt >> 2) % 8;
    again.SetLookahead(aheadThreads, limits);
    again.Start(files);
    again.BeginInput();
    Outcome outcome{true, 0, 0, 0, {}};
    for (auto it = cuts.begin(); outcome.taken && std::next(it) != cuts.end(); ++it) {
      std::string piece = body.substr(*it, *std::next(it) - *it);
      if (piece.empty()) continue;
      outcome.taken = again.Write(piece.data(), piece.size()) == piece.size();
    }
    if (outcome.taken) outcome.taken = again.EndInput();
    outcome.reached = again.Position();
    outcome.mismatches = again.DigestMismatches();
    outcome.result = again.Result();
    again.Abandon();
    for (const auto& name : allowed) outcome.files[name] = ReadAll(name);
    return outcome;
  };
  const Outcome asTheyCome = transfer(0);
  if (!(transfer(2) == asTheyCome)) {
    std::fprintf(stderr, "decoding ahead ended the transfer otherwise\n");
    std::abort();
  }
  checkClean();

  if (compose && !damage) {
    // Intact streams: every piece taken, every record written with its own content.
    if (!taken || reached != files.size()) std::abort();
    if (mismatches != (wrongDigest ? 1 : 0)) std::abort();
    size_t content = 0;
    for (const auto& file : files) {
      if (file.path.empty() || file.size == kVerifiedSize) continue;
      const std::string path = NativePath(file.path);
      // A file whose digest differs takes no name; the others hold their own content.
      if (wrongDigest && content == 0 ? fs::exists(path) : ReadAll(path) != contents[content])
        std::abort();
      ++content;
    }
  }
  return 0;
}
