// AsfSource: one opened Windows Media (ASF) stream, read packet by packet with libavformat. The
// ASF demuxer is always forced and only the protocols that the address forms need are allowed:
//   a local path, file://...        the file
//   http://host:port/...            MMS over HTTP, then a plain HTTP download of an ASF file
//   mms://host/...                  MMS over HTTP, then MMS over TCP
//   mmsh://host/..., mmst://host/...  that protocol only
// Any other scheme (concat:, pipe:, data:, subfile:, https:...) is refused without being opened.
// Connecting and reading are bounded by time-outs that hold for every protocol, and Abort() ends a
// blocked call from another thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}
#include "platform/com/HResult.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AsfSource {
public:
    // How long each way of connecting to an address (each protocol that it tries) may take, and
    // how long a read may go without receiving a byte.
    struct Timeouts {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds readStall;
    };
    static constexpr std::chrono::milliseconds kConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kReadStallTimeout{10000};
    static constexpr Timeouts kDefaultTimeouts{kConnectTimeout, kReadStallTimeout};

    // User-interface thread. Opens an address given as 8-bit text (UTF-8; the reader converts the
    // wide Load argument with WideToAnsi from platform/com/WideText.h). S_OK and *source set, or a
    // failure HRESULT and *source null.
    static HRESULT Open(const std::string& address, std::unique_ptr<AsfSource>* source);

    // The two steps of Open, for a caller that needs other time-outs (tests use short ones) or
    // wants to Abort() a connection still being made. Connect runs on the thread that will read
    // (or on the user-interface thread before reading starts) and may be called once; it returns
    // what Open would.
    explicit AsfSource(const Timeouts& timeouts = kDefaultTimeouts);
    HRESULT Connect(const std::string& address);

    ~AsfSource();
    AsfSource(const AsfSource&) = delete;
    AsfSource& operator=(const AsfSource&) = delete;

    // Streams, codec parameters, time bases; owned by the source, valid for its lifetime. Null
    // until Connect has succeeded. The codec parameters are those the ASF header gives.
    AVFormatContext* Format() const;

    // Streaming thread. S_OK: *packet holds the next packet (the caller unrefs it). S_FALSE: the
    // stream's normal end (an MMS end marker included). A failure HRESULT: the stream broke
    // (time-out, I/O error, corrupt data past recovery, aborted: E_ABORT). E_POINTER for a null
    // packet, VFW_E_WRONG_STATE before a successful Connect. An MMS stream ends normally only
    // with the server's end chunk: a connection that just closes (VLC's MMS output ends so) looks
    // the same as a server that died, and is reported as broken.
    HRESULT ReadPacket(AVPacket* packet);

    // Any thread: a blocked or later Connect/ReadPacket returns E_ABORT soon.
    void Abort();

private:
    enum class Interrupt { None, TimedOut, Aborted };
    struct Attempt;

    // The attempts for an address, in the order they are tried; E_ACCESSDENIED for a scheme that
    // no address form uses, E_INVALIDARG for a malformed address.
    static HRESULT AttemptsFor(const std::string& address, std::vector<Attempt>* attempts);
    HRESULT ConnectAttempt(const Attempt& attempt);
    HRESULT ReadPacketInternal(AVPacket* packet);
    void StartDeadline(std::chrono::milliseconds span);
    static int InterruptCallback(void* opaque);
    // libavformat tells an MMS end marker from a broken stream only in its log; the hook, installed
    // as libavformat's log callback when the program starts, notes it for the source that reads on
    // the logging thread and passes every message on to the default callback.
    static void LogHook(void* context, int level, const char* format, va_list arguments);
    static const bool s_logHookInstalled;
    bool Interrupted();
    // The one place where libavformat's error codes become HRESULTs.
    HRESULT ToHResult(int error) const;

    const Timeouts timeouts_;
    struct FormatCloser {
        void operator()(AVFormatContext* format) const;
    };
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    bool mms_ = false;
    bool endMarker_ = false;
    bool connectCalled_ = false;

    // Written by the calling thread and read by the interrupt callback on the same thread; the
    // abort flag alone crosses threads.
    std::atomic<bool> aborted_{false};
    std::atomic<Interrupt> interrupt_{Interrupt::None};
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds span_{0};
    int64_t bytesSeen_ = 0;
};
