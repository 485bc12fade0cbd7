// CStillCapture: what a capture of the capture dialog is, apart from its window: the state that a
// capture shares (the address, the Save-To text, the mode, the capture session, the frame
// callback sink and, during a capture, the grabber's control interface) and the steps that work
// on it: the request's checks, the capture procedure with its pin routines, the current-buffer
// snapshot and the outcome's message. The dialog is one (its fields fill the state); the capture
// command is another, with no window at all, filling the same state from its command line, so
// their rules cannot drift apart and the command needs no window system.
//
// Threads: the user-interface thread (the thread that runs the capture); only m_grabberCallback is
// also called from the graph's streaming thread, while a capture waits for the stream's end.
#pragma once

#include "capture/CaptureSession.h"
#include "output/GrabberCallback.h"
#include "platform/directshow/DShow.h"
#include "platform/mfc/MessageBox.h"
#include "platform/mfc/String.h"

class CStillCapture {
public:
    CStillCapture() = default;
    ~CStillCapture() = default;
    CStillCapture(const CStillCapture&) = delete;
    CStillCapture& operator=(const CStillCapture&) = delete;

    // Builds and runs the media graph for m_strURL and collects frames in the selected mode.
    BOOL CaptureImage();
    // The capture command's checks and copies between reading the fields and the capture, for an
    // address already in m_strURL: when it is empty, says so and gives FALSE with nothing else
    // written; else takes strSaveTo into m_strSaveTo (and, when not empty, into the frame sink's
    // pattern) and bUseCallback into m_bUseCallback, and gives TRUE.
    BOOL TakeCaptureRequest(const CString& strSaveTo, BOOL bUseCallback);
    // The end of the capture command, for state already filled (m_strURL not empty): runs
    // CaptureImage and shows "Image saved successfully" or "Image capture failed". Its result.
    BOOL CaptureAndReport();
    // The first pin of pFilter with direction PinDir; *ppPin receives a reference the caller
    // releases. E_FAIL (and *ppPin untouched) when there is none.
    HRESULT GetPin(IBaseFilter* pFilter, PIN_DIRECTION PinDir, IPin** ppPin);
    HRESULT ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pSrc, IBaseFilter* pDest);
    // Buffer mode: writes the grabber's current frame to the file m_strSaveTo.
    BOOL SaveCurrentBuffer();

    CString m_strURL;
    CString m_strSaveTo;
    BOOL m_bUseCallback = FALSE;
    // What a capture is asked beyond the fields, and what it did.
    CCaptureSession m_session;
    CGrabberCallback m_grabberCallback;
    ISampleGrabber* m_pGrabber = nullptr;
};
