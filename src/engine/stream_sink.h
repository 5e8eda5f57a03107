#pragma once
// The sink of every file transfer: hands each piece the transfer library receives to the run's
// stream writer, which decodes, hashes and writes it.
#include <curl/curl.h>

#include <cstddef>

#include "engine/stream_writer.h"
#include "engine/transfer_session.h"

namespace oak {

class StreamSink final : public TransferSink {
 public:
  explicit StreamSink(StreamWriter& writer) : writer_(writer) {}

  void Begin() override { writer_.BeginInput(); }
  // False when the writer refused the piece (its Result() tells why).
  bool Write(const char* data, size_t size) override { return writer_.Write(data, size) == size; }
  // When the library ended the transfer normally, the writer's input ends too
  // (StreamWriter::EndInput); a stream that proves damaged only then fails the transfer as a piece
  // the writer refused does, with CURLE_WRITE_ERROR. When the transfer failed, what it brought is
  // still written as far as it goes (StreamWriter::SettleInput).
  CURLcode End(CURLcode result) override;

 private:
  StreamWriter& writer_;
};

}  // namespace oak
