#include "platform/directshow/ffmpeg/AsfSource.h"

#include "platform/com/ErrorInfo.h"
#include "platform/win32/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// What libavformat's MMS-over-HTTP protocol logs when the server sends its end-of-stream chunk,
// right before it fails the read with an I/O error.
constexpr const char* kEndMarkerMessage = "Stream ended!\n";
// What it logs when the connection gives no whole chunk header: read at the start of a chunk,
// that is a server that closed the connection after a whole packet.
constexpr const char* kClosedBetweenChunksMessage = "Read data packet header failed!\n";

// The byte stream's buffer, as libavformat's own.
constexpr int kIoBufferSize = 32768;
// ASF headers beyond this size are not examined; such a stream is read without knowing its
// packet count.
constexpr size_t kHeaderLimit = 4u << 20;
// The ASF header object, the file properties object and the data object (GUIDs as stored).
constexpr char kHeaderGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                       "\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr char kDataGuid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr size_t kGuidSize = 16;
constexpr size_t kObjectHeader = 24; // GUID and size
constexpr size_t kHeaderObjectHeader = 30;
constexpr size_t kDataObjectHeader = 50;
// Within the file properties object.
constexpr size_t kPacketCountAt = 56;
constexpr size_t kFlagsAt = 88;
constexpr size_t kMinPacketSizeAt = 92;
constexpr size_t kMaxPacketSizeAt = 96;
constexpr size_t kFilePropertiesSize = 104;
constexpr uint32_t kBroadcastFlag = 0x01;
// Within the data object.
constexpr size_t kDataPacketCountAt = 40;

std::mutex g_defaultsLock;
AsfSource::Timeouts g_defaults = AsfSource::kDefaultTimeouts;

thread_local AsfSource* t_current = nullptr;

