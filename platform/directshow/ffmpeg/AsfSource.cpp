#include "platform/directshow/ffmpeg/AsfSource.h"

#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/SourceReasons.h"
#include "platform/win32/File.h"
#include "platform/win32/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <new>
#include <thread>

namespace {

// What libavformat's http protocol logs (at its trace level) of each answer's status and of each
// header line: how the source learns where a server sent an address on, and how often.
constexpr const char* kHttpCodeMessage = "http_code=%d\n";
// The hook compares whole format strings, so these must match the library's text exactly, line end
// included.
constexpr const char* kHeaderLineMessage = "header='%s'\n";
constexpr const char* kLocationHeader = "Location:";
// The redirects libavformat's http protocol follows before it gives up with an I/O error.
constexpr int kMaxRedirects = 8;
// A stream without end that sends this much in whole packets with nothing readable in them
// is sending junk: no picture is that large.
constexpr int64_t kJunkBytes = 8 << 20;

// The byte stream's buffer, as libavformat's own.
constexpr int kIoBufferSize = 32768;
// How long a gathering read lets a live stream's bytes collect: a tenth of a second of 2 Mbit/s
// fills most of the connection's 32 KB buffer, and an abort waits no longer than libavformat's
// own waits for a socket.
constexpr std::chrono::milliseconds kGatherWait{250};

// Guards g_defaults, which a source copies once when it is constructed.
std::mutex g_defaultsLock;
AsfSource::Timeouts g_defaults = AsfSource::kDefaultTimeouts;

// Per thread, since the log callback is not told which source a message concerns, and sources may
// work on several threads at once.
thread_local AsfSource* t_current = nullptr;

// Marks the source that works on this thread for the log hook, for the length of one call.
class CurrentScope {
public:
    // The earlier value is kept so that a nested scope gives the thread back to the outer source.
    explicit CurrentScope(AsfSource* source) : previous_(t_current) { t_current = source; }
    ~CurrentScope() { t_current = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    AsfSource* previous_;
};

// A server that never answered: the next protocol of a fallback may still reach it.
bool IsNoAnswer(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) ||
           hr == HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE) ||
           hr == HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE) || hr == VFW_E_TIMEOUT ||
           hr == E_PENDING;
}

// How long to wait before asking again a server that answered with nothing: a server that is
// starting (VLC in its first half second) answers so, and a few such waits find it ready.
constexpr std::chrono::milliseconds kAskAgainPause{100};

} // namespace

void AsfSource::SetDefaultTimeoutsForTesting(const Timeouts& timeouts)
{
    std::lock_guard lock(g_defaultsLock);
    g_defaults = timeouts;
}

AsfSource::Timeouts AsfSource::DefaultTimeouts()
{
    std::lock_guard lock(g_defaultsLock);
    return g_defaults;
}

HRESULT AsfSource::Open(const std::string& address, std::unique_ptr<AsfSource>* source)
{
    if (!source)
        return E_POINTER;
    source->reset();
    std::unique_ptr<AsfSource> created(new (std::nothrow) AsfSource());
    if (!created)
        return E_OUTOFMEMORY;
    // The caller's pointer is set only after a successful connect; on failure it stays empty and
    // the new source is destroyed here.
    const HRESULT hr = created->Connect(address);
    if (FAILED(hr))
        return hr;
    *source = std::move(created);
    return S_OK;
}

AsfSource::AsfSource() : AsfSource(DefaultTimeouts()) {}

AsfSource::AsfSource(const Timeouts& timeouts) : timeouts_(timeouts) {}

HRESULT AsfSource::Connect(const std::string& address)
{
    try {
        return ConnectAttempts(address);
    } catch (const std::bad_alloc&) {
        try {
            SetErrorReason(ConnectReason({E_OUTOFMEMORY, address, {}, {}, timeouts_.connect}));
        } catch (const std::bad_alloc&) {
            // No words at all: the run's record says what the failure's code means.
        }
        return E_OUTOFMEMORY;
    }
}

