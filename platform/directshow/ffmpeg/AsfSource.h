// AsfSource: one opened Windows Media (ASF) stream, read packet by packet with libavformat. The
// ASF demuxer is always forced, and only the protocols of the address's forms are allowed
// (AddressForms.h). The source reads the bytes itself (SourceInput.h; MMS over HTTP through
// MmshInput.h, which also lives through a stream that starts again) and hands them to the
// demuxer, so that it knows from the ASF header (AsfHeader.h) how many packets of which size the
// stream holds and can tell a stream that ended from one that broke. Opening has one time budget
// for all the protocols it tries, within which a server that gave nothing but empty answers (one
// that is starting) is asked again; a read gives up when no whole ASF packet arrives within its
// time-out, however many bytes trickle in. Abort() ends a blocked call from another thread.
// A stream whose header holds a content encryption object (DRM) is not opened: its payloads are
// scrambled. Why a call failed is recorded, in plain words naming the address (SourceReasons.h),
// in the calling thread's error information (platform/com/ErrorInfo.h). libavformat's log never
// reaches the terminal: its error lines are kept per source, as a last resort reason.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}
#include "platform/com/HResult.h"
#include "platform/directshow/ffmpeg/AddressForms.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/ffmpeg/AsfMediaObjects.h"
#include "platform/directshow/ffmpeg/MmshInput.h"
#include "platform/directshow/ffmpeg/SourceInput.h"
#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/StreamNotice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AsfSource {
public:
    struct Timeouts {
        // The whole of opening an address, however many protocols it tries.
        std::chrono::milliseconds connect;
        // How long a read may wait for the next whole ASF packet.
        std::chrono::milliseconds readStall;
    };
    static constexpr std::chrono::milliseconds kConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kReadStallTimeout{10000};
    static constexpr Timeouts kDefaultTimeouts{kConnectTimeout, kReadStallTimeout};

    // What sources made without time-outs of their own use (the reader's); kDefaultTimeouts
    // unless a test has set shorter ones. Any thread.
    static void SetDefaultTimeoutsForTesting(const Timeouts& timeouts);
    static Timeouts DefaultTimeouts();

    // User-interface thread. Opens an address given as 8-bit text (UTF-8; the reader converts the
    // wide Load argument with WideToAnsi from platform/com/WideText.h). S_OK and *source set, or a
    // failure HRESULT (with the reason recorded) and *source null.
    static HRESULT Open(const std::string& address, std::unique_ptr<AsfSource>* source);

    // The two steps of Open, for a caller that needs other time-outs (tests use short ones) or
    // wants to Abort() a connection still being made. Connect runs on the thread that will read
    // (or on a thread that hands the source over before reading starts) and may be called once;
    // it returns what Open would and records the reason of a failure on its thread.
    AsfSource();
    explicit AsfSource(const Timeouts& timeouts);
    HRESULT Connect(const std::string& address);

    ~AsfSource();
    AsfSource(const AsfSource&) = delete;
    AsfSource& operator=(const AsfSource&) = delete;

    // Streams, codec parameters, time bases; owned by the source, valid for its lifetime. Null
    // until Connect has succeeded. The codec parameters are those the ASF header gives.
    AVFormatContext* Format() const;

    // Streaming thread. S_OK: *packet holds the next packet (the caller unrefs it). S_FALSE: the
    // stream's normal end: a file or download that gave every packet its header declares, an
    // MMS end marker, or an MMS server closing the connection after a whole packet. A failure
    // HRESULT, with how far the stream had come kept for LastReadFailure: the stream broke.
    //   VFW_E_TIMEOUT                            no whole packet arrived within the time-out
    //   HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)     the data ended before the packets the header
    //                                            declares, or a download before its length
    //   HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED)  the connection closed inside a packet or
    //                                            was reset
    //   HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT) a broadcast asked for again closed each
    //                                            time without a picture
    //   VFW_E_INVALID_FILE_FORMAT, E_FAIL...     the demuxer gave up
    //   E_ABORT                                  aborted (nothing kept)
    // E_POINTER for a null packet, VFW_E_WRONG_STATE before a successful Connect.
    HRESULT ReadPacket(AVPacket* packet);

    // Streaming thread, after ReadPacket gave S_OK: whether data of the packet's stream before
    // it was lost (AsfMediaObjects.h). A packet that lost part of its own data comes flagged
    // AV_PKT_FLAG_CORRUPT.
    bool FollowsGap() const { return followsGap_; }

    // Streaming thread, after ReadPacket gave S_FALSE: why the stream ended, where the user is to
    // be told (a stream that changed to video of another format, or that held no packets); empty
    // otherwise.
    std::string EndReason() const;

    // Any thread: a blocked or later Connect/ReadPacket returns E_ABORT soon.
    void Abort();

    // Before reading: where the source tells, on the reading thread from inside ReadPacket, what
    // its stream does while it is read (a broadcast that closed asked for again, each request,
    // and whether it came back), each notice with its sentence naming the address.
    void TellStreamNotices(std::function<void(StreamNotice)> tell);

    // Streaming thread, before reading: a live MMS stream's reader may lag it by a moment (a
    // capture on a schedule). Once the server's bytes are all taken, the next read waits that
    // moment first, so that one wake-up takes what came meanwhile instead of each few packets
    // waking the thread; a read that fills the buffer goes on at once, so a fast stream is
    // never held back.
    void GatherReads() { gatherReads_ = true; }
    // Streaming thread: how many reads have waited so.
    int64_t GatheringWaits() const { return gatheringWaits_; }

    // Streaming thread: the video packets (pictures) ReadPacket has handed out.
    int64_t VideoPackets() const { return videoPackets_; }
    // Streaming thread, after ReadPacket failed: the facts of the failure, from which whoever
    // reports it makes its one sentence (ReadReason, SourceReasons.h) once the pictures made of
    // the stream are counted; pictures is -1 here.
    ReadFailure LastReadFailure() const { return lastReadFailure_; }
    // Streaming thread: how far the stream has come, for a failure with hr met now (pictures is
    // -1 here). May throw std::bad_alloc.
    ReadFailure FailureNow(HRESULT hr) const;

