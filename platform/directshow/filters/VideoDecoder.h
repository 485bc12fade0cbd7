// CVideoDecoder: the filter the graph puts between a compressed video output and an input that
// wants pictures. libavcodec decodes the video codecs of Windows Media; each picture goes out as
// a 24-bit bottom-up bitmap (B G R, rows padded to 4 bytes) at the size the output was connected
// with: the input's, or the one the run request asks for (RunRequest.h). No picture decoded
// without its key picture goes out (DecodingLane.h). A run on a schedule converts only the
// pictures it takes (RunRecord.h) and, where the codec allows, decodes only the packets they need
// (ScheduledDecoding.h); on a local file, the intervals with a picture taken are decoded side by
// side (ScheduledIntervals.h), and the decoding thread decides which pictures are taken.
// While it runs it is a pipeline of bounded queues (HandoffQueue.h), so that decoding never waits
// for the conversion or for downstream: packets to the decoding thread (tw-decode), pictures to
// the converting thread (tw-convert), samples to the delivering thread (tw-deliver), on which
// downstream runs, one sample at a time in stream order. A local file's key-picture intervals may
// be decoded side by side instead (CIntervalDecoders), with the same pictures and outcome.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/FilterBase.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/RunRequest.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/filters/IntervalDecoders.h"
#include "platform/directshow/filters/PictureConverter.h"
#include "platform/directshow/filters/ScheduledDecoding.h"
#include "platform/directshow/filters/ScheduledIntervals.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CVideoDecoder final : public CFilterBase, public IEndStream {
public:
    // request: the size the output offers (its other parts are the graph's).
    static ComPtr<CVideoDecoder> Create(const RunRequest& request = {});

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    IPin* InputPin() const { return m_input; }
    IPin* OutputPin() const { return m_output; }

    // Bytes of one row of a 24-bit picture width pixels wide, padded to 4.
    static LONG RowStride(LONG width) { return PictureConverter::RowStride(width); }
    // Whether the pictures that a capture keeps in flight at width x height fit the decoder's
    // memory budget.
    static bool FitsMemoryBudget(LONG width, LONG height);
    // How many threads decode key-picture intervals side by side: 0 for the cores the process
    // may use, 1 for none; for tests that compare the two. Any thread, while no graph runs.
    static void SetIntervalThreadsForTesting(size_t threads);
    // How a run on a schedule decodes the intervals with a picture taken, of pictures decoded at
    // decodedWidth x decodedHeight, on the threads the process may use (or those set for
    // testing): no threads when on one lane. Any thread.
    static ScheduledIntervals::Shape ScheduledShapeFor(LONG decodedWidth, LONG decodedHeight);
    // How a run decodes the intervals of pictures decoded at decodedWidth x decodedHeight and
    // delivered at width x height, with key pictures meanInterval pictures apart on average (0:
    // not known), on the threads the process may use (or those set for testing), within a
    // memory budget of their own: no threads when it decodes as one stream, where the pictures
    // are too large or the key pictures too far apart for the threads to pay. Any thread.
    static CIntervalDecoders::Shape IntervalShapeFor(LONG decodedWidth, LONG decodedHeight,
                                                     LONG width, LONG height, double meanInterval);

    // Video with a VIDEOINFOHEADER, a FourCC subtype naming a codec of this decoder and a size
    // within the memory budget; codec private data, if any, follows the header in the format
    // block. Refusing a size or a codec records the reason on the calling thread.
    HRESULT CheckInputType(CInputPin* pin, const AM_MEDIA_TYPE& type) override;
    // MEDIASUBTYPE_RGB24 with an 88-byte VIDEOINFOHEADER of the size asked for when the input was
    // connected; a size past the memory budget is refused, the reason recorded on the calling
    // thread.
    HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type) override;
    HRESULT OnConnected(CBasePin* pin) override;
    void OnDisconnected(CBasePin* pin) override;
    // Upstream streaming thread: queues the packet (referenced until decoded), waiting while a
    // few are queued; a run whose packets are held for its schedule decodes them here instead.
    // S_FALSE or a failure once downstream has refused a picture or decoding has failed.
    HRESULT Receive(CInputPin* pin, IMediaSample* sample) override;
    // Upstream streaming thread; the end goes on behind the pictures still queued.
    HRESULT EndOfStream(CInputPin* pin) override;
    // Any thread, while running. Decoding intervals side by side, the pictures decoded ahead of
    // delivery are dropped and the end goes downstream at once behind what was delivered, as the
    // pipeline's few pictures in flight would drain; otherwise nothing (the source's end drains
    // the pipeline).
    HRESULT EndStream() override;