HRESULT AsfSource::ConnectAttempts(const std::string& address)
{
    if (address.empty() || address.find('\0') != std::string::npos) {
        SetErrorReason(NoAddressReason());
        return E_INVALIDARG;
    }
    if (connectCalled_)
        return VFW_E_WRONG_STATE;
    connectCalled_ = true;
    address_ = address;
    if (aborted_.load())
        return E_ABORT;

    ConnectFailure failure{S_OK, address, {}, {}, timeouts_.connect};
    failure.hr = AttemptsFor(address, &failure.attempts);
    if (FAILED(failure.hr)) {
        SetErrorReason(ConnectReason(failure));
        return failure.hr;
    }

    CurrentScope scope(this);
    // One budget for every protocol tried: a later one gets what the earlier ones left.
    StartDeadline(timeouts_.connect);
    // When every protocol fails, the failure worth reporting is that of the first one the
    // server answered: "refused" from a later try says less than "not found" from an earlier.
    std::vector<AttemptResult> results;
    const AttemptResult* first = nullptr;
    const AttemptResult* answered = nullptr;
    results.reserve(failure.attempts.size());
    // Where no protocol had an answer but an empty one, the server is asked again, within the
    // budget, until one answers.
    for (bool askAgain = true; askAgain;) {
        results.clear();
        failure.results.clear();
        first = nullptr;
        answered = nullptr;
        bool empty = false;
        for (const SourceAttempt& attempt : failure.attempts) {
            if (interrupt_.load() != Interrupt::None)
                break;
            lastLibraryError_.clear();
            Trace("opening " + attempt.url + (attempt.local ? " as a local file" : ""));
            results.push_back(ConnectAttempt(attempt));
            const AttemptResult& result = results.back();
            failure.results.push_back({result.hr, result.why, lastLibraryError_});
            Trace(SUCCEEDED(result.hr)
                      ? "opened " + attempt.url
                      : "could not open " + attempt.url + ": " + TraceCode(result.hr) +
                            (result.why.empty() ? "" : " (" + result.why + ")"));
            if (SUCCEEDED(result.hr))
                return result.hr;
            if (result.hr == E_ABORT)
                return E_ABORT;
            if (first == nullptr)
                first = &result;
            if (answered == nullptr && !IsNoAnswer(result.hr))
                answered = &result;
            empty = empty || result.hr == E_PENDING;
        }
        askAgain = empty && answered == nullptr && PauseBeforeAskingAgain();
    }
    const AttemptResult& chosen = answered != nullptr ? *answered : *first;
    if (!chosen.reason.empty()) {
        SetErrorReason(chosen.reason);
        return chosen.hr;
    }
    failure.hr = chosen.hr;
    SetErrorReason(ConnectReason(failure));
    return chosen.hr;
}

bool AsfSource::PauseBeforeAskingAgain()
{
    const auto until = std::chrono::steady_clock::now() + kAskAgainPause;
    while (std::chrono::steady_clock::now() < until) {
        if (Interrupted())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !Interrupted();
}

AsfSource::~AsfSource() = default;

AVFormatContext* AsfSource::Format() const { return format_.get(); }

HRESULT AsfSource::ReadPacket(AVPacket* packet)
{
    if (!packet)
        return E_POINTER;
    if (!format_)
        return VFW_E_WRONG_STATE;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = ReadPacketInternal(packet);
    } catch (const std::bad_alloc&) {
        av_packet_unref(packet);
    }
    if (FAILED(hr) && hr != E_ABORT) {
        try {
            lastReadFailure_ = FailureNow(hr);
        } catch (const std::bad_alloc&) {
            // The failure kept then says that memory ran out.
            lastReadFailure_.hr = E_OUTOFMEMORY;
        }
    }
    return hr;
}

