#include "platform/directshow/AsfSource.h"

#include "platform/win32/File.h"

#include <cstring>
#include <new>
#include <thread>

namespace {

// What libavformat's MMS-over-HTTP protocol logs when the server sends its end-of-stream chunk,
// right before it fails the read with an I/O error.
constexpr const char* kEndMarkerMessage = "Stream ended!\n";

thread_local AsfSource* t_reading = nullptr;

// Marks the source that reads on this thread for the log hook, for the length of one read.
class ReadingScope {
public:
    explicit ReadingScope(AsfSource* source) : previous_(t_reading) { t_reading = source; }
    ~ReadingScope() { t_reading = previous_; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    AsfSource* previous_;
};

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
    constexpr size_t kPrefix = 7;  // "file://"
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

// A server that never answered: the next protocol of a fallback may still reach it.
bool IsNoAnswer(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) ||
           hr == HRESULT_FROM_WIN32(ERROR_NETWORK_UNREACHABLE) ||
           hr == HRESULT_FROM_WIN32(ERROR_HOST_UNREACHABLE) || hr == VFW_E_TIMEOUT;
}

constexpr const char* kFileProtocols = "file";
constexpr const char* kMmshProtocols = "mmsh,http,tcp";
constexpr const char* kMmstProtocols = "mmst,tcp";
constexpr const char* kHttpProtocols = "http,tcp";

}  // namespace

// One way of opening an address: the URL handed to libavformat and the protocols it may use.
struct AsfSource::Attempt {
    std::string url;
    const char* protocols;
    bool mms;
};

void AsfSource::FormatCloser::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}

// Installed before main, while no thread can be logging.
const bool AsfSource::s_logHookInstalled = (av_log_set_callback(&AsfSource::LogHook), true);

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
    if (address.empty() || address.find('\0') != std::string::npos)
        return E_INVALIDARG;
    if (connectCalled_)
        return VFW_E_WRONG_STATE;
    connectCalled_ = true;
    if (aborted_.load())
        return E_ABORT;

    std::vector<Attempt> attempts;
    HRESULT hr = AttemptsFor(address, &attempts);
    if (FAILED(hr))
        return hr;

    // When every protocol fails, the failure worth reporting is that of the first one the
    // server answered: "refused" from a later try says less than "not found" from an earlier.
    HRESULT first = S_OK;
    HRESULT answered = S_OK;
    for (const Attempt& attempt : attempts) {
        hr = ConnectAttempt(attempt);
        if (SUCCEEDED(hr) || hr == E_ABORT)
            return hr;
        if (first == S_OK)
            first = hr;
        if (answered == S_OK && !IsNoAnswer(hr))
            answered = hr;
    }
    return answered != S_OK ? answered : first;
}

HRESULT AsfSource::ConnectAttempt(const Attempt& attempt)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return E_OUTOFMEMORY;
    raw->interrupt_callback.callback = &AsfSource::InterruptCallback;
    raw->interrupt_callback.opaque = this;
    raw->format_whitelist = av_strdup("asf");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", attempt.protocols, 0);

    StartDeadline(timeouts_.connect);
    const int error = avformat_open_input(&raw, attempt.url.c_str(), av_find_input_format("asf"),
                                          &options);
    av_dict_free(&options);
    if (error < 0) {
        const HRESULT hr = ToHResult(error);
        return FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> opened(raw);
    if (opened->nb_streams == 0)
        return VFW_E_INVALID_FILE_FORMAT;
    format_ = std::move(opened);
    mms_ = attempt.mms;
    return S_OK;
}

AVFormatContext* AsfSource::Format() const
{
    return format_.get();
}

HRESULT AsfSource::ReadPacket(AVPacket* packet)
{
    if (!packet)
        return E_POINTER;
    if (!format_)
        return VFW_E_WRONG_STATE;
    return ReadPacketInternal(packet);
}

HRESULT AsfSource::ReadPacketInternal(AVPacket* packet)
{
    if (aborted_.load())
        return E_ABORT;
    if (endMarker_)
        return S_FALSE;
    StartDeadline(timeouts_.readStall);
    ReadingScope scope(mms_ ? this : nullptr);
    for (;;) {
        const int error = av_read_frame(format_.get(), packet);
        if (error >= 0)
            return S_OK;
        if (error == AVERROR(EAGAIN) && !Interrupted()) {
            std::this_thread::yield();
            continue;
        }
        if (endMarker_ && interrupt_.load() == Interrupt::None)
            return S_FALSE;
        // The ASF demuxer reports any failed read as the end of the file; what really happened
        // is left in the I/O context.
        if (error == AVERROR_EOF && format_->pb && format_->pb->error < 0 &&
            format_->pb->error != AVERROR_EOF)
            return ToHResult(format_->pb->error);
        return ToHResult(error);
    }
}

void AsfSource::Abort()
{
    aborted_.store(true);
}

void AsfSource::StartDeadline(std::chrono::milliseconds span)
{
    span_ = span;
    deadline_ = std::chrono::steady_clock::now() + span;
    bytesSeen_ = format_ && format_->pb ? format_->pb->pos : 0;
    interrupt_.store(Interrupt::None);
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
    const auto now = std::chrono::steady_clock::now();
    // Bytes arriving are progress: a slow stream is not a stalled one.
    if (format_ && format_->pb && format_->pb->pos != bytesSeen_) {
        bytesSeen_ = format_->pb->pos;
        deadline_ = now + span_;
    }
    if (now < deadline_)
        return false;
    interrupt_.store(Interrupt::TimedOut);
    return true;
}

void AsfSource::LogHook(void* context, int level, const char* format, va_list arguments)
{
    if (t_reading && format && std::strcmp(format, kEndMarkerMessage) == 0)
        t_reading->endMarker_ = true;
    av_log_default_callback(context, level, format, arguments);
}

HRESULT AsfSource::ToHResult(int error) const
{
    // An interrupted protocol may pass on any code (MMS turns it into an I/O error); the reason
    // for the interruption is what counts.
    switch (interrupt_.load()) {
    case Interrupt::Aborted:
        return E_ABORT;
    case Interrupt::TimedOut:
        return VFW_E_TIMEOUT;
    case Interrupt::None:
        break;
    }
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
    default:
        return E_FAIL;
    }
}

HRESULT AsfSource::AttemptsFor(const std::string& address, std::vector<Attempt>* attempts)
{
    const std::string scheme = SchemeOf(address);
    if (scheme.empty()) {
        attempts->push_back({"file:" + address, kFileProtocols, false});
        return S_OK;
    }
    // A protocol with options ("name,options:") is never one of the address forms.
    if (address[scheme.size()] != ':')
        return E_ACCESSDENIED;
    const std::string rest = address.substr(scheme.size());  // from the colon on
    if (scheme == "file") {
        std::string path;
        if (!PathOfFileUrl(address, &path))
            return E_INVALIDARG;
        attempts->push_back({"file:" + path, kFileProtocols, false});
    } else if (scheme == "http") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true});
        attempts->push_back({address, kHttpProtocols, false});
    } else if (scheme == "mms") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true});
        attempts->push_back({"mmst" + rest, kMmstProtocols, true});
    } else if (scheme == "mmsh") {
        attempts->push_back({"mmsh" + rest, kMmshProtocols, true});
    } else if (scheme == "mmst") {
        attempts->push_back({"mmst" + rest, kMmstProtocols, true});
    } else {
        return E_ACCESSDENIED;
    }
    return S_OK;
}