private:
    enum class Interrupt { None, TimedOut, Aborted };
    // How an attempt failed: its HRESULT and, when the attempt knows better than its code says,
    // the reason: a whole sentence (a local file's), or the end of one (SourceReasons.h).
    struct AttemptResult {
        HRESULT hr;
        std::string reason;
        std::string why;
    };

    AttemptResult ConnectAttempt(const SourceAttempt& attempt);
    // Between rounds of attempts that had only empty answers: false once the budget is spent or
    // the source aborted.
    bool PauseBeforeAskingAgain();
    // A protocol's open that failed with error: its HRESULT, and why where the server sent the
    // address on to a scheme that is not opened, or too often.
    AttemptResult OpenFailure(int error) const;
    void ResetStream();
    HRESULT ReadPacketInternal(AVPacket* packet);
    // What a failed av_read_frame means: S_FALSE for the stream's normal end, else the failure.
    HRESULT Ending(int error) const;

    // The byte stream between the input and the demuxer.
    static int ReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekCallback(void* opaque, int64_t offset, int whence);
    // Counts the bytes that came, reads the header from them, and moves the read's deadline on
    // for each whole packet. Once the header is found invalid, no more bytes reach the demuxer.
    void Account(const uint8_t* bytes, int count);

    // Sets the deadline of the call that starts: the connect budget or the read stall. The MMS
    // input's asking again lets it run at least its window through ExtendDeadlineCallback.
    void StartDeadline(std::chrono::milliseconds span);
    static void ExtendDeadlineCallback(void* opaque, std::chrono::milliseconds span);
    static void ToldCallback(void* opaque, MmshInput::Asked what, int request);
    // A whole packet came: a read's deadline moves on.
    void Progress();
    static int InterruptCallback(void* opaque);
    // Installed as libavformat's log callback when the program starts: notes the last error line
    // for the source that reads or connects on the logging thread, and lets nothing through to
    // the terminal.
    static void LogHook(void* context, int level, const char* format, va_list arguments);
    // Connect's attempts, which may throw std::bad_alloc.
    HRESULT ConnectAttempts(const std::string& address);
    static void KeepLogLine(void* context, int level, const char* format, va_list arguments);
    static const bool s_logHookInstalled;
    // Whether the call under way must end (aborted, or past its deadline); notes why.
    bool Interrupted();
    // The wait of GatherReads, cut short by Abort.
    void WaitToGather();
    // What an interruption of libavformat's wait means, whatever code it passed on: E_ABORT for
    // an abort, VFW_E_TIMEOUT for a time-out; S_OK when nothing interrupted it.
    HRESULT InterruptResult() const;
    // libavformat's error codes as HRESULTs, an interruption first. Ending decides what the end
    // of a read means; the local file's errno codes are turned in SourceInput.cpp.
    HRESULT ToHResult(int error) const;
    // What a failure of the demuxer (opening or reading) means: the input's own error where it
    // passed one on, memory, else a malformed stream (VFW_E_INVALID_FILE_FORMAT), never a
    // protocol's code.
    HRESULT DemuxerResult(int error) const;

    const Timeouts timeouts_;
    std::string address_;

    struct IoCloser {
        void operator()(AVIOContext* io) const;
    };
    struct FormatCloser {
        void operator()(AVFormatContext* format) const;
    };
    // Destroyed in reverse: the demuxer, then its byte stream, then the input under it.
    std::unique_ptr<SourceInput> input_;
    std::unique_ptr<AVIOContext, IoCloser> io_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    bool mms_ = false;
    MmshInput* mmsh_ = nullptr; // input_, when it is MMS over HTTP
    bool connectCalled_ = false;

    // Noted by the log hook on the reading thread.
    std::string lastLibraryError_;
    std::string location_; // where the last redirect sent the attempt
    int redirects_ = 0; // redirects in a row

    ReadFailure lastReadFailure_{};
    std::function<void(StreamNotice)> tell_;

    // What has come through the byte stream, and what its ASF header says. Reading thread.
    std::string headerBytes_; // until the header has been read
    AsfHeaderRead headerRead_ = AsfHeaderRead::NeedMore;
    AsfHeaderFacts header_;
    AsfPacketSizeFault packetSizeFault_; // why the header was found invalid, where for its size
    int64_t position_ = 0;
    int64_t contiguous_ = 0; // bytes read without a gap from the start
    int64_t wholePackets_ = 0;
    int64_t inputSize_ = -1; // the file's or the download's length, -1 when unknown
    bool inputEnded_ = false;
    bool junk_ = false; // so many whole packets held nothing readable that the stream is junk
    int64_t wholeAtLastPacket_ = 0; // wholePackets_ when the demuxer last gave a packet
    int inputError_ = 0;
    int64_t packets_ = 0;
    int64_t videoPackets_ = 0;
    // The media objects of the stream's packets, once the header gives their size.
    std::unique_ptr<AsfMediaObjects> objects_;
    bool followsGap_ = false;

    // Written by the calling thread and read by the interrupt callback on the same thread; the
    // abort flag alone crosses threads. An interruption is never undone: the demuxer may still
    // hand out what it had buffered, but the stream behind it has ended.
    std::atomic<bool> aborted_{false};
    bool gatherReads_ = false;
    int64_t gatheringWaits_ = 0;
    std::mutex gatherLock_;
    std::condition_variable gatherWake_;
    std::atomic<Interrupt> interrupt_{Interrupt::None};
    std::chrono::steady_clock::time_point deadline_;
    bool reading_ = false;
};