ReadFailure AsfSource::FailureNow(HRESULT hr) const
{
    ReadFailure failure{hr,
                        address_,
                        videoPackets_,
                        -1,
                        timeouts_.readStall,
                        wholePackets_,
                        header_.declaredPackets,
                        contiguous_,
                        inputSize_,
                        lastLibraryError_};
    if (junk_) {
        failure.junk = ReadFailure::Junk::Packets;
        failure.junkPackets = wholePackets_ - wholeAtLastPacket_;
    } else if (mmsh_ != nullptr && mmsh_->HowItEnded() == MmshInput::End::Junk) {
        failure.junk = ReadFailure::Junk::Chunks;
    } else if (mmsh_ != nullptr && mmsh_->HowItEnded() == MmshInput::End::OnlyHeaders) {
        failure.junk = ReadFailure::Junk::Headers;
        failure.junkPackets = mmsh_->HeadersInARow();
    } else if (mmsh_ != nullptr && mmsh_->HowItEnded() == MmshInput::End::CutShort) {
        failure.junk = ReadFailure::Junk::CutShort;
        failure.junkPackets = mmsh_->CutShortInARow();
        failure.cutShortBytes = static_cast<int64_t>(mmsh_->LastCutShortBytes());
        failure.packetSize = header_.packetSize;
    } else if (mmsh_ != nullptr && mmsh_->HowItEnded() == MmshInput::End::HeaderRefused) {
        failure.junk = ReadFailure::Junk::Header;
        failure.packetSizeFault = mmsh_->HeaderFault();
    }
    if (mmsh_ != nullptr)
        failure.closesWithoutPicture = mmsh_->ClosesWithoutPicture();
    return failure;
}

std::string AsfSource::EndReason() const
{
    if (packets_ == 0)
        return NoPacketsReason(address_);
    if (videoPackets_ == 0)
        return NoVideoPacketsReason(address_, packets_);
    if (mmsh_ == nullptr || mmsh_->HowItEnded() != MmshInput::End::Changed)
        return {};
    return StreamChangedReason(address_, videoPackets_);
}

void AsfSource::Abort()
{
    std::lock_guard lock(gatherLock_);
    aborted_.store(true);
    gatherWake_.notify_all();
}

void AsfSource::TellStreamNotices(std::function<void(StreamNotice)> tell)
{
    tell_ = std::move(tell);
}

AsfSource::AttemptResult AsfSource::ConnectAttempt(const SourceAttempt& attempt)
{
    ResetStream();
    if (attempt.local) {
        std::string reason;
        const HRESULT hr = OpenLocalFile(attempt.url, &input_, &reason);
        if (FAILED(hr))
            return {hr, reason, ""};
    } else if (attempt.url.compare(0, 5, "mmsh:") == 0) {
        std::unique_ptr<MmshInput> mmsh;
        const MmshInput::Waits waits{{&AsfSource::InterruptCallback, this},
                                     &AsfSource::ExtendDeadlineCallback,
                                     &AsfSource::ToldCallback,
                                     timeouts_.readStall};
        const int error = MmshInput::Open(attempt.url, waits, &mmsh, &packetSizeFault_);
        if (error < 0) {
            AttemptResult failed = OpenFailure(error);
            if (error == AVERROR_INVALIDDATA &&
                packetSizeFault_.kind != AsfPacketSizeFault::Kind::None)
                failed.why = PacketSizeWhy(packetSizeFault_);
            return failed;
        }
        mmsh_ = mmsh.get();
        input_ = std::move(mmsh);
    } else {
        AVIOContext* protocol = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", attempt.protocols, 0);
        const AVIOInterruptCB interrupt{&AsfSource::InterruptCallback, this};
        const int error =
            avio_open2(&protocol, attempt.url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
        av_dict_free(&options);
        if (error < 0)
            return OpenFailure(error);
        input_.reset(new (std::nothrow) ProtocolInput(protocol));
        if (!input_) {
            avio_closep(&protocol);
            return {E_OUTOFMEMORY, "", ""};
        }
    }
    mms_ = attempt.mms;
    inputSize_ = input_->Seek(0, AVSEEK_SIZE);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr)
        return {E_OUTOFMEMORY, "", ""};
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &AsfSource::ReadCallback, nullptr,
                                 &AsfSource::SeekCallback));
    if (!io_) {
        av_free(buffer);
        return {E_OUTOFMEMORY, "", ""};
    }
    io_->seekable = input_->Seekable();

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return {E_OUTOFMEMORY, "", ""};
    raw->interrupt_callback.callback = &AsfSource::InterruptCallback;
    raw->interrupt_callback.opaque = this;
    raw->format_whitelist = av_strdup("asf");
    raw->pb = io_.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", attempt.protocols, 0);
    const int error =
        avformat_open_input(&raw, attempt.url.c_str(), av_find_input_format("asf"), &options);
    av_dict_free(&options);
    // A download that ended before its first byte is no answer yet.
    if (error < 0 && !attempt.local && position_ == 0 && inputEnded_ && InterruptResult() == S_OK)
        return {E_PENDING, "", ""};
    if (error < 0) {
        if (headerRead_ == AsfHeaderRead::Invalid)
            return {VFW_E_INVALID_FILE_FORMAT, "", PacketSizeWhy(packetSizeFault_)};
        const HRESULT hr = DemuxerResult(error);
        // A header this source understood that the demuxer then refused is malformed inside.
        if (hr == VFW_E_INVALID_FILE_FORMAT && headerRead_ == AsfHeaderRead::Known)
            return {hr, "", MalformedStreamWhy()};
        return {FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT, "", ""};
    }
    std::unique_ptr<AVFormatContext, FormatCloser> opened(raw);
    if (headerRead_ == AsfHeaderRead::Invalid || opened->nb_streams == 0)
        return {VFW_E_INVALID_FILE_FORMAT, "", PacketSizeWhy(packetSizeFault_)};
    // Scrambled payloads decode to nothing but damage.
    if (header_.protectedContent)
        return {E_ACCESSDENIED, "", ProtectedContentWhy()};
    format_ = std::move(opened);
    return {S_OK, "", ""};
}

