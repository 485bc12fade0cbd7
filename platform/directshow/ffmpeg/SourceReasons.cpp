#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/File.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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
        return "Cannot open " + path + ": out of memory.";
    default:
        return "Cannot open " + path + ": " + std::strerror(error) + ".";
    }
}

std::string NotAFileReason(const std::string& path, mode_t mode)
{
    const char* what = S_ISDIR(mode)    ? "it is a folder, not a file"
                       : S_ISFIFO(mode) ? "it is a FIFO (named pipe), not a file"
                       : S_ISSOCK(mode) ? "it is a socket, not a file"
                                        : "it is a device, not a file";
    return "Cannot open " + path + ": " + what + ".";
}

std::string ConnectReason(const ConnectFailure& failure)
{
    const HRESULT hr = failure.hr;
    const std::string cannot = "Cannot open " + failure.address;
    const bool local = !failure.attempts.empty() && failure.attempts.front().local;
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED)) {
        std::string by;
        for (size_t i = 0; i < failure.results.size(); ++i) {
            if (failure.results[i] != hr)
                continue;
            const std::string hostPort = HostPortOf(failure.attempts[i].url);
            if (by.find(hostPort) == std::string::npos)
                by += (by.empty() ? "" : " and ") + hostPort;
        }
        return cannot + ": connection refused by " + by + ".";
    }
    if (hr == VFW_E_TIMEOUT)
        return cannot + ": the server did not answer within " + Seconds(failure.connectTimeout) +
               ".";
    if (hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_UNKNOWN_FILE_TYPE)
        return failure.address + " is not a Windows Media (ASF) stream.";
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return cannot +
               (local ? ": no such file or folder." : ": the server has no such file or folder.");
    if (hr == E_ACCESSDENIED) {
        if (failure.attempts.empty())
            return cannot + ": only local files and http://, mms://, mmsh:// and mmst:// "
                            "addresses are opened.";
        return cannot + (local ? ": permission denied." : ": permission denied by the server.");
    }
    if (hr == E_INVALIDARG)
        return cannot + ": the address is not well formed.";
    if (hr == HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE) ||
        hr == HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE))
        return cannot + ": the server cannot be reached.";
    if (hr == E_OUTOFMEMORY)
        return cannot + ": out of memory.";
    if (!failure.libraryError.empty())
        return cannot + " (the media library reported: " + failure.libraryError + ").";
    return cannot + ".";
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
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        return "The stream from " + address + " is damaged past repair after " + frames + ".";
    if (hr == E_OUTOFMEMORY)
        return "Reading " + address + " ran out of memory after " + frames + ".";
    if (!failure.libraryError.empty())
        return "Reading " + address + " failed after " + frames +
               " (the media library reported: " + failure.libraryError + ").";
    return "Reading " + address + " failed after " + frames + ".";
}

std::string StreamChangedReason(const std::string& address, int64_t videoPackets)
{
    return "The stream from " + address + " changed after " +
           Count(videoPackets, "video packet", "video packets") +
           ": it started again with video of another size or kind, and the capture ended there.";
}
