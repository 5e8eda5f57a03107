#pragma once
// Where the launcher's buffers of megabytes come from: its pictures and its image pack.

namespace oak::platform {

// Makes buffers of megabytes come from the process's heap, laid on huge pages where the system
// gives them on request, instead of a fresh mapping each whose every page costs a fault when it is
// first written: the launcher fills several such buffers before its first frame, and on a virtual
// machine a fault costs as much as writing the page many times over. Other threads keep heaps of
// their own, as by default, so that the update engine's decoding threads do not contend for one.
// Call it first in main, before any other thread starts.
void PrepareLargeBuffers();

}  // namespace oak::platform