AsfSource::AttemptResult AsfSource::OpenFailure(int error) const
{
    if (error == AVERROR(EAGAIN))
        return {E_PENDING, "", ""};
    const HRESULT hr = ToHResult(error);
    if (hr == E_ABORT || hr == VFW_E_TIMEOUT)
        return {hr, "", ""};
    if (redirects_ > kMaxRedirects)
        return {hr, "", TooManyRedirectsWhy()};
    const std::string scheme = SchemeOf(location_);
    if ((hr == E_INVALIDARG || hr == E_ACCESSDENIED) && !scheme.empty() && scheme != "http")
        return {E_ACCESSDENIED, "", RefusedRedirectWhy(location_)};
    // The server answered and sent the address on: it is where it was sent that refused.
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) &&
        location_.find("://") != std::string::npos)
        return {hr, "", RedirectTargetRefusedWhy(location_)};
    return {FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT, "", ""};
}

void AsfSource::ResetStream()
{
    format_.reset();
    io_.reset();
    input_.reset();
    mms_ = false;
    mmsh_ = nullptr;
    location_.clear();
    redirects_ = 0;
    junk_ = false;
    wholeAtLastPacket_ = 0;
    headerBytes_.clear();
    headerRead_ = AsfHeaderRead::NeedMore;
    header_ = {};
    packetSizeFault_ = {};
    position_ = 0;
    contiguous_ = 0;
    wholePackets_ = 0;
    inputSize_ = -1;
    inputEnded_ = false;
    inputError_ = 0;
    objects_.reset();
    followsGap_ = false;
}

HRESULT AsfSource::ReadPacketInternal(AVPacket* packet)
{
    if (aborted_.load())
        return E_ABORT;
    if (interrupt_.load() == Interrupt::TimedOut)
        return VFW_E_TIMEOUT;
    CurrentScope scope(this);
    StartDeadline(timeouts_.readStall);
    reading_ = true;
    int error = 0;
    for (;;) {
        error = av_read_frame(format_.get(), packet);
        if (error >= 0)
            break;
        if (error == AVERROR(EAGAIN) && !Interrupted()) {
            std::this_thread::yield();
            continue;
        }
        break;
    }
    reading_ = false;
    if (error < 0)
        return Ending(error);
    wholeAtLastPacket_ = wholePackets_;
    const AVStream* stream = format_->streams[packet->stream_index];
    ++packets_;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        ++videoPackets_;
    // The demuxer numbers its streams by their ASF stream numbers.
    const AsfMediaObjects::Mark mark =
        objects_ ? objects_->Handed(stream->id, packet->pos) : AsfMediaObjects::Mark::None;
    followsGap_ = mark == AsfMediaObjects::Mark::FollowsGap;
    if (mark == AsfMediaObjects::Mark::Damaged)
        packet->flags |= AV_PKT_FLAG_CORRUPT;
    return S_OK;
}

