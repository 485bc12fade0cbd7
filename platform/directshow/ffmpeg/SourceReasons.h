// SourceReasons: the sentences that tell the user why an address did not open or why its stream
// broke, naming the address or file. The source records them in the calling thread's error
// information (platform/com/ErrorInfo.h); "Show Details..." shows them. Any thread.
#pragma once

#include "platform/com/HResult.h"
#include "platform/directshow/ffmpeg/AddressForms.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Connect given no address (or one holding a NUL).
std::string NoAddressReason();

// A local file that could not be opened (errno error), or that is no regular file (its mode).
std::string LocalOpenReason(const std::string& path, int error);
std::string NotAFileReason(const std::string& path, mode_t mode);

// What opening an address tried and how each attempt failed; attempts is empty when the address
// itself was refused.
struct ConnectFailure {
    HRESULT hr; // the failure reported
    std::string address;
    std::vector<SourceAttempt> attempts;
    std::vector<HRESULT> results; // one for each attempt made, in order
    std::chrono::milliseconds connectTimeout;
    std::string libraryError; // libavformat's last error line, a last resort
};
std::string ConnectReason(const ConnectFailure& failure);

// How far a stream had come when a read failed: in pictures where the run's count is known (with
// the video packets beside them where the two differ), else in video packets.
struct ReadFailure {
    HRESULT hr; // ReadPacket's failure
    std::string address;
    int64_t videoPackets; // the video packets handed out
    // The pictures the run delivered from them, when known (-1: not known, the packets are said).
    int64_t pictures;
    std::chrono::milliseconds readStall;
    int64_t wholePackets; // the whole ASF packets that came
    int64_t declaredPackets; // what the header declares, 0 when it does not
    int64_t contiguousBytes; // the bytes that came without a gap from the start
    int64_t inputSize; // the file's or the download's length, -1 when unknown
    std::string libraryError;
};
std::string ReadReason(const ReadFailure& failure);

// A normal end: the stream started again with video of another format after that many video
// packets.
std::string StreamChangedReason(const std::string& address, int64_t videoPackets);
