// MmshReplayServer: answers every request on 127.0.0.1 with one ASF file cut into MMS-over-HTTP
// chunks (a header chunk, one data chunk per packet) and, as the test chooses, an end-of-stream
// chunk, nothing after the last whole chunk, or half a chunk. The servers that tests can run
// (VLC) never send the end chunk, so this is how the source's reading of it is checked.
#pragma once

#include "tests/support/Loopback.h"

#include <string>

class MmshReplayServer {
public:
    enum class Ending { EndMarker, CloseAfterChunk, CloseInsideChunk };

    // Serves the ASF file at path from a thread of its own until destroyed. Port() is -1 when
    // the file cannot be cut or no socket can be had.
    MmshReplayServer(const std::string& path, Ending ending);
    MmshReplayServer(const MmshReplayServer&) = delete;
    MmshReplayServer& operator=(const MmshReplayServer&) = delete;

    int Port() const { return listener_.Port(); }
    // How many ASF data packets the file holds (each becomes one data chunk).
    int Packets() const { return packets_; }

private:
    std::string response_;
    int packets_ = 0;
    LoopbackListener listener_;  // last: its thread ends before the response goes
};