HRESULT AsfSource::Ending(int error) const
{
    // An interrupted protocol may pass on any code (MMS turns it into an I/O error); the reason
    // for the interruption is what counts.
    if (const HRESULT interrupted = InterruptResult(); interrupted != S_OK)
        return interrupted;
    if (error == AVERROR(ENOMEM) || inputError_ == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    if (junk_)
        return VFW_E_INVALID_FILE_FORMAT;
    const bool shortOfPackets =
        header_.declaredPackets > 0 && wholePackets_ < header_.declaredPackets;
    if (mmsh_ != nullptr) {
        switch (mmsh_->HowItEnded()) {
        case MmshInput::End::EndMarker:
        case MmshInput::End::Changed:
            return S_FALSE;
        case MmshInput::End::Closed:
            return shortOfPackets ? HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) : S_FALSE;
        case MmshInput::End::ClosedWithoutPicture:
            return HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT);
        case MmshInput::End::Broken:
            return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
        case MmshInput::End::Junk:
        case MmshInput::End::OnlyHeaders:
        case MmshInput::End::CutShort:
        case MmshInput::End::HeaderRefused:
            return VFW_E_INVALID_FILE_FORMAT;
        case MmshInput::End::None:
            // The demuxer ended by itself: after the packets an on-demand header declares.
            return error == AVERROR_EOF && !shortOfPackets ? S_FALSE : DemuxerResult(error);
        }
    }
    if (mms_) {
        // The protocol gives whole packets only; how it stopped says whether the server ended.
        if (inputEnded_ && inputError_ == 0)
            return S_FALSE;
        if (error == AVERROR_INVALIDDATA && inputError_ == 0)
            return VFW_E_INVALID_FILE_FORMAT;
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    }
    const bool stopped = inputEnded_ || inputError_ < 0;
    const bool shortOfLength = inputSize_ > 0 && contiguous_ < inputSize_;
    if (stopped && (shortOfPackets || shortOfLength))
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    if (inputError_ < 0)
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    if (error == AVERROR_EOF)
        return S_FALSE;
    return DemuxerResult(error);
}

// No exception may cross libavformat's frames: a want of memory in a callback is its ENOMEM.
int AsfSource::ReadCallback(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AsfSource*>(opaque);
    if (self->Interrupted())
        return AVERROR_EXIT;
    int n = AVERROR(ENOMEM);
    try {
        if (self->gatherReads_ && self->mmsh_ != nullptr && self->mmsh_->Drained())
            self->WaitToGather();
        n = self->input_->Read(buffer, size);
        if (n > 0) {
            self->Account(buffer, n);
            if (self->headerRead_ == AsfHeaderRead::Invalid || self->junk_)
                return AVERROR_INVALIDDATA;
        }
    } catch (const std::bad_alloc&) {
        n = AVERROR(ENOMEM);
    }
    if (n == AVERROR_EOF)
        self->inputEnded_ = true;
    else if (n < 0)
        self->inputError_ = n;
    return n;
}

int64_t AsfSource::SeekCallback(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AsfSource*>(opaque);
    int64_t at = AVERROR(ENOMEM);
    try {
        at = self->input_->Seek(offset, whence);
    } catch (const std::bad_alloc&) {
        return at;
    }
    if (whence != AVSEEK_SIZE && at >= 0) {
        self->position_ = at;
        self->inputEnded_ = false;
    }
    return at;
}

