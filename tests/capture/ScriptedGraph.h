// A scripted stand-in for the four media-graph classes, registered under their class identifiers,
// so that capture tests can make any step fail, throw, or deliver frames, and can see every call
// the capture procedure makes, in order. The procedure's own Release calls are logged by object
// name; references the stand-ins hold on each other are not.
#pragma once

#include "platform/directshow/DShow.h"
#include "platform/directshow/GraphRun.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct GraphScript {
    HRESULT loadResult = S_OK;
    bool grabberHasInterface = true;
    HRESULT connectResult = S_OK;
    HRESULT renderResult = S_OK;
    bool graphHasEvent = true;
    bool graphHasControl = true;
    bool throwInSetMediaType = false;

    // What GetConnectedMediaType answers.
    HRESULT mediaTypeResult = S_OK;
    GUID formatType = FORMAT_VideoInfo;
    ULONG formatBytes = sizeof(VIDEOINFOHEADER);
    bool hasFormatBlock = true;
    BITMAPINFOHEADER bmiHeader{40, 320, 240, 1, 24, BI_RGB, 320 * 240 * 3, 0, 0, 0, 0};

    // What GetCurrentBuffer answers: the size query, then the copy.
    HRESULT sizeQueryResult = S_OK;
    HRESULT copyResult = S_OK;
    std::vector<BYTE> currentBuffer;
    // Called by the copy call before it copies, to make what follows fail.
    std::function<void()> beforeCopy;

    // The event code WaitForCompletion gives.
    LONG completionCode = EC_COMPLETE;

    // Frames handed to a BufferCB callback on a thread of their own between Run and the end of
    // WaitForCompletion, each of frameBytes bytes of value (frame number & 0xFF). As the real
    // graph, delivery stops once the run is ended early, and a run that failed completes with
    // EC_ERRORABORT.
    int framesToDeliver = 0;
    LONG frameBytes = 0;

    // What the procedure handed the graph's run interface.
    RunRequest request;

    // The record of the last Run, current on the thread that ran it and on the delivering thread,
    // as the real graph makes it.
    std::shared_ptr<CRunRecord> run;

    // Calls in order: "Load:<url>", "SetMediaType", "Connect", "Render", "SetOneShot:0",
    // "SetBufferSamples:1", "SetCallback:sink|null", "Run", "WaitForCompletion", "Stop",
    // "GetCurrentBuffer", "GetConnectedMediaType", "Release:<object>" with object one of graph,
    // event, control, reader, filesource, grabber, samplegrabber, renderer, pin.
    std::vector<std::string> log;
};

// The script the stand-ins follow; reset by RegisterScriptedGraph.
GraphScript& Script();

// The last run's summary of frame files; empty when nothing ran.
std::string RunSummary();

// Registers the stand-ins for CLSID_FilterGraph, CLSID_WMAsfReader, CLSID_SampleGrabber and
// CLSID_NullRenderer with a fresh script, replacing whatever was registered.
void RegisterScriptedGraph();

// A stand-alone grabber control interface following the script, for the snapshot's own tests.
// Created with one reference, owned by the caller.
ISampleGrabber* CreateScriptedSampleGrabber();
