// CTarnwickDlg: the capture dialog, the program's only main window. It is a still capture
// (capture/StillCapture.h: the state that a capture shares, the procedure and its steps), whose
// fields fill that state when "Capture Pic" is pressed; it adds the About item to its system menu
// and draws its own icon when minimised. All of it runs on the user-interface thread; only
// m_grabberCallback is also called from the graph's streaming thread, while a capture waits for
// the stream's end.
#pragma once

#include "capture/StillCapture.h"
#include "platform/mfc/Afx.h"
#include "res/Resource.h"

class CTarnwickDlg : public CDialog, public CStillCapture {
public:
    explicit CTarnwickDlg(CWnd* pParent = nullptr);
    ~CTarnwickDlg() override;

    enum { IDD = IDD_CAPTURE_DIALOG };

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
