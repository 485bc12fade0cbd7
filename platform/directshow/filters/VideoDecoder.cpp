#include "platform/directshow/filters/VideoDecoder.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/KeyIntervalSource.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/filters/DecoderReasons.h"
#include "platform/directshow/filters/ScheduledDecoding.h"
#include "platform/win32/ThreadName.h"
#include "platform/win32/Trace.h"
#include "platform/win32/UsableCores.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr LONG kMaxDimension = 16384;
// Packets queued ahead of the decoder, decoded pictures ahead of the conversion, converted samples
// ahead of delivery.
constexpr size_t kPacketsAhead = 3;
constexpr size_t kPicturesAhead = 2;
constexpr size_t kSamplesAhead = 1;
// Converted buffers: the one being delivered (which the grabber keeps as its current buffer until
// the next comes), those queued, and the one being converted.
constexpr size_t kPoolBuffers = 2 + kSamplesAhead;
// Decoded pictures alive at once: those queued, the one being converted, and what the codec holds
// (the picture it decodes into and those it predicts from).
constexpr size_t kDecodedPictures = kPicturesAhead + 4;
// What the pictures in flight of one capture may take. A 4096 x 2160 stream needs about 190 MB.
constexpr double kMemoryBudget = 256.0 * 1024 * 1024;
// The pictures in flight of decoding key-picture intervals side by side: the least that holds a
// window worth having at 1920 x 1080 beside two converter threads (bench/README.md).
constexpr double kIntervalMemoryBudget = 76.0 * 1024 * 1024;
// Fewer cores than this decode as one stream: on one core intervals side by side gain nothing,
// on two they still beat the pipeline's three threads.
constexpr size_t kMinCoresForIntervals = 2;
// More threads than this are no faster, and each costs the window the pictures its codec keeps.
constexpr size_t kMaxIntervalThreads = 4;

std::atomic<size_t> g_intervalThreadsForTesting{0};

size_t IntervalThreads()
{
    if (const size_t forced = g_intervalThreadsForTesting.load(); forced != 0)
        return forced;
    const size_t count = UsableCores();
    return count < kMinCoresForIntervals ? 1 : std::min(count, kMaxIntervalThreads);
}

// A picture whose size changes mid-stream may not grow past what the budget holds.
int64_t MaxPixels()
{
    return static_cast<int64_t>(kMemoryBudget / (kDecodedPictures * 1.5 + kPoolBuffers * 3.0));
}

} // namespace

CVideoDecoder::CVideoDecoder()
    : m_scheduledSink([this](FramePtr picture) { return PassOnDecoded(std::move(picture)); }),
      m_packets(kPacketsAhead),
      m_pictures(kPicturesAhead),
      m_samples(kSamplesAhead)
{
    auto input = CInputPin::Create(this, L"XForm In");
    auto output = COutputPin::Create(this, L"XForm Out");
    m_input = input.Get();
    m_output = output.Get();
    AddPin(std::move(input));
    AddPin(std::move(output));
}

CVideoDecoder::~CVideoDecoder() { StopThreads(); }

ComPtr<CVideoDecoder> CVideoDecoder::Create(const RunRequest& request)
{
    auto decoder = ComPtr<CVideoDecoder>::Adopt(new CVideoDecoder());
    decoder->m_request = request;
    return decoder;
}

HRESULT CVideoDecoder::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr && riid == IID_IEndStream) {
        *ppv = static_cast<IEndStream*>(this);
        AddRef();
        return S_OK;
    }
    return CFilterBase::QueryInterface(riid, ppv);
}

HRESULT CVideoDecoder::EndStream()
{
    std::lock_guard lock(m_intervalsLock);
    // Upstream hears a refusal, not a failure, if it delivers before its own end is asked.
    if (m_intervals) {
        StopPassingOn(S_FALSE);
        m_intervals->EndNow();
    } else if (m_scheduledIntervals) {
        StopPassingOn(S_FALSE);
        m_scheduledIntervals->EndNow();
    }
    return S_OK;
}

bool CVideoDecoder::FitsMemoryBudget(LONG width, LONG height)
{
    const double converted = static_cast<double>(kPoolBuffers) * RowStride(width) * height;
    return converted + kDecodedPictures * DecodingLane::DecodedBytes(width, height) <=
           kMemoryBudget;
}

