/*
 * Turns the way the writer's input ended into the transfer's result, keeping an earlier failure's
 * code.
 */
#include "engine/stream_sink.h"

namespace oak {

CURLcode StreamSink::End(CURLcode result) {
  if (result != CURLE_OK) {
    writer_.SettleInput();
    return result;
  }
  return writer_.EndInput() ? CURLE_OK : CURLE_WRITE_ERROR;
}

}  // namespace oak
