/*
 * Connects libcurl transfers to the run's stream writer and turns writer failures, exceptions
 * included, into transfer errors.
 */
#include "engine/file_writer.h"

#include <exception>

#include "engine/update_run.h"

namespace oak {

size_t FileWriteCallback(char* data, size_t size, size_t count, void* object) {
  auto& thread = *static_cast<UpdateRun*>(object);
  try {
    return thread.writer.Write(data, size * count);
  } catch (...) {
    // An exception must not unwind through the C library's frames; returning 0 for a non-empty
    // piece makes libcurl end with CURLE_WRITE_ERROR.
    thread.KeepCallbackError(std::current_exception());
    return 0;
  }
}

CURLcode PerformFileTransfer(UpdateRun& thread, CURL* transfer) {
  thread.writer.BeginInput();
  const CURLcode result = thread.Perform(transfer);
  if (result != CURLE_OK) {
    thread.writer.SettleInput();
    return result;
  }
  return thread.writer.EndInput() ? CURLE_OK : CURLE_WRITE_ERROR;
}

}  // namespace oak