HRESULT CVideoDecoder::CheckInputType(CInputPin*, const AM_MEDIA_TYPE& type)
{
    if (!(type.majortype == MEDIATYPE_Video))
        return S_FALSE;
    const VIDEOINFOHEADER* info = DecodingLane::VideoInfoOf(type);
    if (info == nullptr)
        return S_FALSE;
    LONG width = info->bmiHeader.biWidth;
    LONG height = DecodingLane::PictureHeight(info->bmiHeader);
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
        SetErrorReason(PictureSizeReason(width, info->bmiHeader.biHeight, kMaxDimension));
        return S_FALSE;
    }
    if (DecodingLane::CodecFor(type.subtype) == AV_CODEC_ID_NONE) {
        SetErrorReason(UnknownFormatReason(info->bmiHeader.biCompression));
        return S_FALSE;
    }
    if (!FitsMemoryBudget(width, height)) {
        SetErrorReason("The video's pictures are " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels, more than a capture can hold in memory.");
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CVideoDecoder::GetOutputType(COutputPin*, OwnedMediaType* type)
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const VIDEOINFOHEADER* in = m_input->ConnectedType().VideoInfo();
    const LONG width = m_offeredWidth;
    const LONG height = m_offeredHeight;
    if (!FitsMemoryBudget(width, height)) {
        SetErrorReason("Pictures of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels are more than a capture can hold in memory.");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    VIDEOINFOHEADER out{};
    out.rcSource = {0, 0, width, height};
    out.rcTarget = out.rcSource;
    out.AvgTimePerFrame = in->AvgTimePerFrame;
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = width;
    out.bmiHeader.biHeight = height;
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 24;
    out.bmiHeader.biCompression = BI_RGB;
    out.bmiHeader.biSizeImage = static_cast<DWORD>(RowStride(width) * height);

    type->Clear();
    AM_MEDIA_TYPE& mt = type->Get();
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = out.bmiHeader.biSizeImage;
    return type->SetFormat(FORMAT_VideoInfo, &out, sizeof(out));
}

HRESULT CVideoDecoder::OnConnected(CBasePin* pin)
{
    if (pin == m_input) {
        const BITMAPINFOHEADER& in = m_input->ConnectedType().VideoInfo()->bmiHeader;
        m_request.DeliveredSize(in.biWidth, DecodingLane::PictureHeight(in), &m_offeredWidth,
                                &m_offeredHeight);
        const HRESULT hr =
            DecodingLane::Open(m_input->ConnectedType().Get(), MaxPixels(), nullptr, &m_lane);
        // Memory that runs out has its words where the run's outcome is made.
        if (FAILED(hr) && hr != E_OUTOFMEMORY)
            SetErrorReason(CodecRefusedReason(in.biCompression, hr));
        return hr;
    }
    const VIDEOINFOHEADER* out = m_output->ConnectedType().VideoInfo();
    if (out == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_width = out->bmiHeader.biWidth;
    m_height = out->bmiHeader.biHeight;
    m_frameDuration = out->AvgTimePerFrame;
    m_converter = std::make_unique<PictureConverter>(m_width, m_height, m_frameDuration);
    m_pool = CBufferPool::Create(static_cast<LONG>(out->bmiHeader.biSizeImage), kPoolBuffers);
    return m_pool ? S_OK : E_OUTOFMEMORY;
}

void CVideoDecoder::OnDisconnected(CBasePin* pin)
{
    if (pin == m_input) {
        m_lane.reset();
    } else {
        m_pool.reset();
        m_converter.reset();
    }
}

void CVideoDecoder::SetIntervalThreadsForTesting(size_t threads)
{
    g_intervalThreadsForTesting = threads;
}

ScheduledIntervals::Shape CVideoDecoder::ScheduledShapeFor(LONG decodedWidth, LONG decodedHeight)
{
    return ScheduledIntervals::ShapeFor(decodedWidth, decodedHeight, IntervalThreads(),
                                        kIntervalMemoryBudget);
}

CIntervalDecoders::Shape CVideoDecoder::IntervalShapeFor(LONG decodedWidth, LONG decodedHeight,
                                                         LONG width, LONG height,
                                                         double meanInterval)
{
    return CIntervalDecoders::ShapeFor(decodedWidth, decodedHeight, width, height,
                                       IntervalThreads(), meanInterval, kIntervalMemoryBudget);
}

HRESULT CVideoDecoder::OnStateChange(FILTER_STATE from, FILTER_STATE to)
{
    if (to == State_Stopped) {
        StopThreads();
        return S_OK;
    }
    if (from == State_Stopped)
        return StartThreads();
    return S_OK;
}

bool CVideoDecoder::DecodesIntervalsSideBySide(double* meanInterval) const
{
    *meanInterval = 0;
    if (!m_lane->DecodesIntervalsApart())
        return false;
    ComPtr<IPin> upstream;
    if (FAILED(m_input->ConnectedTo(upstream.Put())))
        return false;
    PIN_INFO info{};
    if (FAILED(upstream->QueryPinInfo(&info)) || info.pFilter == nullptr)
        return false;
    ComPtr<IKeyIntervalSource> source;
    const bool marks = SUCCEEDED(info.pFilter->QueryInterface(
                           IID_IKeyIntervalSource, reinterpret_cast<void**>(source.Put()))) &&
                       source->MarksKeyIntervals(upstream.Get()) == S_OK;
    info.pFilter->Release();
    if (marks)
        source->MeanKeyInterval(upstream.Get(), meanInterval);
    return marks;
}

HRESULT CVideoDecoder::StartThreads()
{
    if (!m_lane || !m_output->IsConnected() || m_streaming)
        return S_OK;
    m_status = S_OK;
    m_packets.Open();
    m_pictures.Open();
    m_samples.Open();
    m_pool->Resume();
    m_pool->KeepIdle(true);
    double meanInterval = 0;
    const bool apart = DecodesIntervalsSideBySide(&meanInterval);
    // Decoded as one stream or apart, a damaged picture comes out the same.
    m_lane->StartOverAtKeyIntervals(apart);
    const BITMAPINFOHEADER& in = m_input->ConnectedType().VideoInfo()->bmiHeader;
    // A run with a schedule decodes only what it takes: a local file's intervals side by side,
    // others on one lane.
    if (!RunRecord()->PicturesSpaced() && apart) {
        const CIntervalDecoders::Shape shape = IntervalShapeFor(
            in.biWidth, DecodingLane::PictureHeight(in), m_width, m_height, meanInterval);
        if (shape.threads >= 2) {
            std::unique_ptr<CIntervalDecoders> intervals;
            HRESULT hr =
                CIntervalDecoders::Start(m_input->ConnectedType().Get(), MaxPixels(), m_width,
                                         m_height, m_frameDuration, shape, &intervals);
            if (FAILED(hr))
                return hr;
            std::lock_guard lock(m_intervalsLock);
            m_intervals = std::move(intervals);
        }
    }
    if (!m_intervals) {
        m_scheduled = std::make_unique<ScheduledDecoding>(*m_lane, RunRecord());
        const ScheduledIntervals::Shape shape =
            ScheduledShapeFor(in.biWidth, DecodingLane::PictureHeight(in));
        if (apart && m_scheduled->Holds() && shape.threads >= 2) {
            std::unique_ptr<ScheduledIntervals> intervals;
            HRESULT hr = ScheduledIntervals::Start(m_input->ConnectedType().Get(), MaxPixels(),
                                                   RunRecord(), shape, &intervals);
            if (FAILED(hr))
                return hr;
            std::lock_guard lock(m_intervalsLock);
            m_scheduledIntervals = std::move(intervals);
        }
        m_decodesUpstream = m_scheduled->Holds() && !m_scheduledIntervals;
    }
    Trace(m_intervals ? "decoding key-picture intervals side by side"
          : m_scheduledIntervals
              ? "decoding the key-picture intervals the schedule takes side by side"
          : m_decodesUpstream ? "decoding only what the schedule takes, on the reader's thread"
                              : "decoding as one stream");
    m_streaming = true;
    try {
        if (!m_intervals) {
            if (!m_decodesUpstream)
                m_decodeThread = std::thread(&CVideoDecoder::Guarded, this,
                                             m_scheduledIntervals ? &CVideoDecoder::DecideLoop
                                                                  : &CVideoDecoder::DecodeLoop);
            m_convertThread =
                std::thread(&CVideoDecoder::Guarded, this, &CVideoDecoder::ConvertLoop);
        }
        m_deliverThread = std::thread(&CVideoDecoder::Guarded, this, &CVideoDecoder::DeliverLoop);
    } catch (const std::system_error&) {
        StopThreads();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CVideoDecoder::StopThreads()
{
    m_packets.Close();
    m_pictures.Close();
    m_samples.Close();
    if (m_pool)
        m_pool->Cancel();
    if (m_intervals)
        m_intervals->Abandon();
    if (m_scheduledIntervals)
        m_scheduledIntervals->Abandon();
    for (std::thread* thread : {&m_decodeThread, &m_convertThread, &m_deliverThread}) {
        if (thread->joinable())
            thread->join();
    }
    PictureTallies tallies;
    {
        std::lock_guard lock(m_intervalsLock);
        if (m_intervals)
            m_intervals->Finish(&tallies);
        m_intervals.reset();
        if (m_scheduledIntervals)
            m_scheduledIntervals->Finish(&tallies);
        m_scheduledIntervals.reset();
    }
    // The queues' contents went with Close; what the codec still holds belongs to the old run.
    m_streaming = false;
    m_scheduled.reset();
    m_decodesUpstream = false;
    if (m_lane) {
        m_lane->Reset();
        m_lane->TakeTallies(&tallies);
    }
    const int64_t packets = m_videoPackets.exchange(0);
    if (!RunRecord())
        return;
    if (packets > 0 && tallies.passedOn == 0) {
        RunRecord()->NotePictures(NoKeyPictureReason(packets));
        return;
    }
    // A schedule takes few of the pictures, and decodes only what those need: what became of the
    // others says nothing of them.
    if (RunRecord()->PicturesSpaced())
        return;
    RunRecord()->NotePictures(WithheldReason(tallies.withheld));
    RunRecord()->NotePictures(ConcealedReason(tallies.concealed));
}

void CVideoDecoder::Guarded(void (CVideoDecoder::*loop)())
{
    try {
        (this->*loop)();
    } catch (const std::bad_alloc&) {
        // The run ends at once. The queues close, so that no thread (upstream's included) waits
        // for this one, which takes nothing from them any more.
        StopPassingOn(E_OUTOFMEMORY);
        m_packets.Close();
        m_pictures.Close();
        m_samples.Close();
        if (m_pool)
            m_pool->Cancel();
        NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    }
}

void CVideoDecoder::StopPassingOn(HRESULT why)
{
    HRESULT expected = S_OK;
    m_status.compare_exchange_strong(expected, why);
}

HRESULT CVideoDecoder::Receive(CInputPin*, IMediaSample* sample)
{
    if (!m_lane || !m_output->IsConnected())
        return S_OK;
    if (!m_streaming)
        return VFW_E_WRONG_STATE;
    if (PassingStopped())
        return m_status;
    ++m_videoPackets;
    if (m_decodesUpstream) {
        const HRESULT hr = m_scheduled->Decode(sample, m_scheduledSink);
        // Between the pictures a schedule takes, the converted buffers not in use go.
        m_pool->KeepIdle(!m_scheduled->WaitingLong());
        // A failure goes on behind the pictures before it; upstream hears it at its next Receive.
        if (SUCCEEDED(hr) || (hr != S_FALSE && Fail(m_pictures, hr)))
            return S_OK;
        return PassingStopped() ? m_status.load() : VFW_E_WRONG_STATE;
    }
    const bool queued = m_intervals            ? m_intervals->Receive(sample)
                        : m_scheduledIntervals ? m_scheduledIntervals->Receive(sample)
                                               : m_packets.Push(ComPtr<IMediaSample>(sample));
    if (queued)
        return S_OK;
    return PassingStopped() ? m_status.load() : VFW_E_WRONG_STATE;
}

HRESULT CVideoDecoder::EndOfStream(CInputPin* pin)
{
    if (!m_streaming)
        return CFilterBase::EndOfStream(pin);
    if (PassingStopped())
        return S_OK;
    if (m_intervals) {
        m_intervals->EndOfStream();
    } else if (m_scheduledIntervals) {
        m_scheduledIntervals->EndOfStream();
    } else if (m_decodesUpstream) {
        const HRESULT hr = m_scheduled->Drain(m_scheduledSink);
        if (hr == S_OK)
            m_pictures.Finish(S_OK);
        else if (FAILED(hr))
            Fail(m_pictures, hr);
    } else {
        m_packets.Finish(S_OK);
    }
    return S_OK;
}

bool CVideoDecoder::PassOnDecoded(FramePtr picture)
{
    // A picture the schedule passes over is dropped before anything is made of it.
    if (m_scheduled->Spaced()) {
        const REFERENCE_TIME start = picture->best_effort_timestamp;
        if (RunRecord()->DecidePicture(start != AV_NOPTS_VALUE ? &start : nullptr) != S_OK)
            return true;
        m_scheduled->Taken();
    }
    return m_pictures.Push(std::move(picture));
}

void CVideoDecoder::DecodeLoop()
{
    NameThisThread("tw-decode");
    ComPtr<IMediaSample> packet;
    HRESULT how = S_OK;
    for (;;) {
        const Popped popped = m_packets.Pop(&packet, &how);
        if (popped == Popped::Closed)
            return;
        // Once delivery has ended for this run, decoding is wasted.
        if (PassingStopped()) {
            if (popped == Popped::End)
                return;
            packet.Reset();
            continue;
        }
        const bool end = popped == Popped::End;
        HRESULT hr = end ? m_scheduled->Drain(m_scheduledSink)
                         : m_scheduled->Decode(packet.Get(), m_scheduledSink);
        packet.Reset();
        if (hr == S_FALSE || (FAILED(hr) && !Fail(m_pictures, hr)))
            return;
        if (end) {
            if (SUCCEEDED(hr))
                m_pictures.Finish(S_OK);
            return;
        }
    }
}

void CVideoDecoder::DecideLoop()
{
    NameThisThread("tw-decode");
    // Once delivery has ended for this run, nothing more is made of the pictures; the end, if
    // asked, still goes on behind them.
    const DecodingLane::Sink sink = [this](FramePtr picture) {
        return PassingStopped() || PassOnDecoded(std::move(picture));
    };
    const HRESULT hr = m_scheduledIntervals->Deliver(sink);
    if (hr == S_OK)
        m_pictures.Finish(S_OK);
    else if (FAILED(hr))
        Fail(m_pictures, hr);
}

template <class T> bool CVideoDecoder::Fail(HandoffQueue<T>& queue, HRESULT hr)
{
    StopPassingOn(hr);
    return queue.Finish(hr);
}

void CVideoDecoder::ConvertLoop()
{
    NameThisThread("tw-convert");
    FramePtr picture;
    HRESULT how = S_OK;
    for (;;) {
        const Popped popped = m_pictures.Pop(&picture, &how);
        if (popped == Popped::Closed)
            return;
        if (popped == Popped::End) {
            m_samples.Finish(how);
            return;
        }
        if (PassingStopped()) {
            picture.reset();
            continue;
        }
        ComPtr<IMediaSample> sample;
        HRESULT hr = m_converter->MakeSample(*picture, *m_pool, &sample);
        picture.reset();
        if (FAILED(hr)) {
            // A buffer that was not given because the run is being stopped is no failure.
            if (!m_streaming || !Fail(m_samples, hr))
                return;
            continue;
        }
        if (!m_samples.Push(std::move(sample)))
            return;
    }
}

Popped CVideoDecoder::NextDelivery(ComPtr<IMediaSample>* sample, HRESULT* how)
{
    return m_intervals ? m_intervals->Next(sample, how) : m_samples.Pop(sample, how);
}

void CVideoDecoder::DeliverLoop()
{
    NameThisThread("tw-deliver");
    // Once downstream has refused or something failed, nothing more goes on in this run.
    bool ended = false;
    ComPtr<IMediaSample> sample;
    HRESULT how = S_OK;
    for (;;) {
        const Popped popped = NextDelivery(&sample, &how);
        if (popped == Popped::Closed || (popped == Popped::End && ended))
            return;
        if (popped == Popped::End && SUCCEEDED(how)) {
            CFilterBase::EndOfStream(m_input);
            return;
        }
        if (popped == Popped::End) {
            ended = true;
            StopPassingOn(how);
            NotifyEvent(EC_ERRORABORT, how, 0);
        } else if (!ended) {
            HRESULT hr = m_output->Deliver(sample.Get());
            if (hr != S_OK) {
                ended = true;
                StopPassingOn(hr);
                if (FAILED(hr))
                    NotifyEvent(EC_ERRORABORT, hr, 0);
            }
        }
        sample.Reset();
        // The interval decoders hold no more than this run wants: they end, and so does this loop.
        if (ended && m_intervals)
            m_intervals->Abandon();
    }
}
