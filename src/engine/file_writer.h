#pragma once
// The write callback of every file transfer: hands each piece the transfer library receives to the
// run's stream writer.
#include <cstddef>

#include "engine/stream_writer.h"

namespace oak {

class TDownloaderThread;

// Returns size × count when the piece was taken, 0 to stop the transfer (the writer's Result()
// tells why). An error raised while writing stops the transfer and is kept in the thread, which
// raises it again once the library has returned.
size_t FileWriteCallback(char* data, size_t size, size_t count, void* thread);

}  // namespace oak
