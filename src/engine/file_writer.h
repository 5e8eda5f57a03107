#pragma once
// The write callback of every file transfer: hands each piece the transfer library receives to the
// run's stream writer.
#include <curl/curl.h>

#include <cstddef>

#include "engine/stream_writer.h"

namespace oak {

class UpdateRun;

// Returns size × count when the piece was taken, 0 to stop the transfer (the writer's Result()
// tells why). An error raised while writing stops the transfer and is kept in the thread, which
// raises it again once the library has returned.
size_t FileWriteCallback(char* data, size_t size, size_t count, void* thread);

// Runs a transfer set up with FileWriteCallback. When the library ends it normally, the writer's
// input ends too (StreamWriter::EndInput); a stream that proves damaged only then fails the
// transfer as a piece the writer refused does, with CURLE_WRITE_ERROR. When the transfer fails,
// what it brought is still written as far as it goes (StreamWriter::SettleInput).
CURLcode PerformFileTransfer(UpdateRun& thread, CURL* transfer);

}  // namespace oak
