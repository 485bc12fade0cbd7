#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/File.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Whole seconds are written without a fraction: 1000 ms gives "1 second", 10000 ms "10 seconds"
// and 1500 ms "1.5 seconds".
std::string Seconds(std::chrono::milliseconds span)
{
    const long long ms = span.count();
    char text[48];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld second%s", ms / 1000, ms == 1000 ? "" : "s");
    else
        std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string Count(int64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// With 12 video packets, pictures of -1 gives "12 video packets", 12 gives "12 frames", and 10
// gives "10 frames (12 video packets)".
std::string HowFar(const ReadFailure& failure)
{
    const std::string packets = Count(failure.videoPackets, "video packet", "video packets");
    if (failure.pictures < 0)
        return packets;
    const std::string frames = Count(failure.pictures, "frame", "frames");
    return failure.pictures == failure.videoPackets ? frames : frames + " (" + packets + ")";
}

} // namespace

std::string NoAddressReason() { return "No address was given."; }

std::string LocalOpenReason(const std::string& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "Cannot open " + path + ": no such file or folder.";
    case EACCES:
    case EPERM:
        return "Cannot open " + path + ": permission denied.";
    case ENOMEM:
        return "Cannot open " + path + ": not enough memory.";
    default:
        return "Cannot open " + path + ": " + std::strerror(error) + ".";
    }
}

std::string NotAFileReason(const std::string& path, mode_t mode)
{
    // What is no folder, FIFO or socket is called a device, so a regular file's mode must not be
    // passed in.
    const char* what = S_ISDIR(mode)    ? "it is a folder, not a file"
                       : S_ISFIFO(mode) ? "it is a FIFO (named pipe), not a file"
                       : S_ISSOCK(mode) ? "it is a socket, not a file"
                                        : "it is a device, not a file";
    return "Cannot open " + path + ": " + what + ".";
}

std::string RefusedRedirectWhy(const std::string& location)
{
    return ": the server sent it on to a " + SchemeOf(location) +
           ": address, and only local files and http://, mms://, mmsh:// and mmst:// addresses "
           "are opened";
}

std::string TooManyRedirectsWhy() { return ": too many redirects (the server sent it on and on)"; }

std::string ProtectedContentWhy()
{
    return ": the content is protected by DRM and cannot be decoded";
}

std::string RedirectTargetRefusedWhy(const std::string& location)
{
    return ": the server sent it on to " + location + ", and " + HostPortOf(location) +
           " refused the connection";
}

std::string MalformedStreamWhy() { return ": it is not a valid Windows Media stream"; }

std::string PacketSizeWhy(const AsfPacketSizeFault& fault)
{
    const std::string size = Count(fault.maximum, "byte", "bytes");
    // The two sizes declared, as the header gives them.
    const std::string declared =
        fault.minimum == fault.maximum ? size
        : fault.minimum < fault.maximum
            ? std::to_string(fault.minimum) + " to " + size
            : "at least " + Count(fault.minimum, "byte", "bytes") + " and at most " + size;
    switch (fault.kind) {
    case AsfPacketSizeFault::Kind::None:
        break;
    case AsfPacketSizeFault::Kind::Zero:
        return ": its header declares data packets of 0 bytes";
    case AsfPacketSizeFault::Kind::BelowPacketHeader:
        return ": its header declares data packets of " + size +
               ", too few for a packet's own header";
    case AsfPacketSizeFault::Kind::BeyondData:
        return ": its header declares " + std::to_string(fault.packets) +
               (fault.packets == 1 ? " data packet of " : " data packets of ") + size +
               ", more than the " + std::to_string(fault.room) + " bytes its data object holds";
    case AsfPacketSizeFault::Kind::NoOneSize:
        return ": its header declares data packets of " + declared +
               ", where MMS pads every packet out to one size";
    case AsfPacketSizeFault::Kind::BeyondChunk:
        return ": its header declares data packets of " + size + ", more than the " +
               std::to_string(fault.room) + " bytes an MMS data chunk carries";
    case AsfPacketSizeFault::Kind::Misfit:
        if (fault.minimum != fault.maximum)
            return ": its header declares data packets of " + declared +
                   ", and the packets that follow are not " +
                   Count(std::max(fault.minimum, fault.maximum), "byte", "bytes") + " long";
        return ": the packet size that its header declares (" + size +
               ") does not fit the packets that follow it";
    }
    return "";
}

