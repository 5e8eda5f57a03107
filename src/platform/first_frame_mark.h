#pragma once
// The start-up benchmark's view of a window program: when the environment names a file in
// OAK_FIRST_FRAME_MARK, the program writes into it, once, the wall-clock time (nanoseconds since
// 1970) at which its first complete frame was on the display. Without the variable, nothing.
namespace oak::platform {

// Call after the frame's drawing has been flushed to the display.
void MarkFirstFrame();

}  // namespace oak::platform