// Marks the source that works on this thread for the log hook, for the length of one call.
class CurrentScope {
public:
    explicit CurrentScope(AsfSource* source) : previous_(t_current) { t_current = source; }
    ~CurrentScope() { t_current = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    AsfSource* previous_;
};

uint64_t ReadLe(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// The scheme of an address in lower case, or empty for a local path. A colon that comes after a
// slash belongs to a path. libavformat also takes "name,options:" for a protocol with options
// (subfile), so a comma ends the scheme too.
std::string SchemeOf(const std::string& address)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    const char first = address[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return {};
    const size_t comma = address.find(',');
    const size_t end = comma < colon ? comma : colon;
    if (end < colon && address.find('/') < colon)
        return {};
    std::string scheme;
    for (size_t i = 0; i < end; ++i) {
        if (!IsSchemeChar(address[i]))
            return {};
        scheme += static_cast<char>(address[i] >= 'A' && address[i] <= 'Z' ? address[i] - 'A' + 'a'
                                                                           : address[i]);
    }
    return scheme;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a file:// address (empty host or localhost, percent escapes decoded), or
// false when the address is not of that form.
bool PathOfFileUrl(const std::string& address, std::string* path)
{
    constexpr size_t kPrefix = 7; // "file://"
    if (address.size() < kPrefix || address.compare(4, 3, "://") != 0)
        return false;
    const size_t slash = address.find('/', kPrefix);
    if (slash == std::string::npos)
        return false;
    const std::string host = address.substr(kPrefix, slash - kPrefix);
    if (!host.empty() && host != "localhost")
        return false;
    path->clear();
    for (size_t i = slash; i < address.size(); ++i) {
        if (address[i] != '%') {
            *path += address[i];
            continue;
        }
        if (i + 2 >= address.size())
            return false;
        const int high = HexValue(address[i + 1]);
        const int low = HexValue(address[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        *path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// "host:port" of a network URL, with the protocol's own port when the URL names none.
std::string HostPortOf(const std::string& url)
{
    const size_t start = url.find("://");
    if (start == std::string::npos)
        return url;
    const std::string scheme = url.substr(0, start);
    std::string authority = url.substr(start + 3, url.find('/', start + 3) - (start + 3));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        return authority;
    return authority + (scheme == "mmst" ? ":1755" : ":80");
}

// A server that never answered: the next protocol of a fallback may still reach it.
bool IsNoAnswer(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) ||
           hr == HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE) ||
           hr == HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE) || hr == VFW_E_TIMEOUT;
}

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

std::string Frames(int64_t count)
{
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

constexpr const char* kFileProtocols = "file";
constexpr const char* kMmshProtocols = "mmsh,http,tcp";
constexpr const char* kMmstProtocols = "mmst,tcp";
constexpr const char* kHttpProtocols = "http,tcp";

} // namespace

// One way of opening an address: a local file, or the URL handed to libavformat and the
// protocols it may use.
struct AsfSource::Attempt {
    std::string url;
    const char* protocols;
    bool mms;
    bool local;
};

// How an attempt failed: its HRESULT and, when the attempt knows better than its code says, the
// reason in words.
struct AsfSource::AttemptResult {
    HRESULT hr;
    std::string reason;
};

// Where the bytes come from. Reading thread.
class AsfSource::Input {
public:
    virtual ~Input() = default;
    // Bytes read (> 0), AVERROR_EOF at the end, or a libavformat error.
    virtual int Read(uint8_t* buffer, int size) = 0;
    // As an AVIOContext's seek, AVSEEK_SIZE included.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    virtual int Seekable() const = 0;
};

// A regular file opened by the source itself.
class AsfSource::LocalInput final : public Input {
public:
    explicit LocalInput(int fd) : fd_(fd) {}
    ~LocalInput() override { close(fd_); }
    int Read(uint8_t* buffer, int size) override
    {
        for (;;) {
            const ssize_t n = read(fd_, buffer, static_cast<size_t>(size));
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        if (whence == AVSEEK_SIZE) {
            struct stat info;
            return fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
        }
        const off_t at = lseek(fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
    int Seekable() const override { return AVIO_SEEKABLE_NORMAL; }

private:
    const int fd_;
};

// A network protocol of libavformat, opened with the attempt's protocol whitelist.
class AsfSource::ProtocolInput final : public Input {
public:
    explicit ProtocolInput(AVIOContext* io) : io_(io) {}
    ~ProtocolInput() override { avio_closep(&io_); }
    int Read(uint8_t* buffer, int size) override
    {
        const int n = avio_read_partial(io_, buffer, size);
        return n == 0 ? AVERROR_EOF : n;
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        return whence == AVSEEK_SIZE ? avio_size(io_) : avio_seek(io_, offset, whence);
    }
    int Seekable() const override { return io_->seekable; }

private:
    AVIOContext* io_;
};

void AsfSource::IoCloser::operator()(AVIOContext* io) const
{
    av_freep(&io->buffer);
    avio_context_free(&io);
}

void AsfSource::FormatCloser::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}

// Installed before main, while no thread can be logging.
const bool AsfSource::s_logHookInstalled = (av_log_set_callback(&AsfSource::LogHook), true);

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

AsfSource::AsfSource() : AsfSource(DefaultTimeouts()) {}

AsfSource::AsfSource(const Timeouts& timeouts) : timeouts_(timeouts) {}

AsfSource::~AsfSource() = default;

HRESULT AsfSource::Open(const std::string& address, std::unique_ptr<AsfSource>* source)
{
    if (!source)
        return E_POINTER;
    source->reset();
    std::unique_ptr<AsfSource> created(new (std::nothrow) AsfSource());
    if (!created)
        return E_OUTOFMEMORY;
    const HRESULT hr = created->Connect(address);
    if (FAILED(hr))
        return hr;
    *source = std::move(created);
    return S_OK;
}

HRESULT AsfSource::Connect(const std::string& address)
{
    if (address.empty() || address.find('\0') != std::string::npos) {
        SetErrorReason("No address was given.");
        return E_INVALIDARG;
    }
    if (connectCalled_)
        return VFW_E_WRONG_STATE;
    connectCalled_ = true;
    address_ = address;
    if (aborted_.load())
        return E_ABORT;

    std::vector<Attempt> attempts;
    HRESULT hr = AttemptsFor(address, &attempts);
    if (FAILED(hr)) {
        SetErrorReason(ConnectReason(hr, {}, {}));
        return hr;
    }

    CurrentScope scope(this);
    // One budget for every protocol tried: a later one gets what the earlier ones left.
    StartDeadline(timeouts_.connect);
    // When every protocol fails, the failure worth reporting is that of the first one the
    // server answered: "refused" from a later try says less than "not found" from an earlier.
    std::vector<AttemptResult> results;
    const AttemptResult* first = nullptr;
    const AttemptResult* answered = nullptr;
    results.reserve(attempts.size());
    for (const Attempt& attempt : attempts) {
        if (interrupt_.load() != Interrupt::None)
            break;
        results.push_back(ConnectAttempt(attempt));
        const AttemptResult& result = results.back();
        if (SUCCEEDED(result.hr))
            return result.hr;
        if (result.hr == E_ABORT)
            return E_ABORT;
        if (first == nullptr)
            first = &result;
        if (answered == nullptr && !IsNoAnswer(result.hr))
            answered = &result;
    }
    const AttemptResult& chosen = answered != nullptr ? *answered : *first;
    SetErrorReason(chosen.reason.empty() ? ConnectReason(chosen.hr, attempts, results)
                                         : chosen.reason);
    return chosen.hr;
}

void AsfSource::ResetStream()
{
    format_.reset();
    io_.reset();
    input_.reset();
    mms_ = false;
    endMarker_ = false;
    closedBetweenChunks_ = false;
    headerBytes_.clear();
    headerDone_ = false;
    dataStart_ = 0;
    packetSize_ = 0;
    declaredPackets_ = 0;
    position_ = 0;
    contiguous_ = 0;
    wholePackets_ = 0;
    inputSize_ = -1;
    inputEnded_ = false;
    inputError_ = 0;
}

AsfSource::AttemptResult AsfSource::OpenLocal(const std::string& path)
{
    const auto failure = [&path](int error) -> AttemptResult {
        switch (error) {
        case ENOENT:
            return {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                    "Cannot open " + path + ": no such file or folder."};
        case ENOTDIR:
            return {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                    "Cannot open " + path + ": no such file or folder."};
        case EACCES:
        case EPERM:
            return {E_ACCESSDENIED, "Cannot open " + path + ": permission denied."};
        case ENOMEM:
            return {E_OUTOFMEMORY, "Cannot open " + path + ": out of memory."};
        default:
            return {E_FAIL, "Cannot open " + path + ": " + std::strerror(error) + "."};
        }
    };
    // Only a regular file ends by itself: a FIFO, a device or a socket may block or never end.
    const auto kind = [&path](mode_t mode) -> AttemptResult {
        const char* what = S_ISDIR(mode)    ? "it is a folder, not a file"
                           : S_ISFIFO(mode) ? "it is a FIFO (named pipe), not a file"
                           : S_ISSOCK(mode) ? "it is a socket, not a file"
                                            : "it is a device, not a file";
        return {E_ACCESSDENIED, "Cannot open " + path + ": " + what + "."};
    };
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return kind(info.st_mode);
    // Non-blocking, so that a name turned into a FIFO since the check cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const AttemptResult result = S_ISREG(info.st_mode) ? failure(errno) : kind(info.st_mode);
        close(fd);
        return result;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input_.reset(new (std::nothrow) LocalInput(fd));
    if (!input_) {
        close(fd);
        return {E_OUTOFMEMORY, ""};
    }
    return {S_OK, ""};
}

AsfSource::AttemptResult AsfSource::ConnectAttempt(const Attempt& attempt)
{
    ResetStream();
    AttemptResult result{S_OK, ""};
    if (attempt.local) {
        result = OpenLocal(attempt.url);
        if (FAILED(result.hr))
            return result;
    } else {
        AVIOContext* protocol = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", attempt.protocols, 0);
        const AVIOInterruptCB interrupt{&AsfSource::InterruptCallback, this};
        const int error =
            avio_open2(&protocol, attempt.url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
        av_dict_free(&options);
        if (error < 0) {
            const HRESULT hr = ToHResult(error);
            return {FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT, ""};
        }
        input_.reset(new (std::nothrow) ProtocolInput(protocol));
        if (!input_) {
            avio_closep(&protocol);
            return {E_OUTOFMEMORY, ""};
        }
    }
    mms_ = attempt.mms;
    inputSize_ = input_->Seek(0, AVSEEK_SIZE);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr)
        return {E_OUTOFMEMORY, ""};
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &AsfSource::ReadCallback, nullptr,
                                 &AsfSource::SeekCallback));
    if (!io_) {
        av_free(buffer);
        return {E_OUTOFMEMORY, ""};
    }
    io_->seekable = input_->Seekable();

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return {E_OUTOFMEMORY, ""};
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
    if (error < 0) {
        const HRESULT hr = ToHResult(error);
        return {FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT, ""};
    }
    std::unique_ptr<AVFormatContext, FormatCloser> opened(raw);
    if (opened->nb_streams == 0)
        return {VFW_E_INVALID_FILE_FORMAT, ""};
    format_ = std::move(opened);
    return {S_OK, ""};
}

std::string AsfSource::ConnectReason(HRESULT hr, const std::vector<Attempt>& attempts,
                                     const std::vector<AttemptResult>& results) const
{
    const std::string cannot = "Cannot open " + address_;
    const bool local = !attempts.empty() && attempts.front().local;
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED)) {
        std::string by;
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i].hr != hr)
                continue;
            const std::string hostPort = HostPortOf(attempts[i].url);
            if (by.find(hostPort) == std::string::npos)
                by += (by.empty() ? "" : " and ") + hostPort;
        }
        return cannot + ": connection refused by " + by + ".";
    }
    if (hr == VFW_E_TIMEOUT)
        return cannot + ": the server did not answer within " + Seconds(timeouts_.connect) + ".";
    if (hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_UNKNOWN_FILE_TYPE)
        return address_ + " is not a Windows Media (ASF) stream.";
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return cannot +
               (local ? ": no such file or folder." : ": the server has no such file or folder.");
    if (hr == E_ACCESSDENIED) {
        if (attempts.empty())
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
    if (!lastLibraryError_.empty())
        return cannot + " (the media library reported: " + lastLibraryError_ + ").";
    return cannot + ".";
}

