#pragma once
// The write callback of every file transfer: decompresses each piece as it arrives, hashes and
// writes the output, and moves from one record of the list to the next at each stream end.
#include <cstddef>
#include <string>

#include "engine/file_record.h"

namespace oak {

class TDownloaderThread;

// Size of the output buffer of one decompression step.
constexpr size_t kWriterBlock = 65536;

// Returns size × count when the piece was taken, 0 to stop the transfer (the thread's bzResult
// tells why: BZ_DATA_ERROR_MAGIC when the bytes did not start a stream).
size_t FileWriteCallback(char* data, size_t size, size_t count, void* thread);

// bzResult of a transfer the writer stopped because its file could not be opened or written.
constexpr int kWriterFileError = -100;

// The native path the record's data goes to: its path, or its path followed by ".new" when it
// names the running launcher (the launcher cannot overwrite itself).
std::string WriterTargetPath(const File& record, const std::string& launcherFileName);

// Brings the writer back to the start of the current record, for a transfer that starts it again.
void RestartCurrentFile(TDownloaderThread& thread);

// Moves from the current record to the next one to download (or the terminator).
void MoveToNextRecord(TDownloaderThread& thread);

}  // namespace oak
