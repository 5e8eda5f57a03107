#pragma once
// Feeds a bzip2 stream to a StreamDecoder as the file writer does: pieces arrive one after another
// and each is stepped through until it is consumed, with output taken in buffers of a given size.
// When the input ends before the stream does, steps with no input take the output (or the error)
// the decoder still holds.
// Shared by the decoder's tests and its differential fuzz target.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bz2/stream_decoder.h"

namespace oak::test {

// A step that neither consumed nor produced while input was offered.
constexpr int kStalled = -1000;

struct Bz2Outcome {
  int result = BZ_OK;  // BZ_OK when the input ran out before the stream ended
  std::string output;
  uint64_t consumed = 0;     // input consumed when the stream ended or the error came
  uint64_t streamInput = 0;  // StreamInput() then
};

// The input arrives in pieces ending at `cuts` (ascending), then at its end.
inline Bz2Outcome DriveBz2Cuts(StreamDecoder& decoder, std::string_view input,
                               const std::vector<size_t>& cuts, size_t outputSize) {
  Bz2Outcome outcome;
  if (!decoder.Begin()) {
    outcome.result = BZ_MEM_ERROR;
    return outcome;
  }
  std::vector<char> buffer(outputSize);
  size_t position = 0;
  size_t arrived = 0;
  size_t nextCut = 0;
  while (true) {
    while (position < arrived) {
      size_t consumed = 0, produced = 0;
      const int result = decoder.Step(input.data() + position, arrived - position, buffer.data(),
                                      buffer.size(), consumed, produced);
      position += consumed;
      outcome.output.append(buffer.data(), produced);
      if (result == BZ_OK && consumed == 0 && produced == 0) {
        outcome.result = kStalled;
        return outcome;
      }
      if (result != BZ_OK) {
        outcome.result = result;
        outcome.consumed = position;
        outcome.streamInput = decoder.StreamInput();
        decoder.End();
        return outcome;
      }
    }
    if (arrived == input.size()) break;
    while (nextCut < cuts.size() && cuts[nextCut] <= arrived) ++nextCut;
    arrived = nextCut < cuts.size() ? std::min(input.size(), cuts[nextCut]) : input.size();
  }
  // The input has ended: steps with no input take what the decoder still holds.
  while (true) {
    size_t consumed = 0, produced = 0;
    const int result =
        decoder.Step(input.data(), 0, buffer.data(), buffer.size(), consumed, produced);
    outcome.output.append(buffer.data(), produced);
    if (result != BZ_OK) {
      outcome.result = result;
      break;
    }
    if (produced == 0) break;
  }
  outcome.consumed = position;
  outcome.streamInput = decoder.StreamInput();
  decoder.End();
  return outcome;
}

// The input arrives in pieces of `piece` bytes.
inline Bz2Outcome DriveBz2(StreamDecoder& decoder, std::string_view input, size_t piece,
                           size_t outputSize) {
  std::vector<size_t> cuts;
  for (size_t cut = piece; cut < input.size(); cut += piece) cuts.push_back(cut);
  return DriveBz2Cuts(decoder, input, cuts, outputSize);
}

// Sets OAK_BZ2_DECODER (which MakeBz2Decoder reads), or removes it when `choice` is empty.
inline void ChooseBz2Decoder(const char* choice) {
#ifdef _WIN32
  _putenv_s("OAK_BZ2_DECODER", choice);
#else
  if (*choice) {
    setenv("OAK_BZ2_DECODER", choice, 1);
  } else {
    unsetenv("OAK_BZ2_DECODER");
  }
#endif
}

}  // namespace oak::test
