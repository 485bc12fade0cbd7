#include "platform/directshow/filters/AsfReader.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/KnownGuids.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/WideText.h"
#include "platform/directshow/base/BufferSample.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/base/RunRecord.h"
#include "platform/directshow/ffmpeg/AddressForms.h"
#include "platform/directshow/WaveFormat.h"
#include "platform/win32/ThreadName.h"
#include "platform/win32/Trace.h"
#include "platform/win32/WaitPump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace {

// Sample times count units of 100 nanoseconds, ten million to the second.
const AVRational kReferenceTimeBase{1, 10000000};

// A demuxed packet as the memory of a sample; the sample's release frees it.
class PacketMemory final : public CBufferSample::Memory {
public:
    static std::unique_ptr<PacketMemory> TakeFrom(AVPacket* packet)
    {
        AVPacket* own = av_packet_alloc();
        if (own == nullptr)
            return nullptr;
        std::unique_ptr<PacketMemory> memory(new (std::nothrow) PacketMemory(own));
        if (!memory) {
            av_packet_free(&own);
            return nullptr;
        }
        av_packet_move_ref(own, packet);
        return memory;
    }
    ~PacketMemory() override { av_packet_free(&m_packet); }

    BYTE* Data() override { return m_packet->data; }
    LONG Size() const override { return m_packet->size; }

private:
    explicit PacketMemory(AVPacket* packet) : m_packet(packet) {}
    AVPacket* m_packet;
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The tag that the container gives wins over the table's, since one codec id can have several
// tags. The list of tables must end with a null pointer.
DWORD TagOf(const AVCodecParameters& codec, const AVCodecTag* table)
{
    if (codec.codec_tag != 0)
        return codec.codec_tag;
    const AVCodecTag* const tables[] = {table, nullptr};
    return av_codec_get_tag(tables, codec.codec_id);
}

HRESULT VideoType(const AVStream& stream, OwnedMediaType* type)
{
    const AVCodecParameters& codec = *stream.codecpar;
    DWORD fourcc = TagOf(codec, avformat_get_riff_video_tags());
    // The codec's extra bytes follow the header directly in the format block, and biSize counts
    // them: 4 extra bytes make it 40 + 4 = 44.
    auto extra = static_cast<size_t>(std::max(codec.extradata_size, 0));

    VIDEOINFOHEADER info{};
    info.rcSource = {0, 0, codec.width, codec.height};
    info.rcTarget = info.rcSource;
    info.dwBitRate = static_cast<DWORD>(codec.bit_rate);
    // The average rate is preferred and r_frame_rate stands in for it. At 25/1 the frame time is
    // 1/25 second, or 400000 units; with neither rate known it stays 0.
    AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        info.AvgTimePerFrame = av_rescale_q(1, av_inv_q(rate), kReferenceTimeBase);
    info.bmiHeader.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
    info.bmiHeader.biWidth = codec.width;
    info.bmiHeader.biHeight = codec.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount =
        static_cast<WORD>(codec.bits_per_coded_sample > 0 ? codec.bits_per_coded_sample : 24);
    info.bmiHeader.biCompression = fourcc;

    std::vector<BYTE> block(sizeof(info) + extra);
    std::memcpy(block.data(), &info, sizeof(info));
    // Skipped when there are no extra bytes, as extradata may then be null.
    if (extra > 0)
        std::memcpy(block.data() + sizeof(info), codec.extradata, extra);

    AM_MEDIA_TYPE& mt = type->Get();
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MediaSubtypeFromFourCC(fourcc);
    mt.bTemporalCompression = TRUE;
    return type->SetFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size()));
}