void AsfSource::Account(const uint8_t* bytes, int count)
{
    if (headerRead_ == AsfHeaderRead::NeedMore &&
        position_ == static_cast<int64_t>(headerBytes_.size())) {
        headerBytes_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        // Read once, whether it could be understood or not.
        const auto* held = reinterpret_cast<const uint8_t*>(headerBytes_.data());
        headerRead_ = ReadAsfHeader(held, headerBytes_.size(), &header_, &packetSizeFault_);
        // Packets read at the wrong boundaries decode to nothing but damage.
        if (headerRead_ == AsfHeaderRead::Known &&
            FitAsfPackets(held, headerBytes_.size(), header_) == AsfPacketFit::Misfits) {
            packetSizeFault_ = {AsfPacketSizeFault::Kind::Misfit, header_.minPacketSize,
                                header_.maxPacketSize};
            headerRead_ = AsfHeaderRead::Invalid;
        }
        if (headerRead_ != AsfHeaderRead::NeedMore)
            headerBytes_.clear();
        if (headerRead_ == AsfHeaderRead::Known && AsfMediaObjects::Follows(header_.packetSize))
            objects_.reset(new (std::nothrow) AsfMediaObjects(header_.dataStart, header_.packetSize,
                                                              header_.dataEnd));
    }
    if (objects_)
        objects_->Take(position_, bytes, static_cast<size_t>(count));
    const int64_t end = position_ + count;
    if (position_ <= contiguous_ && end > contiguous_) {
        contiguous_ = end;
        if (header_.packetSize <= 0) {
            Progress();
        } else if (contiguous_ > header_.dataStart) {
            const int64_t whole = (contiguous_ - header_.dataStart) / header_.packetSize;
            if (whole > wholePackets_) {
                wholePackets_ = whole;
                Progress();
            }
            // A stream without end must not read junk for ever.
            const int64_t idle = wholePackets_ - wholeAtLastPacket_;
            if (reading_ && header_.declaredPackets == 0 && idle > kJunkBytes / header_.packetSize)
                junk_ = true;
        }
    }
    position_ = end;
}

void AsfSource::StartDeadline(std::chrono::milliseconds span)
{
    deadline_ = std::chrono::steady_clock::now() + span;
}

void AsfSource::ExtendDeadlineCallback(void* opaque, std::chrono::milliseconds span)
{
    auto* self = static_cast<AsfSource*>(opaque);
    self->deadline_ = std::max(self->deadline_, std::chrono::steady_clock::now() + span);
}

void AsfSource::ToldCallback(void* opaque, MmshInput::Asked what, int request)
{
    auto* self = static_cast<AsfSource*>(opaque);
    if (!self->tell_)
        return;
    StreamNotice notice;
    notice.request = request;
    switch (what) {
    case MmshInput::Asked::Closed:
        notice.kind = StreamNotice::Kind::Closed;
        break;
    case MmshInput::Asked::Requesting:
        notice.kind = StreamNotice::Kind::Asking;
        break;
    case MmshInput::Asked::Back:
        notice.kind = StreamNotice::Kind::Reconnected;
        break;
    case MmshInput::Asked::GaveUp:
        notice.kind = StreamNotice::Kind::GaveUp;
        break;
    }
    notice.text = StreamNoticeText(notice, self->address_, self->videoPackets_);
    self->tell_(std::move(notice));
}

void AsfSource::Progress()
{
    // A connect does not gain time this way; its budget covers all its attempts.
    if (reading_)
        deadline_ = std::chrono::steady_clock::now() + timeouts_.readStall;
}

int AsfSource::InterruptCallback(void* opaque)
{
    return static_cast<AsfSource*>(opaque)->Interrupted() ? 1 : 0;
}

void AsfSource::LogHook(void* context, int level, const char* format, va_list arguments)
{
    // Called inside libavformat: a line that cannot be kept for want of memory is let go.
    try {
        KeepLogLine(context, level, format, arguments);
    } catch (const std::bad_alloc&) {
        return;
    }
}

void AsfSource::KeepLogLine(void* context, int level, const char* format, va_list arguments)
{
    if (TraceEnabled() && format != nullptr && level <= AV_LOG_VERBOSE) {
        // FFmpeg's own words (libavformat's, libavcodec's), as its default log would print them.
        thread_local int printPrefix = 1;
        char line[512];
        va_list copy;
        va_copy(copy, arguments);
        av_log_format_line(context, level, format, copy, line, sizeof line, &printPrefix);
        va_end(copy);
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty())
            Trace("ffmpeg: " + text);
    }
    AsfSource* source = t_current;
    if (source == nullptr || format == nullptr)
        return;
    if (std::strcmp(format, kHttpCodeMessage) == 0) {
        va_list copy;
        va_copy(copy, arguments);
        const int code = va_arg(copy, int);
        va_end(copy);
        source->redirects_ = code >= 300 && code < 400 ? source->redirects_ + 1 : 0;
        return;
    }
    if (std::strcmp(format, kHeaderLineMessage) == 0) {
        va_list copy;
        va_copy(copy, arguments);
        const char* line = va_arg(copy, const char*);
        va_end(copy);
        if (line != nullptr &&
            strncasecmp(line, kLocationHeader, std::strlen(kLocationHeader)) == 0) {
            std::string location = line + std::strlen(kLocationHeader);
            location.erase(0, location.find_first_not_of(' '));
            source->location_ = location;
        }
        return;
    }
    if (level > AV_LOG_ERROR)
        return;
    char line[256];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        source->lastLibraryError_ = text;
}

