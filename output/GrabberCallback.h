// CGrabberCallback: the frame callback sink. The Sample Grabber calls BufferCB once for every
// frame of a callback-mode capture, and the sink writes that frame as one file named from
// m_fileNamePattern and the running m_frameCounter: a 24-bit bitmap, written at once, or, when
// m_encoding says so for the pattern, a PNG or JPEG file encoded and written by workers beside the
// streaming thread; bitmaps too go to the workers where m_writeBitmapsAside asks and the cores
// make it pay. The sink lives inside the capture dialog and counts no references.
//
// Threads: the user-interface thread assigns and reads the fields only while the sink is not
// attached to the grabber. While it is attached, only the graph's streaming thread touches it,
// through BufferCB, one call at a time; attaching and detaching are the hand-over, and
// FinishFrameFiles after detaching takes over what the workers did.
#pragma once

#include "output/FrameFileFormat.h"
#include "output/FrameFileObserver.h"
#include "output/FrameFileWorkers.h"
#include "output/FrameNamer.h"
#include "platform/directshow/SampleGrabberCB.h"
#include "platform/mfc/String.h"

#include <memory>

class CGrabberCallback final : public ISampleGrabberCB {
public:
    CGrabberCallback();

    // IID_IUnknown and IID_ISampleGrabberCB give the sink itself.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    // Always 2 and 1: the sink is never freed through its interface.
    ULONG AddRef() override;
    ULONG Release() override;
    // Not asked for by the capture; writes nothing.
    HRESULT SampleCB(double SampleTime, IMediaSample* pSample) override;
    // Streaming thread. Writes one frame file of BufferLen bytes from pBuffer (the grabber's, valid
    // for the call), or queues a copy to be written by workers; a file that cannot be created is
    // reported as a line on standard output (a frame refused because the disk is nearly full
    // tries no file and prints nothing), and every outcome goes to the run's record
    // (platform/directshow/FrameFileRecord.h). Always S_OK, whether or not the file was written:
    // a missing buffer or a negative length is a failed frame too, printing nothing, and the
    // grabber is never told. Throws nothing: a frame that fails for want of memory is a failed
    // frame.
    HRESULT BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;
    // User-interface thread, once the sink has been detached: waits for the frame files the
    // workers still write, whose outcomes then are in the run's record.
    void FinishFrameFiles();

    // Written into biWidth and biHeight of every frame file.
    LONG m_width = 0;
    LONG m_height = 0;
    // Number for the next frame file's name; every frame uses one up, written or not.
    LONG m_frameCounter;
    // Empty means "bitmap%ld.bmp".
    CString m_fileNamePattern;
    // The kind of file the pattern's frames become; bitmaps unless the capture session asks
    // otherwise.
    FrameFileEncoding m_encoding;
    // Whether bitmaps may be written by workers, as PNG and JPEG files are; the dialog writes
    // each within its callback.
    bool m_writeBitmapsAside = false;
    // When set, names each frame file from m_frameCounter in place of the pattern (which still
    // stands for the files in the run's record). Not owned.
    IFrameNamer* m_pNamer = nullptr;
    // When set, told of every frame file's outcome once it is recorded. Not owned.
    IFrameFileObserver* m_pObserver = nullptr;
    // m_fileNamePattern, or the built-in pattern when it is empty.
    const std::string& Pattern() const;

private:
    void WriteFrame(double sampleTime, const BYTE* pixels, LONG length);
    // A frame whose file was not even tried: recorded as failed under the pattern, for reason.
    void FailFrame(double sampleTime, const std::string& reason);

    // Made at the first frame that needs encoding.
    std::unique_ptr<CFrameFileWorkers> m_workers;
};
