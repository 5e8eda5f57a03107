#pragma once
// A bzip2 decoder of our own that decodes the blocks of a stream on several threads while the
// stream arrives. Block markers are 48-bit patterns at any bit, so the bytes are searched for them
// as they come, each block found is decoded on a thread of its own, and a block counts only when
// it starts exactly where the one before it ended (its CRC then confirms it); the stream's
// combined CRC is checked at its end. The output, the result codes and the bytes consumed are
// those of libbz2, with one difference: a damaged block gives its error without first giving the
// output libbz2 produces from it before it notices.
#include <memory>

#include "bz2/stream_decoder.h"

namespace oak {

// Blocks are decoded ahead of the caller: a Step may take all of its input while blocks taken
// are still being decoded, to be given in the next Step. A Step with no input (which libbz2 takes
// as a request for the output it still holds) gives them, waiting for them, so that a caller whose
// input has ended learns everything the bytes it gave hold, errors included.
//
// threads: decoding threads besides the caller's. With none, every block is decoded on the
// thread that calls Step.
std::unique_ptr<StreamDecoder> MakeParallelBz2Decoder(unsigned threads);

// As many decoding threads as the machine has cores; none on a machine with one core.
unsigned Bz2DecodingThreads();

}  // namespace oak
