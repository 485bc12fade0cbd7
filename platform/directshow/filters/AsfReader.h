// CAsfReader (CLSID_WMAsfReader): the source filter of Windows Media streams and files. Load opens
// the address through AsfSource and makes one output pin per video or audio stream, in stream
// order, each offering the stream's compressed type. While the graph runs, one streaming thread
// reads packets and pushes each to its stream's pin; packets of unconnected pins are dropped. The
// end of the stream, or a failure of it (recorded with its reason in the run's record and reported
// to the graph first), goes out through every connected pin, also when every pin has refused
// samples. A run after Stop opens the address again and starts from the beginning.
// A stream's first sample in a run, and its first after a break in the data, is marked as a
// discontinuity. A break is a gap in the stream's media objects, which the source sees from the
// payloads' object numbers and offsets (AsfMediaObjects.h), a packet that lost part of its data
// or that the demuxer flags as corrupt (dropped, as is one that cannot be wrapped in a sample), a
// stream whose positions run backwards (the demuxer resynced on earlier data) or whose times
// step back by more than a second (the server restarted its broadcast).
// A local file's key pictures are found at Load (AsfKeyPictures.h), from its index or without
// one its packets; when there are some, the first sample of each key picture of its video is
// marked as starting a key-picture interval, which the decoder may decode apart from the rest.
// EndStream (the graph's stop) aborts the streaming thread's read and ends the streams as their
// end would, on that thread.
#pragma once

#include "platform/directshow/ffmpeg/AsfKeyPictures.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/directshow/KeyIntervalSource.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/FileSourceFilter.h"
#include "platform/directshow/base/FilterBase.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAsfReader final : public CFilterBase,
                         public IFileSourceFilter,
                         public IEndStream,
                         public IKeyIntervalSource {
public:
    // Class factory registered for CLSID_WMAsfReader.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    // User-interface thread; blocks while the address is opened (at most the source's connect
    // time-out), running the thread's wait pump (platform/win32/WaitPump.h) meanwhile when it has
    // one: a stop asked for through the pump fails the load with E_ABORT. Why a load failed is
    // recorded in the thread's error information; so is a stream without video, which loads but
    // will not render. Once per reader.
    HRESULT Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type) override;

    HRESULT EndStream() override;

    // A local file's video pin, when its key pictures were found at Load: the first sample of
    // each key picture is marked.
    HRESULT MarksKeyIntervals(IPin* pPin) override;
    // As found in the file's first packets at Load.
    HRESULT MeanKeyInterval(IPin* pPin, double* pPictures) override;

private:
    struct StreamPin {
        int index;
        COutputPin* pin;
        OwnedMediaType type;
        // Downstream said it wants no more in this run.
        bool refused = false;
        // The next sample delivered follows a break.
        bool discontinuity = true;
        // Of the stream's last packet in this run, when known.
        int64_t lastPosition = -1;
        int64_t lastDts = AV_NOPTS_VALUE;
    };

    CAsfReader() = default;
    ~CAsfReader() override;

    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
    void StopStreaming();
    // Load's work, which may throw std::bad_alloc.
    HRESULT LoadAddress(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt);
    // Streaming thread: the thread's whole work; a want of memory anywhere in it fails the run
    // for that reason.
    void Stream(bool connect);
    // Connects where asked and delivers the packets; whether a failure is the source's read's.
    // May throw std::bad_alloc.
    HRESULT StreamPackets(bool connect, bool* read);
    bool WaitToDeliver();
    // S_OK, or how the last pin that wanted data refused it (S_FALSE, or its failure).
    HRESULT Dispatch(AVPacket* packet);
    void EndStreams();

    std::wstring m_address;
    // Of a local file: the packets in which its key pictures start, as its index or its packets
    // name them, and how far apart they lie. Set by Load.
    AsfKeyPicturePackets m_keyPictures;
    // Whether the file has intervals to mark: two key pictures at least.
    bool KeyPicturesFound() const { return m_keyPictures.packets.size() >= 2; }
    std::unique_ptr<AsfSource> m_source;
    std::vector<StreamPin> m_streams;
    REFERENCE_TIME m_startOffset = 0;
    std::thread m_thread;

    // Guards the flags below, and m_source against EndStream while a run starts or stops; the
    // streaming thread reads m_source without it, since only the user-interface thread changes it
    // and only while that thread is not running.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = false;
    bool m_deliver = false;
    bool m_stopping = false;
    // EndStream was called in this run: an aborted read is the end, not a break.
    bool m_ending = false;
};