AVFormatContext* AsfSource::Format() const { return format_.get(); }

HRESULT AsfSource::ReadPacket(AVPacket* packet)
{
    if (!packet)
        return E_POINTER;
    if (!format_)
        return VFW_E_WRONG_STATE;
    const HRESULT hr = ReadPacketInternal(packet);
    if (FAILED(hr) && hr != E_ABORT)
        SetErrorReason(ReadReason(hr));
    return hr;
}

HRESULT AsfSource::ReadPacketInternal(AVPacket* packet)
{
    if (aborted_.load())
        return E_ABORT;
    if (interrupt_.load() == Interrupt::TimedOut)
        return VFW_E_TIMEOUT;
    if (endMarker_)
        return S_FALSE;
    CurrentScope scope(this);
    closedBetweenChunks_ = false;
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
    const AVStream* stream = format_->streams[packet->stream_index];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        ++videoPackets_;
    return S_OK;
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

HRESULT AsfSource::Ending(int error) const
{
    // An interrupted protocol may pass on any code (MMS turns it into an I/O error); the reason
    // for the interruption is what counts.
    if (const HRESULT interrupted = InterruptResult(); interrupted != S_OK)
        return interrupted;
    if (mms_) {
        // The protocol gives whole packets only; how it stopped says whether the server ended.
        if (endMarker_ || closedBetweenChunks_ || (inputEnded_ && inputError_ == 0))
            return S_FALSE;
        if (error == AVERROR_INVALIDDATA && inputError_ == 0)
            return VFW_E_INVALID_FILE_FORMAT;
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    }
    const bool stopped = inputEnded_ || inputError_ < 0;
    const bool shortOfPackets = declaredPackets_ > 0 && wholePackets_ < declaredPackets_;
    const bool shortOfLength = inputSize_ > 0 && contiguous_ < inputSize_;
    if (stopped && (shortOfPackets || shortOfLength))
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    if (inputError_ < 0)
        return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    if (error == AVERROR_EOF)
        return S_FALSE;
    return ToHResult(error);
}

std::string AsfSource::ReadReason(HRESULT hr) const
{
    const std::string frames = Frames(videoPackets_);
    if (hr == VFW_E_TIMEOUT)
        return "The server stopped sending after " + frames + ": nothing came from " + address_ +
               " for " + Seconds(timeouts_.readStall) + ".";
    if (hr == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) {
        if (declaredPackets_ > 0 && wholePackets_ < declaredPackets_)
            return "The stream was cut short (" + std::to_string(wholePackets_) + " of " +
                   std::to_string(declaredPackets_) + " packets): " + address_ + " ends after " +
                   frames + ".";
        return "The stream was cut short (" + std::to_string(contiguous_) + " of " +
               std::to_string(inputSize_) + " bytes): " + address_ + " ends after " + frames + ".";
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED))
        return "The connection to " + address_ + " broke off inside a packet after " + frames + ".";
    if (hr == VFW_E_INVALID_FILE_FORMAT)
        return "The stream from " + address_ + " is damaged past repair after " + frames + ".";
    if (hr == E_OUTOFMEMORY)
        return "Reading " + address_ + " ran out of memory after " + frames + ".";
    if (!lastLibraryError_.empty())
        return "Reading " + address_ + " failed after " + frames +
               " (the media library reported: " + lastLibraryError_ + ").";
    return "Reading " + address_ + " failed after " + frames + ".";
}