namespace {

// Why one attempt failed, as the end of a sentence that begins "Cannot open ADDRESS"; refusedBy
// names the hosts that refused.
std::string Why(const AttemptOutcome& outcome, bool local, const std::string& refusedBy,
                std::chrono::milliseconds connectTimeout)
{
    const HRESULT hr = outcome.hr;
    if (!outcome.why.empty())
        return outcome.why;
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED))
        return ": connection refused by " + refusedBy;
    if (hr == VFW_E_TIMEOUT)
        return ": the server did not answer within " + Seconds(connectTimeout);
    if (hr == E_PENDING)
        return ": the server sent only empty answers for " + Seconds(connectTimeout);
    if (hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_UNKNOWN_FILE_TYPE)
        return ": it is not a Windows Media (ASF) stream";
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return local ? ": no such file or folder" : ": the server has no such file or folder";
    if (hr == E_ACCESSDENIED)
        return local ? ": permission denied" : ": permission denied by the server";
    if (hr == E_INVALIDARG)
        return ": the address is not well formed";
    if (hr == HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE) ||
        hr == HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE))
        return ": the server cannot be reached";
    if (hr == E_OUTOFMEMORY)
        return ": not enough memory";
    if (!outcome.libraryError.empty())
        return " (the media library reported: " + outcome.libraryError + ")";
    return "";
}

// How an attempt's protocol is named where two are said.
std::string Named(const SourceAttempt& attempt)
{
    if (attempt.url.rfind("mmsh:", 0) == 0)
        return "as MMS over HTTP";
    if (attempt.url.rfind("mmst:", 0) == 0)
        return "as MMS over TCP";
    return "as a plain download";
}

} // namespace

std::string ConnectReason(const ConnectFailure& failure)
{
    const std::string cannot = "Cannot open " + failure.address;
    if (failure.attempts.empty()) {
        if (failure.hr == E_ACCESSDENIED)
            return cannot + ": only local files and http://, mms://, mmsh:// and mmst:// "
                            "addresses are opened.";
        return cannot + Why({failure.hr, "", ""}, false, "", failure.connectTimeout) + ".";
    }
    const bool local = failure.attempts.front().local;
    std::string refusedBy;
    for (size_t i = 0; i < failure.results.size(); ++i) {
        if (failure.results[i].hr != HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED))
            continue;
        const std::string hostPort = HostPortOf(failure.attempts[i].url);
        if (refusedBy.find(hostPort) == std::string::npos)
            refusedBy += (refusedBy.empty() ? "" : " and ") + hostPort;
    }
    std::vector<std::string> whys;
    const AttemptOutcome* reported = &failure.results.front();
    for (const AttemptOutcome& outcome : failure.results) {
        whys.push_back(Why(outcome, local, refusedBy, failure.connectTimeout));
        if (outcome.hr == failure.hr && reported->hr != failure.hr)
            reported = &outcome;
    }
    bool differ = false;
    for (const std::string& why : whys)
        differ = differ || why != whys.front();
    if (differ) {
        std::string both = cannot + ":";
        for (size_t i = 0; i < whys.size(); ++i) {
            const std::string why =
                failure.results[i].hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) &&
                        failure.results[i].why.empty()
                    ? ": connection refused by " + HostPortOf(failure.attempts[i].url)
                    : whys[i];
            both += (i == 0 ? " " : "; ") + Named(failure.attempts[i]) + why;
        }
        return both + ".";
    }
    if (reported->why.empty() &&
        (failure.hr == VFW_E_INVALID_FILE_FORMAT || failure.hr == VFW_E_UNKNOWN_FILE_TYPE))
        return failure.address + " is not a Windows Media (ASF) stream.";
    return cannot + whys.front() + ".";
}

