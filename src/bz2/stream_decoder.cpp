#include "bz2/stream_decoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bz2/parallel_bz2_decoder.h"

namespace oak {
namespace {

class Bz2Decoder : public StreamDecoder {
 public:
  ~Bz2Decoder() override { End(); }

  bool Begin() override {
    End();
    std::memset(&stream_, 0, sizeof stream_);  // default allocation functions
    active_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return active_;
  }

  void End() override {
    if (active_) BZ2_bzDecompressEnd(&stream_);
    active_ = false;
  }

  int Step(const char* input, size_t inputLength, char* output, size_t outputLength,
           size_t& consumed, size_t& produced) override {
    consumed = produced = 0;
    if (!active_) return BZ_PARAM_ERROR;
    // The library counts in unsigned int; larger pieces are taken in several steps.
    unsigned int in = inputLength > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(inputLength);
    unsigned int out = outputLength > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(outputLength);
    stream_.next_in = const_cast<char*>(input);
    stream_.avail_in = in;
    stream_.next_out = output;
    stream_.avail_out = out;
    int result = BZ2_bzDecompress(&stream_);
    consumed = in - stream_.avail_in;
    produced = out - stream_.avail_out;
    return result;
  }

  // The library leaves its counters in the stream record when it ends a stream, so a finished
  // file keeps showing all of its bytes until the next one begins.
  uint64_t StreamInput() const override {
    return (static_cast<uint64_t>(stream_.total_in_hi32) << 32) | stream_.total_in_lo32;
  }

 private:
  bz_stream stream_{};
  bool active_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> MakeLibBz2Decoder() {
  return std::make_unique<Bz2Decoder>();
}

bool LibBz2Chosen() {
  const char* choice = std::getenv("OAK_BZ2_DECODER");
  return choice && std::string_view(choice) == "libbz2";
}

std::unique_ptr<StreamDecoder> MakeBz2Decoder() {
  if (LibBz2Chosen()) return MakeLibBz2Decoder();
  return MakeParallelBz2Decoder(Bz2DecodingThreads());
}

}  // namespace oak
