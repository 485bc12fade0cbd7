#include "tests/directshow/CaptureGraph.h"

CaptureGraph::~CaptureGraph() { Release(); }

void CaptureGraph::Release()
{
    // Stopping comes first, so that streaming ends while the filters are still referenced. A build
    // that failed before obtaining control has nothing to stop, and a repeated call finds the
    // pointer empty.
    if (control)
        control->Stop();
    control.Reset();
    grabber.Reset();
    event.Reset();
    graph.Reset();
    grabberFilter.Reset();
    grabberOut.Reset();
    renderer.Reset();
    source.Reset();
    reader.Reset();
}

// Null means either that the pins could not be enumerated or that none has this direction.
ComPtr<IPin> CaptureGraph::FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION found;
        if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction)
            return pin;
    }
    return nullptr;
}

HRESULT CaptureGraph::Build(const std::string& address)
{
    CoInitialize(nullptr);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(graph.Put()));
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(reader.Put()));
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(reader.Get(), L"WM ASF Reader");
    if (SUCCEEDED(hr))
        hr = reader.As(IID_IFileSourceFilter, &source);
    // Loading comes before Connect because the reader's output pins depend on the streams in the
    // file.
    if (SUCCEEDED(hr))
        hr = source->Load(AnsiToWide(address).c_str(), nullptr);
    if (FAILED(hr))
        return hr;

    hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(grabberFilter.Put()));
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(grabberFilter.Get(), L"Sample Grabber");
    if (SUCCEEDED(hr))
        hr = grabberFilter.As(IID_ISampleGrabber, &grabber);
    if (FAILED(hr))
        return hr;
    // Only major type and subtype are set; the zeroed rest leaves size and format open. This must
    // precede connection, when the type is negotiated.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    hr = grabber->SetMediaType(&type);
    if (FAILED(hr))
        return hr;

    hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(renderer.Put()));
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(renderer.Get(), L"Null Renderer");
    if (SUCCEEDED(hr))
        hr = graph.As(IID_IMediaEvent, &event);
    if (SUCCEEDED(hr))
        hr = graph.As(IID_IMediaControl, &control);
    return hr;
}

HRESULT CaptureGraph::BuildFed(IBaseFilter* feeder, IPin* feederOutput)
{
    if (feeder == nullptr || feederOutput == nullptr)
        return E_POINTER;
    CoInitialize(nullptr);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(graph.Put()));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(grabberFilter.Put()));
    if (SUCCEEDED(hr))
        hr = grabberFilter.As(IID_ISampleGrabber, &grabber);
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE rgb{};
    rgb.majortype = MEDIATYPE_Video;
    rgb.subtype = MEDIASUBTYPE_RGB24;
    hr = grabber->SetMediaType(&rgb);
    // Both filters must be in the graph before their pins can be connected.
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(feeder, L"Feeder");
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(grabberFilter.Get(), L"Sample Grabber");
    if (SUCCEEDED(hr))
        hr = graph->Connect(feederOutput, FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get());
    if (SUCCEEDED(hr))
        hr = graph.As(IID_IMediaControl, &control);
    if (SUCCEEDED(hr))
        hr = graph.As(IID_IMediaEvent, &event);
    return hr;
}

HRESULT CaptureGraph::Ask(const RunRequest& request)
{
    ComPtr<IGraphRun> run;
    HRESULT hr = graph->QueryInterface(IID_IGraphRun, reinterpret_cast<void**>(run.Put()));
    return SUCCEEDED(hr) ? run->SetRunRequest(request) : hr;
}

HRESULT CaptureGraph::LimitPictures(LONG frameLimit)
{
    RunRequest request;
    request.frameLimit = frameLimit;
    return Ask(request);
}

// Needs the reader from Build, so it cannot follow BuildFed.
HRESULT CaptureGraph::Connect()
{
    ComPtr<IPin> in = FirstPin(grabberFilter.Get(), PINDIR_INPUT);
    if (!in)
        return E_FAIL;
    // This value survives if the reader offers no output pin, so that case fails too.
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    ComPtr<IEnumPins> pins;
    if (FAILED(reader->EnumPins(pins.Put())))
        return E_FAIL;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
            // With an audio and a video stream, the audio pin fails against the video-only grabber
            // and the loop moves on to the next.
            hr = graph->Connect(pin.Get(), in.Get());
            if (SUCCEEDED(hr))
                break;
        }
    }
    if (FAILED(hr))
        return hr;
    grabberOut = FirstPin(grabberFilter.Get(), PINDIR_OUTPUT);
    // Render tries filters already in the graph first, so a renderer exchanged after Build is the
    // one used.
    return graph->Render(grabberOut.Get());
}

LONG CaptureGraph::RunToEnd(LONG msTimeout)
{
    if (FAILED(control->Run()))
        return 0;
    // Stays 0 unless an event code arrives, so a time-out returns the same value as a failed Run.
    LONG code = 0;
    event->WaitForCompletion(msTimeout, &code);
    return code;
}
