// The capture procedure: builds the media graph for one capture, plays the stream to its end,
// collects the frames and tears everything down again.

#include "capture/StillCapture.h"

#include "platform/win32/Sleep.h"

namespace {

// The size the grabber's input connection delivers; FALSE when the format cannot be read.
BOOL GetConnectedFrameSize(ISampleGrabber* pGrabber, LONG* pWidth, LONG* pHeight)
{
    AM_MEDIA_TYPE mt = {};
    if (FAILED(pGrabber->GetConnectedMediaType(&mt)))
        return FALSE;
    BOOL bRead = FALSE;
    // The format block varies in type and length, so all three tests must pass before it is read
    // as a VIDEOINFOHEADER.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) &&
        mt.pbFormat != NULL) {
        const VIDEOINFOHEADER* pVih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        *pWidth = pVih->bmiHeader.biWidth;
        *pHeight = pVih->bmiHeader.biHeight;
        bRead = TRUE;
    }
    // GetConnectedMediaType allocates the format block for the caller, so it is freed here whether
    // or not the format was one that could be read.
    FreeMediaType(mt);
    return bRead;
}

} // namespace

BOOL CStillCapture::CaptureImage()
{
    IGraphBuilder* pGraph = NULL;
    IBaseFilter* pReader = NULL;
    IFileSourceFilter* pFileSource = NULL;
    LPWSTR pwszURL = NULL;
    IBaseFilter* pGrabberFilter = NULL;
    IBaseFilter* pRenderer = NULL;
    IPin* pGrabberOut = NULL;
    IMediaEvent* pEvent = NULL;
    IMediaControl* pControl = NULL;
    BOOL bCallbackSet = FALSE;
    BOOL bRunCalled = FALSE;
    BOOL bResult = FALSE;

    try {
        do {
            HRESULT hr = CoInitialize(NULL);
            if (FAILED(hr))
                break;

            hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&pGraph));
            if (FAILED(hr))
                break;
            hr = m_session.Begin(pGraph);
            if (FAILED(hr))
                break;

            hr = CoCreateInstance(CLSID_WMAsfReader, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pReader));
            if (SUCCEEDED(hr))
                hr = pGraph->AddFilter(pReader, L"WM ASF Reader");
            if (SUCCEEDED(hr))
                hr = pReader->QueryInterface(IID_IFileSourceFilter,
                                             reinterpret_cast<void**>(&pFileSource));
            if (SUCCEEDED(hr)) {
                pwszURL = m_strURL.AllocSysString();
                hr = pFileSource->Load(pwszURL, NULL);
            }
            if (FAILED(hr))
                break;

            hr = CoCreateInstance(CLSID_SampleGrabber, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pGrabberFilter));
            if (FAILED(hr))
                break;
            hr = pGraph->AddFilter(pGrabberFilter, L"Sample Grabber");
            if (FAILED(hr))
                break;

            pGrabberFilter->QueryInterface(IID_ISampleGrabber,
                                           reinterpret_cast<void**>(&m_pGrabber));
            if (m_pGrabber == NULL)
                break;

            AM_MEDIA_TYPE mt = {};
            mt.majortype = MEDIATYPE_Video;
            mt.subtype = MEDIASUBTYPE_RGB24;
            m_pGrabber->SetMediaType(&mt);

            hr = CoCreateInstance(CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pRenderer));
            if (pRenderer != NULL)
                pGraph->AddFilter(pRenderer, L"Null Renderer");

            ConnectFilters(pGraph, pReader, pGrabberFilter);

            pGrabberOut = NULL;
            GetPin(pGrabberFilter, PINDIR_OUTPUT, &pGrabberOut);

            hr = pGraph->Render(pGrabberOut);
            if (FAILED(hr)) {
                AfxMessageBox("Could not render grabber output pin\r\n");
                break;
            }

            hr = pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent));
            if (FAILED(hr))
                break;
            hr = pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pControl));
            if (FAILED(hr))
                break;

            m_pGrabber->SetOneShot(FALSE);
            m_pGrabber->SetBufferSamples(TRUE);

            if (m_bUseCallback) {
                // Frame files carry the size the stream is really delivered in.
                if (!GetConnectedFrameSize(m_pGrabber, &m_grabberCallback.m_width,
                                           &m_grabberCallback.m_height))
                    break;
                m_grabberCallback.m_frameCounter = 1;
                m_session.PrepareSink(&m_grabberCallback);
                m_pGrabber->SetCallback(&m_grabberCallback, 1);
                bCallbackSet = TRUE;
            }

            LONG evCode = 0;
            bRunCalled = TRUE;
            pControl->Run();
            pEvent->WaitForCompletion(INFINITE, &evCode);
            // A stream that broke (stalled, cut short) did not give what the user asked for; the
            // frame files already written stay.
            if (evCode == EC_ERRORABORT)
                break;

            Sleep(1000);

            if (!m_bUseCallback && !SaveCurrentBuffer())
                break;

            bResult = TRUE;
        } while (false);
    } catch (...) {
        bResult = FALSE;
    }

    if (bCallbackSet) {
        m_pGrabber->SetCallback(NULL, 1);
        // Frame files still being written by workers belong to this run's outcome.
        m_grabberCallback.FinishFrameFiles();
    }
    if (bRunCalled)
        pControl->Stop();
    m_session.TakeOutcome(bRunCalled ? pGraph : NULL);

    if (pControl != NULL)
        pControl->Release();
    if (m_pGrabber != NULL) {
        m_pGrabber->Release();
        m_pGrabber = NULL;
    }
    if (pEvent != NULL)
        pEvent->Release();
    if (pGraph != NULL)
        pGraph->Release();
    if (pGrabberFilter != NULL)
        pGrabberFilter->Release();
    if (pGrabberOut != NULL)
        pGrabberOut->Release();
    if (pRenderer != NULL)
        pRenderer->Release();
    if (pFileSource != NULL)
        pFileSource->Release();
    if (pReader != NULL)
        pReader->Release();
    SysFreeString(pwszURL);

    // A capture that saved no frame, or lost one, saved nothing the user can rely on; the files
    // that were written stay.
    if (bResult && bCallbackSet &&
        (m_session.Outcome().files.written == 0 || m_session.Outcome().files.failed != 0))
        bResult = FALSE;

    return bResult;
}