HRESULT AudioType(const AVStream& stream, OwnedMediaType* type)
{
    const AVCodecParameters& codec = *stream.codecpar;
    auto extra = static_cast<size_t>(std::max(codec.extradata_size, 0));

    WAVEFORMATEX wave{};
    wave.wFormatTag = static_cast<WORD>(TagOf(codec, avformat_get_riff_audio_tags()));
    wave.nChannels = static_cast<WORD>(codec.ch_layout.nb_channels);
    wave.nSamplesPerSec = static_cast<DWORD>(codec.sample_rate);
    // bit_rate is in bits: 64000 gives 8000 bytes a second.
    wave.nAvgBytesPerSec = static_cast<DWORD>(codec.bit_rate / 8);
    wave.nBlockAlign = static_cast<WORD>(codec.block_align);
    wave.wBitsPerSample = static_cast<WORD>(codec.bits_per_coded_sample);
    wave.cbSize = static_cast<WORD>(extra);

    std::vector<BYTE> block(sizeof(wave) + extra);
    std::memcpy(block.data(), &wave, sizeof(wave));
    if (extra > 0)
        std::memcpy(block.data() + sizeof(wave), codec.extradata, extra);

    AM_MEDIA_TYPE& mt = type->Get();
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MediaSubtypeFromFourCC(wave.wFormatTag);
    return type->SetFormat(FORMAT_WaveFormatEx, block.data(), static_cast<ULONG>(block.size()));
}

// The key-picture packets of the address when it names a local file; none for a stream.
AsfKeyPicturePackets KeyPicturesOf(const std::string& address)
{
    // Opens the file a second time on a descriptor of its own, so the scan does not move the
    // source's read position. A failure gives an empty set and does not make Load fail, since the
    // marks are an extra.
    std::vector<SourceAttempt> attempts;
    if (FAILED(AttemptsFor(address, &attempts)) || attempts.size() != 1 || !attempts[0].local)
        return {};
    const int fd = open(attempts[0].url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    AsfKeyPicturePackets found = FindAsfKeyPicturePackets(fd);
    close(fd);
    return found;
}

// start_time counts microseconds: 3000000 becomes 30000000 units. Dispatch subtracts the result,
// so that the samples' times begin near zero; an unknown start subtracts nothing.
REFERENCE_TIME StartOffsetOf(const AVFormatContext& format)
{
    if (format.start_time == AV_NOPTS_VALUE)
        return 0;
    return av_rescale_q(format.start_time, AV_TIME_BASE_Q, kReferenceTimeBase);
}

// Opens the source for Load, on behalf of the calling thread (the user-interface thread), and
// records the reason of a failure there. With a wait pump on that thread, the connection is made
// on a worker thread while the thread waits through its pump; a stop asked for meanwhile aborts
// the connection. The worker's error information is handed over with its result when it ends, as
// if the connection had been made on the calling thread.
HRESULT ConnectSource(AsfSource& source, const std::string& address)
{
    if (GetWaitPump() == nullptr)
        return source.Connect(address);
    std::mutex lock;
    CPumpedWait connected;
    bool done = false;
    HRESULT hr = E_FAIL;
    ComPtr<IErrorInfo> why;
    std::thread worker;
    try {
        worker = std::thread([&] {
            NameThisThread("tw-connect");
            const HRESULT result = source.Connect(address);
            ComPtr<IErrorInfo> info;
            GetErrorInfo(0, info.Put());
            std::lock_guard held(lock);
            hr = result;
            why = std::move(info);
            done = true;
            connected.NotifyAll();
        });
    } catch (const std::system_error&) {
        return source.Connect(address);
    }
    bool stopped = false;
    CPumpedWait::Pumping pumping;
    pumping.onStop = [&] {
        stopped = true;
        source.Abort();
    };
    {
        std::unique_lock held(lock);
        connected.Wait(
            held, INFINITE, [&done] { return done; }, pumping);
    }
    worker.join();
    if (stopped) {
        SetErrorReason("The capture was stopped before the stream " + address + " opened.");
        return E_ABORT;
    }
    if (FAILED(hr))
        SetErrorInfo(0, why.Get());
    return hr;
}

} // namespace

HRESULT CAsfReader::CreateInstance(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // The creation reference is dropped on return; the one from QueryInterface keeps the filter
    // alive for the caller, and a refused interface lets it go.
    auto filter = ComPtr<CAsfReader>::Adopt(new CAsfReader());
    return filter->QueryInterface(riid, ppv);
}

// The thread runs on this object's members, so it must have ended before they are destroyed.
CAsfReader::~CAsfReader() { StopStreaming(); }