// Installed before main, while no thread can be logging.
const bool AsfSource::s_logHookInstalled = (av_log_set_callback(&AsfSource::LogHook), true);

bool AsfSource::Interrupted()
{
    // An abort is tested first and replaces a timeout recorded earlier. Either state then stays,
    // and a deadline started later does not clear it.
    if (aborted_.load()) {
        interrupt_.store(Interrupt::Aborted);
        return true;
    }
    if (interrupt_.load() != Interrupt::None)
        return true;
    if (std::chrono::steady_clock::now() < deadline_)
        return false;
    interrupt_.store(Interrupt::TimedOut);
    return true;
}

void AsfSource::WaitToGather()
{
    ++gatheringWaits_;
    std::unique_lock lock(gatherLock_);
    gatherWake_.wait_for(lock, kGatherWait, [this] { return aborted_.load(); });
}

HRESULT AsfSource::InterruptResult() const
{
    switch (interrupt_.load()) {
    case Interrupt::Aborted:
        return E_ABORT;
    case Interrupt::TimedOut:
        return VFW_E_TIMEOUT;
    case Interrupt::None:
        break;
    }
    return S_OK;
}

HRESULT AsfSource::DemuxerResult(int error) const
{
    if (const HRESULT interrupted = InterruptResult(); interrupted != S_OK)
        return interrupted;
    if (error == AVERROR(ENOMEM) || inputError_ == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    // What the input said passes through the demuxer as it is; the demuxer's own codes (its
    // plain -1 included, which reads as EPERM) say the stream is malformed.
    if (inputError_ < 0 && error == inputError_)
        return ToHResult(error);
    if (error >= 0 || error == AVERROR_EOF)
        return S_FALSE;
    if (error == AVERROR_EXIT)
        return E_ABORT;
    return VFW_E_INVALID_FILE_FORMAT;
}

HRESULT AsfSource::ToHResult(int error) const
{
    // The library's code may be a mere result of the interruption, so the recorded cause comes
    // first.
    if (const HRESULT interrupted = InterruptResult(); interrupted != S_OK)
        return interrupted;
    // S_FALSE counts as success; callers that need a failure, such as ConnectAttempt, must replace
    // it.
    if (error >= 0 || error == AVERROR_EOF)
        return S_FALSE;
    switch (error) {
    case AVERROR_EXIT:
        return E_ABORT;
    case AVERROR(ENOENT):
    case AVERROR_HTTP_NOT_FOUND:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case AVERROR(ENOTDIR):
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_PROTOCOL_NOT_FOUND:
        return E_ACCESSDENIED;
    case AVERROR(EINVAL):
        return E_INVALIDARG;
    case AVERROR_INVALIDDATA:
        return VFW_E_INVALID_FILE_FORMAT;
    case AVERROR_DEMUXER_NOT_FOUND:
        return VFW_E_UNKNOWN_FILE_TYPE;
    case AVERROR(ETIMEDOUT):
        return VFW_E_TIMEOUT;
    case AVERROR(ENOMEM):
        return E_OUTOFMEMORY;
    case AVERROR(ECONNREFUSED):
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    case AVERROR(ENETUNREACH):
        return HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE);
    case AVERROR(EHOSTUNREACH):
        return HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE);
    case AVERROR(ECONNRESET):
    case AVERROR(EPIPE):
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    default:
        return E_FAIL;
    }
}

void AsfSource::IoCloser::operator()(AVIOContext* io) const
{
    // The library may have replaced the buffer it was given, so the current one is freed through
    // the context. Freeing the context does not free its buffer.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

void AsfSource::FormatCloser::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}