private:
    using FramePtr = DecodingLane::FramePtr;

    CVideoDecoder();
    ~CVideoDecoder() override;
    // User-interface thread. Stopping drops what is queued and returns once the threads have
    // ended, so nothing is delivered after it; the pictures withheld and concealed go to the run's
    // record then.
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
    // User-interface thread.
    HRESULT StartThreads();
    // Whether this run's video may be decoded one key-picture interval per thread: the reader
    // marks the intervals of a local file and the codec allows it. *meanInterval: the pictures
    // of a marked interval on average, 0 when not known.
    bool DecodesIntervalsSideBySide(double* meanInterval) const;
    void StopThreads();

    // Each of the three threads: runs its loop; a want of memory in it ends the run with
    // E_OUTOFMEMORY.
    void Guarded(void (CVideoDecoder::*loop)());

    // Decoding thread.
    void DecodeLoop();
    // The decoding thread of a run whose intervals are decoded side by side for its schedule.
    void DecideLoop();
    // The thread that decodes: hands a decoded picture on, unless the schedule passes over it;
    // false when stopping.
    bool PassOnDecoded(FramePtr picture);
    // Stops passing on, and ends queue's stream with hr behind what went before; false when
    // stopping.
    template <class T> bool Fail(HandoffQueue<T>& queue, HRESULT hr);

    // Converting thread.
    void ConvertLoop();

    // Delivering thread: a failure that comes out of the queues is told to the graph here, behind
    // the pictures before it.
    void DeliverLoop();
    // The next sample, or the end of the stream (S_OK or a failure), from the converting thread
    // or the interval decoders; Closed once the run is being stopped.
    Popped NextDelivery(ComPtr<IMediaSample>* sample, HRESULT* how);

    // Any thread: the threads pass nothing more on in this run, because of why (a failure, or
    // S_FALSE for a refusal from downstream); the first why stays, and upstream hears it at its
    // next Receive.
    void StopPassingOn(HRESULT why);
    bool PassingStopped() const { return m_status.load() != S_OK; }

    CInputPin* m_input;
    COutputPin* m_output;
    std::shared_ptr<CBufferPool> m_pool;
    LONG m_width = 0;
    LONG m_height = 0;
    REFERENCE_TIME m_frameDuration = 0;
    // The size asked for, and the output's size under it once the input is connected.
    RunRequest m_request;
    LONG m_offeredWidth = 0;
    LONG m_offeredHeight = 0;

    // Decoding thread's own (the upstream thread's when it decodes), and the user-interface
    // thread's while stopped.
    std::unique_ptr<DecodingLane> m_lane;
    std::unique_ptr<ScheduledDecoding> m_scheduled;
    const DecodingLane::Sink m_scheduledSink;
    // This run's packets are held and decoded on the upstream thread (set while stopped).
    bool m_decodesUpstream = false;
    // Converting thread's own.
    std::unique_ptr<PictureConverter> m_converter;
    // This run's interval decoders, when it decodes intervals side by side, with or without a
    // schedule (made and dropped by the user-interface thread while upstream is stopped).
    std::unique_ptr<CIntervalDecoders> m_intervals;
    std::unique_ptr<ScheduledIntervals> m_scheduledIntervals;
    // Held while m_intervals or m_scheduledIntervals is changed, and by EndStream while it uses
    // them.
    std::mutex m_intervalsLock;

    // Upstream to the decoding thread, the decoding to the converting one, the converting to the
    // delivering one; the end of the stream and a failure end each queue's stream.
    HandoffQueue<ComPtr<IMediaSample>> m_packets;
    HandoffQueue<FramePtr> m_pictures;
    HandoffQueue<ComPtr<IMediaSample>> m_samples;
    std::thread m_decodeThread;
    std::thread m_convertThread;
    std::thread m_deliverThread;
    // The threads run (set before upstream starts and after it has stopped).
    std::atomic<bool> m_streaming{false};
    // What Receive answers: S_OK, or what StopPassingOn was first told in this run.
    std::atomic<HRESULT> m_status{S_OK};
    // The packets Receive took in this run, for a run that gave no picture.
    std::atomic<int64_t> m_videoPackets{0};
};
