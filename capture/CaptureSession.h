// CCaptureSession: one capture as it is asked for and as it comes back. What the run is asked (the
// graph's part: frame limit, schedule, picture size; the frame callback sink's part: the picture
// format and quality, the names, the writers) is set before the capture procedure runs and handed
// over once, to the graph as it is made and to the sink as it is attached; what the run did (the
// kind of ending, the reason, the pictures, the frame files written and failed, their summary) is
// read once from the graph after Stop. The dialog's session asks nothing beyond its defaults: every
// picture, the stream's size, bitmaps written within the callback; the capture command fills it
// from its options.
//
// Threads: the user-interface thread only (the thread that runs the capture procedure).
#pragma once

#include "output/FrameFileFormat.h"
#include "output/FrameFileObserver.h"
#include "output/FrameNamer.h"
#include "platform/directshow/GraphRun.h"

class CGrabberCallback;

class CCaptureSession {
public:
    // As the graph is made, before it is connected: hands it m_request, and forgets the outcome of
    // the capture before. What the graph's run interface answers.
    HRESULT Begin(IUnknown* pGraph);
    // As the sink is attached: its part of the request.
    void PrepareSink(CGrabberCallback* pSink) const;
    // After Stop: what the graph's last run did; null (the stream never ran) leaves a NotRun
    // outcome.
    void TakeOutcome(IUnknown* pGraph);
    // What the last capture did, once TakeOutcome has been called.
    const RunOutcome& Outcome() const { return m_outcome; }

    RunRequest m_request;
    // Bitmaps whatever the name, unless the capture command chose.
    FrameFileEncoding m_encoding;
    // Names each frame file in place of the sink's pattern when set. Not owned.
    IFrameNamer* m_pNamer = nullptr;
    // Told of every frame file's outcome when set. Not owned.
    IFrameFileObserver* m_pObserver = nullptr;
    // Whether bitmaps may be written by workers, as PNG and JPEG files are.
    bool m_writeBitmapsAside = false;

private:
    RunOutcome m_outcome;
};
