#pragma once
// The decompressor behind the file writer. The writer only needs to feed input, take output and
// learn where a stream ends; a decoder that works on several blocks at once can take the place of
// the single-threaded one without the writer changing.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oak {

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Prepares for a new stream. False when the decoder cannot be set up (out of memory).
  virtual bool Begin() = 0;
  // Forgets the current stream; Step then answers BZ_PARAM_ERROR until the next Begin.
  virtual void End() = 0;
  // Decodes from [input, input + inputLength) into [output, output + outputLength). Reports
  // how much input it consumed and how much output it produced, and returns a bzip2 result
  // code: BZ_OK, BZ_STREAM_END (the stream is complete; input after it is not consumed),
  // BZ_DATA_ERROR_MAGIC (the input does not start a stream), or another error.
  virtual int Step(const char* input, size_t inputLength, char* output, size_t outputLength,
                   size_t& consumed, size_t& produced) = 0;
  // Compressed bytes consumed since the current stream began; after End, those of the stream
  // that ended, until the next Begin.
  virtual uint64_t StreamInput() const = 0;
};

// The decoder the engine uses: the parallel one, or libbz2's when the environment variable
// OAK_BZ2_DECODER is "libbz2" (the reference the parallel one is measured and checked against).
std::unique_ptr<StreamDecoder> MakeBz2Decoder();
// True when the environment chooses libbz2.
bool LibBz2Chosen();
// libbz2's decoder, on the calling thread.
std::unique_ptr<StreamDecoder> MakeLibBz2Decoder();

}  // namespace oak