std::string ReadReason(const ReadFailure& failure)
{
    const HRESULT hr = failure.hr;
    const std::string& address = failure.address;
    const std::string frames = HowFar(failure);
    if (hr == VFW_E_TIMEOUT)
        return "The server stopped sending after " + frames + ": nothing came from " + address +
               " for " + Seconds(failure.readStall) + ".";
    if (hr == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) {
        if (failure.declaredPackets > 0 && failure.wholePackets < failure.declaredPackets)
            return "The stream was cut short (" + std::to_string(failure.wholePackets) + " of " +
                   std::to_string(failure.declaredPackets) + " packets): " + address +
                   " ends after " + frames + ".";
        return "The stream was cut short (" + std::to_string(failure.contiguousBytes) + " of " +
               std::to_string(failure.inputSize) + " bytes): " + address + " ends after " + frames +
               ".";
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED))
        return "The connection to " + address + " broke off inside a packet after " + frames + ".";
    if (hr == HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT))
        return "The stream from " + address + " ended after " + frames +
               ": the server closed the stream " + std::to_string(failure.closesWithoutPicture) +
               " times without sending a picture.";
    if (hr == VFW_E_INVALID_FILE_FORMAT && failure.junk == ReadFailure::Junk::Packets)
        return "The stream from " + address + " turned to junk after " + frames + ": " +
               Count(failure.junkPackets, "packet", "packets") +
               " in a row held no picture or sound.";
    if (hr == VFW_E_INVALID_FILE_FORMAT && failure.junk == ReadFailure::Junk::Headers)
        return "The server sending " + address +
               " kept starting its stream again without sending "
               "any of it, after " +
               frames + ": " + Count(failure.junkPackets, "new header", "new headers") +
               " in a row and no packet.";
    if (hr == VFW_E_INVALID_FILE_FORMAT && failure.junk == ReadFailure::Junk::CutShort)
        return "The stream from " + address + " turned to junk after " + frames + ": for " +
               Seconds(failure.readStall) + " the server sent only packets cut short (" +
               std::to_string(failure.junkPackets) + " in a row, the last with " +
               std::to_string(failure.cutShortBytes) + " of its " +
               std::to_string(failure.packetSize) + " bytes).";
    if (hr == VFW_E_INVALID_FILE_FORMAT && failure.junk == ReadFailure::Junk::Header)
        return "The stream from " + address + " started again after " + frames +
               " with a header that cannot be read" + PacketSizeWhy(failure.packetSizeFault) + ".";
    if (hr == VFW_E_INVALID_FILE_FORMAT && failure.junk == ReadFailure::Junk::Chunks)
        return "The stream from " + address + " turned to junk after " + frames +
               ": what the server sent is no MMS data.";
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        return "The stream from " + address + " is damaged past repair after " + frames + ".";
    if (hr == E_OUTOFMEMORY)
        return "Reading " + address + " stopped after " + frames + ": not enough memory.";
    if (!failure.libraryError.empty())
        return "Reading " + address + " failed after " + frames +
               " (the media library reported: " + failure.libraryError + ").";
    return "Reading " + address + " failed after " + frames + ".";
}

std::string StreamChangedReason(const std::string& address, int64_t videoPackets)
{
    // Says video packets and no frames, since the caller passes no count of pictures.
    return "The stream from " + address + " changed after " +
           Count(videoPackets, "video packet", "video packets") +
           ": it started again with video of another size or kind, and the capture ended there.";
}

std::string StreamNoticeText(const StreamNotice& notice, const std::string& address,
                             int64_t videoPackets)
{
    switch (notice.kind) {
    case StreamNotice::Kind::Closed:
        return "The server closed the stream from " + address + " after " +
               Count(videoPackets, "video packet", "video packets") + "; reconnecting.";
    case StreamNotice::Kind::Asking:
        return "Asking " + address + " for the stream again (request " +
               std::to_string(notice.request) + ").";
    case StreamNotice::Kind::Reconnected:
        return "Reconnected to " + address + " (request " + std::to_string(notice.request) +
               "): the stream goes on.";
    case StreamNotice::Kind::GaveUp:
        break;
    }
    return {};
}

std::string NoPacketsReason(const std::string& address)
{
    return "Nothing can be captured from " + address + ": the file holds no packets.";
}

std::string NoVideoPacketsReason(const std::string& address, int64_t packets)
{
    return "Nothing can be captured from " + address + ": the stream ended after " +
           Count(packets, "packet", "packets") +
           (packets == 1 ? ", not of video." : ", none of them video.");
}
