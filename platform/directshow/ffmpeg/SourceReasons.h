// SourceReasons: the sentences that tell the user why an address did not open or why its stream
// broke, naming the address or file; "Show Details..." shows them. Each is made once: a
// connection's by the source, in the calling thread's error information (platform/com/ErrorInfo.h);
// a read's by whoever reports it, from the facts the source kept (ReadFailure) and the pictures
// made of the stream. Any thread.
#pragma once

#include "platform/com/HResult.h"
#include "platform/directshow/ffmpeg/AddressForms.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/win32/StreamNotice.h"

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

// Why an attempt failed where its code says too little, as the end of a sentence that begins
// "Cannot open ADDRESS": the server sent it on to an address of a scheme that is not opened
// (location is where), or sent it on more often than the protocol follows.
std::string RefusedRedirectWhy(const std::string& location);
std::string TooManyRedirectsWhy();
// The same, for a stream whose header says its payloads are scrambled under DRM.
std::string ProtectedContentWhy();
// The server sent it on to location, whose host refused the connection.
std::string RedirectTargetRefusedWhy(const std::string& location);
// A stream whose header is an ASF header that the demuxer refused all the same.
std::string MalformedStreamWhy();
// A stream whose header declares a size for its data packets that they cannot be read by; empty
// for no fault.
std::string PacketSizeWhy(const AsfPacketSizeFault& fault);

// How one attempt failed.
struct AttemptOutcome {
    HRESULT hr;
    std::string why; // as RefusedRedirectWhy gives it; empty: hr says it
    std::string libraryError; // libavformat's last error line in the attempt, a last resort
};

// What opening an address tried and how each attempt failed; attempts is empty when the address
// itself was refused. Where two attempts failed for different reasons, both are said, each named
// by its protocol: which one the user can act on depends on the server (a server that answers
// HTTP says more through MMS over HTTP than through a plain download, and the other way round).
struct ConnectFailure {
    HRESULT hr; // the failure reported
    std::string address;
    std::vector<SourceAttempt> attempts;
    std::vector<AttemptOutcome> results; // one for each attempt made, in order
    std::chrono::milliseconds connectTimeout;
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
    // What ended a stream with junk (hr VFW_E_INVALID_FILE_FORMAT): none, whole packets that
    // held no picture or sound, bytes that are no MMS chunk, new headers in a row with no data
    // between them, for the read stall nothing but data chunks cut short, or a new header whose
    // packet size cannot be read by.
    enum class Junk { None, Packets, Chunks, Headers, CutShort, Header } junk = Junk::None;
    int64_t junkPackets = 0; // the packets (headers, chunks) in a row that held nothing
    int64_t cutShortBytes = 0; // CutShort: the bytes the last chunk held of its packet's size
    int64_t packetSize = 0;
    AsfPacketSizeFault packetSizeFault; // Header: what is wrong with its packet size
    // A broadcast asked for again after it closed: the connections since the last picture that
    // closed without one.
    int closesWithoutPicture = 0;
};
std::string ReadReason(const ReadFailure& failure);

// The sentence of a notice of what the stream does while it is read (StreamNotice.h), after
// that many video packets; empty for the end of the asking again.
std::string StreamNoticeText(const StreamNotice& notice, const std::string& address,
                             int64_t videoPackets);

// A normal end: the stream started again with video of another format after that many video
// packets.
std::string StreamChangedReason(const std::string& address, int64_t videoPackets);
// A normal end before any packet came: the data object is empty.
std::string NoPacketsReason(const std::string& address);
// A normal end after that many packets, none of them of the video.
std::string NoVideoPacketsReason(const std::string& address, int64_t packets);