HRESULT CAsfReader::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr && riid == IID_IFileSourceFilter) {
        *ppv = static_cast<IFileSourceFilter*>(this);
        AddRef();
        return S_OK;
    }
    if (ppv != nullptr && riid == IID_IEndStream) {
        *ppv = static_cast<IEndStream*>(this);
        AddRef();
        return S_OK;
    }
    if (ppv != nullptr && riid == IID_IKeyIntervalSource) {
        *ppv = static_cast<IKeyIntervalSource*>(this);
        AddRef();
        return S_OK;
    }
    return CFilterBase::QueryInterface(riid, ppv);
}

HRESULT CAsfReader::Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt)
{
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = LoadAddress(pszFileName, pmt);
    } catch (const std::bad_alloc&) {
        m_source.reset();
        m_streams.clear();
        m_address.clear();
    }
    SayWhenOutOfMemory(hr);
    return hr;
}

HRESULT CAsfReader::LoadAddress(LPCWSTR pszFileName, const AM_MEDIA_TYPE*)
{
    if (pszFileName == nullptr)
        return E_POINTER;
    if (!m_address.empty() || m_source)
        return E_UNEXPECTED;
    if (CurrentState() != State_Stopped)
        return VFW_E_NOT_STOPPED;

    const std::string address = WideToAnsi(pszFileName);
    std::unique_ptr<AsfSource> source(new (std::nothrow) AsfSource());
    if (!source)
        return E_OUTOFMEMORY;
    HRESULT hr = ConnectSource(*source, address);
    if (FAILED(hr))
        return hr;

    const AVFormatContext& format = *source->Format();
    std::vector<StreamPin> streams;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        AVMediaType kind = stream.codecpar->codec_type;
        if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO)
            continue;
        StreamPin entry{static_cast<int>(i), nullptr, {}};
        hr = kind == AVMEDIA_TYPE_VIDEO ? VideoType(stream, &entry.type)
                                        : AudioType(stream, &entry.type);
        if (FAILED(hr))
            return hr;
        streams.push_back(std::move(entry));
    }
    if (streams.empty()) {
        SetErrorReason("There is no video or audio stream in " + address + ".");
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // The stream loads, and its render fails later: that failure is the one the user is told of,
    // and this is why.
    bool video = false;
    for (const StreamPin& entry : streams)
        video = video || entry.type.Get().majortype == MEDIATYPE_Video;
    if (!video)
        SetErrorReason("There is no video stream in " + address + ".");

    for (StreamPin& entry : streams) {
        bool video = entry.type.Get().majortype == MEDIATYPE_Video;
        auto pin = COutputPin::Create(this, (video ? L"Raw Video " : L"Raw Audio ") +
                                                std::to_wstring(entry.index));
        entry.pin = pin.Get();
        AddPin(std::move(pin));
    }
    m_streams = std::move(streams);
    m_startOffset = StartOffsetOf(format);
    m_source = std::move(source);
    m_address = pszFileName;
    m_keyPictures = KeyPicturesOf(address);
    return S_OK;
}