int AsfSource::ReadCallback(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AsfSource*>(opaque);
    if (self->Interrupted())
        return AVERROR_EXIT;
    const int n = self->input_->Read(buffer, size);
    if (n > 0) {
        self->Account(buffer, n);
    } else if (n == AVERROR_EOF) {
        self->inputEnded_ = true;
    } else {
        self->inputError_ = n;
    }
    return n;
}

int64_t AsfSource::SeekCallback(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AsfSource*>(opaque);
    const int64_t at = self->input_->Seek(offset, whence);
    if (whence != AVSEEK_SIZE && at >= 0) {
        self->position_ = at;
        self->inputEnded_ = false;
    }
    return at;
}

void AsfSource::Account(const uint8_t* bytes, int count)
{
    if (!headerDone_ && position_ == static_cast<int64_t>(headerBytes_.size())) {
        headerBytes_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        ParseHeader();
    }
    const int64_t end = position_ + count;
    if (position_ <= contiguous_ && end > contiguous_) {
        contiguous_ = end;
        if (packetSize_ <= 0) {
            Progress();
        } else if (contiguous_ > dataStart_) {
            const int64_t whole = (contiguous_ - dataStart_) / packetSize_;
            if (whole > wholePackets_) {
                wholePackets_ = whole;
                Progress();
            }
        }
    }
    position_ = end;
}

