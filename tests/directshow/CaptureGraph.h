// CaptureGraph: the graph that a capture builds (reader loaded, grabber restricted to video/RGB24,
// reader connected to grabber, grabber output rendered into the Null Renderer), made step by step
// through the public interfaces only, and released in the order the capture procedure releases.
#pragma once

#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/DShow.h"
#include "platform/directshow/GraphRun.h"

#include <string>

class CaptureGraph {
public:
    // Releases whatever is still held, in the capture procedure's order.
    ~CaptureGraph();

    // Creates and adds the filters and loads the address; S_OK or the first failure.
    HRESULT Build(const std::string& address);
    // Connects reader to grabber and renders the grabber's output.
    HRESULT Connect();
    // Instead of Build and Connect: a graph in which a test's own filter feeds the grabber, whose
    // restriction to video/RGB24 puts the decoder between them for a compressed output. The graph
    // holds the feeder; S_OK or the first failure.
    HRESULT BuildFed(IBaseFilter* feeder, IPin* feederOutput);
    // What the graph's runs are asked, through its run interface; its answer.
    HRESULT Ask(const RunRequest& request);
    // The same with a frame limit alone.
    HRESULT LimitPictures(LONG frameLimit);
    // Run, then WaitForCompletion with the time-out; the event code, 0 on a time-out.
    LONG RunToEnd(LONG msTimeout);
    void Release();

    // The first pin of that direction, as the capture procedure finds it.
    static ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);

    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> reader;
    ComPtr<IFileSourceFilter> source;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IBaseFilter> renderer;
    ComPtr<IPin> grabberOut;
    ComPtr<IMediaEvent> event;
    ComPtr<IMediaControl> control;
};