HRESULT CStillCapture::GetPin(IBaseFilter* pFilter, PIN_DIRECTION PinDir, IPin** ppPin)
{
    IEnumPins* pEnum = NULL;
    IPin* pPin = NULL;

    if (FAILED(pFilter->EnumPins(&pEnum)) || pEnum == NULL)
        return E_FAIL;

    while (pEnum->Next(1, &pPin, NULL) == S_OK) {
        PIN_DIRECTION ThisPinDir;
        if (SUCCEEDED(pPin->QueryDirection(&ThisPinDir)) && ThisPinDir == PinDir) {
            pEnum->Release();
            *ppPin = pPin;
            return S_OK;
        }
        pPin->Release();
    }
    pEnum->Release();
    return E_FAIL;
}

HRESULT CStillCapture::ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pSrc, IBaseFilter* pDest)
{
    IPin* pIn = NULL;
    IPin* pOut = NULL;

    HRESULT hr = GetPin(pDest, PINDIR_INPUT, &pIn);
    if (FAILED(hr))
        return hr;

    IEnumPins* pEnum = NULL;
    pSrc->EnumPins(&pEnum);
    if (pEnum != NULL) {
        IPin* pPin = NULL;
        while (pEnum->Next(1, &pPin, NULL) == S_OK) {
            PIN_DIRECTION ThisPinDir;
            if (SUCCEEDED(pPin->QueryDirection(&ThisPinDir)) && ThisPinDir == PINDIR_OUTPUT) {
                hr = pGraph->Connect(pPin, pIn);
                if (SUCCEEDED(hr)) {
                    pOut = pPin;
                    break;
                }
            }
            pPin->Release();
        }
        pEnum->Release();
    }

    pIn->Release();
    if (pOut != NULL)
        pOut->Release();
    return hr;
}
