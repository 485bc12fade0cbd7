// MmshReplayServer: answers every request on 127.0.0.1 with one ASF file cut into MMS-over-HTTP
// chunks (a header chunk, one data chunk per packet) and, as the test chooses, an end-of-stream
// chunk, nothing after the last whole chunk, half a chunk, or silence with the connection held
// open. The servers that tests can run (VLC) never send the end chunk nor stall, so this is how
// the source's reading of them is checked.
#pragma once

#include "tests/support/Loopback.h"

#include <string>

class MmshReplayServer {
public:
    enum class Ending {
        EndMarker,
        CloseAfterChunk,
        CloseInsideChunk,
        GoSilent, // sends nothing more and holds the connection open until destroyed
    };
    static constexpr int kAllPackets = -1;

    // Serves the ASF file at path, the header and that many of its packets, from a thread of its
    // own until destroyed. Port() is -1 when the file cannot be cut (or holds fewer packets) or
    // no socket can be had.
    MmshReplayServer(const std::string& path, Ending ending, int packets = kAllPackets);
    MmshReplayServer(const MmshReplayServer&) = delete;
    MmshReplayServer& operator=(const MmshReplayServer&) = delete;

    int Port() const { return listener_.Port(); }
    // scheme://127.0.0.1:port/name
    std::string Address(const std::string& scheme, const std::string& name = "") const;
    // How many ASF data packets it sends (each becomes one data chunk).
    int Packets() const { return packets_; }

private:
    std::string response_;
    int packets_ = 0;
    LoopbackListener listener_; // last: its thread ends before the response goes
};
