// CAboutDlg: the About box, opened from the capture dialog's system menu. It has no parent of
// its own, so the application's main window owns it.
#pragma once

#include "platform/mfc/Afx.h"
#include "res/Resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