void AsfSource::ParseHeader()
{
    if (headerBytes_.size() < kHeaderObjectHeader)
        return;
    // Examined once, whether it could be understood or not.
    const auto finish = [this] {
        headerDone_ = true;
        headerBytes_.clear();
    };
    if (headerBytes_.compare(0, kGuidSize, kHeaderGuid, kGuidSize) != 0)
        return finish();
    const uint64_t headerSize = ReadLe(headerBytes_, kGuidSize, 8);
    if (headerSize < kHeaderObjectHeader || headerSize + kDataObjectHeader > kHeaderLimit)
        return finish();
    if (headerBytes_.size() < headerSize + kDataObjectHeader)
        return;

    uint64_t filePackets = 0;
    uint32_t flags = 0;
    uint32_t minPacket = 0;
    uint32_t maxPacket = 0;
    bool properties = false;
    for (uint64_t at = kHeaderObjectHeader; at + kObjectHeader <= headerSize;) {
        const uint64_t size = ReadLe(headerBytes_, at + kGuidSize, 8);
        if (size < kObjectHeader || at + size > headerSize)
            break;
        if (size >= kFilePropertiesSize &&
            headerBytes_.compare(at, kGuidSize, kFilePropertiesGuid, kGuidSize) == 0) {
            filePackets = ReadLe(headerBytes_, at + kPacketCountAt, 8);
            flags = static_cast<uint32_t>(ReadLe(headerBytes_, at + kFlagsAt, 4));
            minPacket = static_cast<uint32_t>(ReadLe(headerBytes_, at + kMinPacketSizeAt, 4));
            maxPacket = static_cast<uint32_t>(ReadLe(headerBytes_, at + kMaxPacketSizeAt, 4));
            properties = true;
        }
        at += size;
    }
    if (!properties || headerBytes_.compare(headerSize, kGuidSize, kDataGuid, kGuidSize) != 0)
        return finish();
    const uint64_t dataPackets = ReadLe(headerBytes_, headerSize + kDataPacketCountAt, 8);
    dataStart_ = static_cast<int64_t>(headerSize + kDataObjectHeader);
    // ASF packets all have one size; a header that says otherwise cannot be counted in.
    packetSize_ = minPacket == maxPacket ? maxPacket : 0;
    // A broadcast's header knows nothing of where it ends.
    if ((flags & kBroadcastFlag) == 0 && packetSize_ > 0)
        declaredPackets_ = static_cast<int64_t>(filePackets != 0 ? filePackets : dataPackets);
    finish();
}

