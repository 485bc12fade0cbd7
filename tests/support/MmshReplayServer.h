// MmshReplayServer: answers requests on 127.0.0.1 with ASF files cut into MMS-over-HTTP chunks (a
// header chunk, one data chunk per packet) and, as the test chooses, an end-of-stream chunk,
// nothing after the last whole chunk, half a chunk, or silence with the connection held open.
// A stream may start again: after a stream-change chunk and a new header in the same
// connection, or on the next connection after a close, as VLC does at the end of a loop. The
// first connection's answer goes to two connections (the describing request and the playing
// one), each later one's to one; after the last, connections are refused, or, as the test
// chooses, given the last answer again for ever (a server that closes and takes every request
// again), with the time of each request kept. The servers that
// tests can run (VLC) never send the end chunk, stall nor change streams, so this is how the
// source's reading of them is checked.
#pragma once

#include "tests/support/Loopback.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class MmshReplayServer {
public:
    enum class Ending {
        EndMarker,
        CloseAfterChunk,
        CloseInsideChunk,
        GoSilent, // sends nothing more and holds the connection open until destroyed
    };
    static constexpr int kAllPackets = -1;

    // One file's header and packets.
    struct Segment {
        enum class Begins {
            Connection, // the first answer, or the next connection's after a close
            ChangeNotice, // a stream-change chunk in the same connection, then the header
        };
        std::string path;
        Begins begins = Begins::Connection;
        int packets = kAllPackets;
        bool broadcast = true; // the header marked as a live stream's, which does not end
        // Data chunks of pseudo-random bytes instead of the file's packets, this many.
        int junkPackets = 0;
    };

    // Serves the ASF file at path, the header and that many of its packets, from a thread of its
    // own until destroyed. Port() is -1 when the file cannot be cut (or holds fewer packets) or
    // no socket can be had.
    MmshReplayServer(const std::string& path, Ending ending, int packets = kAllPackets);
    // Serves the segments in turn; ending ends each connection's answer. With again, the last
    // answer goes to every connection after it.
    MmshReplayServer(const std::vector<Segment>& segments, Ending ending, bool again = false);
    MmshReplayServer(const MmshReplayServer&) = delete;
    MmshReplayServer& operator=(const MmshReplayServer&) = delete;

    int Port() const { return listener_.Port(); }
    // scheme://127.0.0.1:port/name
    std::string Address(const std::string& scheme, const std::string& name = "") const;
    // How many ASF data packets it sends in all (each becomes one data chunk).
    int Packets() const { return packets_; }
    // Connections answered so far. Any thread.
    int Answered() const;
    // When each connection was answered, in turn. Any thread.
    std::vector<std::chrono::steady_clock::time_point> AnswerTimes() const;

private:
    std::vector<std::string> responses_; // one for each connection, in turn
    int packets_ = 0;
    mutable std::mutex lock_;
    int answered_ = 0;
    std::vector<std::chrono::steady_clock::time_point> answerTimes_;
    LoopbackListener listener_; // last: its thread ends before the responses go
};
