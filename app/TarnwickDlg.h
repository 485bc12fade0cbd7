// CTarnwickDlg: the capture dialog, the program's only main window. It holds the state that a
// capture shares (the two texts, the mode, the capture session, the frame callback sink and,
// during a capture, the grabber's control interface), adds the About item to its system menu and draws its own icon
// when minimised. All of it runs on the user-interface thread; only m_grabberCallback is also
// called from the graph's streaming thread, while a capture waits for the stream's end.
#pragma once

#include "capture/CaptureSession.h"
#include "output/GrabberCallback.h"
#include "platform/directshow/DShow.h"
#include "platform/mfc/Afx.h"
#include "res/Resource.h"

class CTarnwickDlg : public CDialog {
public:
    explicit CTarnwickDlg(CWnd* pParent = nullptr);
    ~CTarnwickDlg() override;

    enum { IDD = IDD_CAPTURE_DIALOG };

    // Builds and runs the media graph for m_strURL and collects frames in the selected mode.
    BOOL CaptureImage();
    // The capture command's checks and copies between reading the fields and the capture, for an
    // address already in m_strURL: when it is empty, says so and gives FALSE with nothing else
    // written; else takes strSaveTo into m_strSaveTo (and, when not empty, into the frame sink's
    // pattern) and bUseCallback into m_bUseCallback, and gives TRUE. The dialog and the command
    // line program both go through it, so their rules cannot drift apart.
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
    BOOL m_bUseCallback;
    // What a capture is asked beyond the fields, and what it did.
    CCaptureSession m_session;
    CGrabberCallback m_grabberCallback;
    ISampleGrabber* m_pGrabber = nullptr;
    CEdit m_editSaveTo;
    CEdit m_editURL;
    HICON m_hIcon;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnCapturePic();
    DECLARE_MESSAGE_MAP()
};