void AsfSource::Abort() { aborted_.store(true); }

void AsfSource::StartDeadline(std::chrono::milliseconds span)
{
    // An interruption is never undone: the demuxer may still hand out what it had buffered, but
    // the stream behind it has ended.
    deadline_ = std::chrono::steady_clock::now() + span;
}

void AsfSource::Progress()
{
    if (reading_)
        deadline_ = std::chrono::steady_clock::now() + timeouts_.readStall;
}

int AsfSource::InterruptCallback(void* opaque)
{
    return static_cast<AsfSource*>(opaque)->Interrupted() ? 1 : 0;
}

bool AsfSource::Interrupted()
{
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

void AsfSource::LogHook(void*, int level, const char* format, va_list arguments)
{
    AsfSource* source = t_current;
    if (source == nullptr || format == nullptr)
        return;
    if (std::strcmp(format, kEndMarkerMessage) == 0)
        source->endMarker_ = true;
    else if (std::strcmp(format, kClosedBetweenChunksMessage) == 0)
        source->closedBetweenChunks_ = true;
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

HRESULT AsfSource::ToHResult(int error) const
{
    if (const HRESULT interrupted = InterruptResult(); interrupted != S_OK)
        return interrupted;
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

HRESULT AsfSource::AttemptsFor(const std::string& address, std::vector<Attempt>* attempts)
{
    const std::string scheme = SchemeOf(address);
    if (scheme.empty()) {
        attempts->push_back({address, kFileProtocols, false, true});
        return S_OK;
    }
    // A protocol with options ("name,options:") is never one of the address forms.
    if (address[scheme.size()] != ':')
        return E_ACCESSDENIED;
    const std::string rest = address.substr(scheme.size()); // from the colon on
    if (scheme == "file") {
        std::string path;
        if (!PathOfFileUrl(address, &path))
            return E_INVALIDARG;
        attempts->push_back({path, kFileProtocols, false, true});
    } else if (scheme == "http") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
        attempts->push_back({address, kHttpProtocols, false, false});
    } else if (scheme == "mms") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
        attempts->push_back({"mmst" + rest, kMmstProtocols, true, false});
    } else if (scheme == "mmsh") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true, false});
    } else if (scheme == "mmst") {
        attempts->push_back({"mmst" + rest, kMmstProtocols, true, false});
    } else {
        return E_ACCESSDENIED;
    }
    return S_OK;
}