HRESULT CAsfReader::MarksKeyIntervals(IPin* pPin)
{
    if (!KeyPicturesFound())
        return S_FALSE;
    for (const StreamPin& entry : m_streams) {
        if (entry.pin == pPin)
            return entry.type.Get().majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    return S_FALSE;
}

HRESULT CAsfReader::MeanKeyInterval(IPin* pPin, double* pPictures)
{
    if (pPictures == nullptr)
        return E_POINTER;
    *pPictures = 0;
    if (MarksKeyIntervals(pPin) != S_OK)
        return S_FALSE;
    *pPictures = m_keyPictures.picturesPerKeyPicture;
    return S_OK;
}

HRESULT CAsfReader::GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt)
{
    if (ppszFileName == nullptr)
        return E_POINTER;
    *ppszFileName = nullptr;
    if (pmt != nullptr)
        *pmt = {};
    if (m_address.empty())
        return E_FAIL;
    // The count includes the closing NUL. The copy comes from CoTaskMemAlloc, and the caller frees
    // it with CoTaskMemFree.
    size_t bytes = (m_address.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(copy, m_address.c_str(), bytes);
    *ppszFileName = copy;
    return S_OK;
}

HRESULT CAsfReader::GetOutputType(COutputPin* pin, OwnedMediaType* type)
{
    for (const StreamPin& entry : m_streams) {
        if (entry.pin == pin)
            return type->Assign(entry.type.Get());
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CAsfReader::OnStateChange(FILTER_STATE from, FILTER_STATE to)
{
    if (to == State_Stopped) {
        StopStreaming();
        return S_OK;
    }
    if (from == State_Stopped) {
        if (m_address.empty())
            return VFW_E_WRONG_STATE;
        // The source of an earlier run is spent; the new run connects again on its own thread,
        // where Stop can still abort it.
        bool connect = !m_source;
        std::lock_guard lock(m_lock);
        if (connect)
            m_source = std::make_unique<AsfSource>();
        for (StreamPin& entry : m_streams) {
            entry.refused = false;
            entry.discontinuity = true;
            entry.lastPosition = -1;
            entry.lastDts = AV_NOPTS_VALUE;
        }
        m_deliver = to == State_Running;
        m_running = true;
        m_stopping = false;
        m_ending = false;
        try {
            m_thread = std::thread(&CAsfReader::Stream, this, connect);
        } catch (const std::system_error&) {
            // No thread can be had: no memory for its stack.
            m_running = false;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    std::lock_guard lock(m_lock);
    m_deliver = to == State_Running;
    m_wake.notify_all();
    return S_OK;
}

void CAsfReader::StopStreaming()
{
    if (!m_thread.joinable())
        return;
    {
        // The order matters: the flag first, so that the thread takes the aborted read for a stop;
        // then Abort, to end a blocked read or connect; then the join. The lock is released before
        // the join because the thread needs it to finish.
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_source->Abort();
    m_thread.join();
    std::lock_guard lock(m_lock);
    m_running = false;
    // Dropped after the join, as the thread reads from it, and under the lock, as EndStream may be
    // using it. The null pointer makes the next start connect again.
    m_source.reset();
}

HRESULT CAsfReader::EndStream()
{
    std::lock_guard lock(m_lock);
    // Outside a run, or when it is already ending, the request succeeds and does nothing. The lock
    // is held through Abort so that StopStreaming cannot drop the source meanwhile.
    if (!m_running || m_stopping || m_ending)
        return S_OK;
    m_ending = true;
    m_source->Abort();
    m_wake.notify_all();
    return S_OK;
}

// Blocks while the filter is paused. False means a stop or an early end, which win even when
// delivery is allowed.
bool CAsfReader::WaitToDeliver()
{
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return m_stopping || m_ending || m_deliver; });
    return !m_stopping && !m_ending;
}

void CAsfReader::Stream(bool connect)
{
    NameThisThread("tw-read");
    // Whether the failure, if any, is the source's read's.
    bool read = false;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = StreamPackets(connect, &read);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    bool asked = false;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping)
            return;
        // What ended the stream early is the request, whatever the read then said.
        asked = m_ending;
        if (m_ending)
            hr = S_FALSE;
    }
    try {
        if (FAILED(hr)) {
            // A connection's reason is the one the source gave on this thread. A read's sentence
            // is made once, when the record is read, from the source's facts and the pictures the
            // run made of the stream; memory that ran out outside the read is a read's failure
            // all the same.
            const std::string said = TakeErrorReason();
            ReadFailure failure =
                hr == E_OUTOFMEMORY ? m_source->FailureNow(hr) : m_source->LastReadFailure();
            if (read || (hr == E_OUTOFMEMORY && said.empty()))
                RunRecord()->Fail(hr, [failure = std::move(failure)](LONG pictures) mutable {
                    failure.pictures = pictures;
                    return ReadReason(failure);
                });
            else
                RunRecord()->Fail(hr, said);
        } else if (!asked) {
            // A stream ended as asked said nothing of itself.
            RunRecord()->EndedBecause(m_source->EndReason());
        }
        Trace(FAILED(hr) ? "the stream broke: " + TraceCode(hr)
              : asked    ? "the stream ends as asked"
                         : "the stream reached its end");
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        RunRecord()->Fail(hr, std::string());
    }
    if (hr == E_OUTOFMEMORY) {
        // Ending the streams downstream needs memory too; the run ends at once instead.
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return;
    }
    if (FAILED(hr))
        NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
    EndStreams();
}

HRESULT CAsfReader::StreamPackets(bool connect, bool* read)
{
    HRESULT hr = S_OK;
    m_source->TellStreamNotices(
        [this](StreamNotice notice) { RunRecord()->NoteStream(std::move(notice)); });
    if (connect) {
        hr = m_source->Connect(WideToAnsi(m_address));
        if (SUCCEEDED(hr))
            m_startOffset = StartOffsetOf(*m_source->Format());
    }
    // A schedule's pictures are decided by the stream's times, not by when its bytes arrive.
    if (RunRecord()->PicturesSpaced())
        m_source->GatherReads();
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (packet == nullptr && SUCCEEDED(hr))
        hr = E_OUTOFMEMORY;
    while (SUCCEEDED(hr)) {
        if (!WaitToDeliver())
            break;
        hr = m_source->ReadPacket(packet.get());
        *read = FAILED(hr);
        if (hr != S_OK)
            break;
        hr = Dispatch(packet.get());
        if (hr != S_OK)
            break;
    }
    return hr;
}

HRESULT CAsfReader::Dispatch(AVPacket* packet)
{
    StreamPin* target = nullptr;
    for (StreamPin& entry : m_streams) {
        if (entry.index == packet->stream_index)
            target = &entry;
    }
    if (target == nullptr || target->refused || !target->pin->IsConnected()) {
        av_packet_unref(packet);
        return S_OK;
    }
    const AVRational base = m_source->Format()->streams[packet->stream_index]->time_base;
    // Times may step back a little where pictures are stored out of their order; a second back
    // is a restart.
    const int64_t restart = av_rescale_q(1, AVRational{1, 1}, base);
    if (m_source->FollowsGap() || (packet->pos >= 0 && packet->pos < target->lastPosition) ||
        (packet->dts != AV_NOPTS_VALUE && target->lastDts != AV_NOPTS_VALUE &&
         packet->dts < target->lastDts - restart))
        target->discontinuity = true;
    if (packet->pos >= 0)
        target->lastPosition = packet->pos;
    if (packet->dts != AV_NOPTS_VALUE)
        target->lastDts = packet->dts;
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    int64_t duration = packet->duration;
    bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    const bool intervalStart =
        key && target->type.Get().majortype == MEDIATYPE_Video && KeyPicturesFound();

    // A packet that the demuxer knows to be damaged is lost: what follows it comes after a
    // break.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        target->discontinuity = true;
        av_packet_unref(packet);
        return S_OK;
    }
    std::unique_ptr<PacketMemory> memory = PacketMemory::TakeFrom(packet);
    if (!memory) {
        av_packet_unref(packet);
        return E_OUTOFMEMORY;
    }
    ComPtr<CBufferSample> sample = CBufferSample::Create(std::move(memory));
    if (pts != AV_NOPTS_VALUE) {
        REFERENCE_TIME start = av_rescale_q(pts, base, kReferenceTimeBase) - m_startOffset;
        REFERENCE_TIME end = start + av_rescale_q(duration, base, kReferenceTimeBase);
        sample->SetTime(&start, duration > 0 ? &end : nullptr);
    }
    sample->SetSyncPoint(key ? TRUE : FALSE);
    sample->SetKeyIntervalStart(intervalStart ? TRUE : FALSE);
    sample->SetDiscontinuity(target->discontinuity ? TRUE : FALSE);
    target->discontinuity = false;
    const HRESULT delivered = target->pin->Deliver(sample.Get());
    if (delivered != S_OK)
        target->refused = true;

    // Nothing left that wants data: the stream ends here for this run, by the last refusal.
    for (const StreamPin& entry : m_streams) {
        if (!entry.refused && entry.pin->IsConnected())
            return S_OK;
    }
    return FAILED(delivered) ? delivered : S_FALSE;
}

void CAsfReader::EndStreams()
{
    // Refusing pins included: whatever stopped taking samples still waits for the end.
    for (const StreamPin& entry : m_streams) {
        if (entry.pin->IsConnected())
            entry.pin->DeliverEndOfStream();
    }
}
