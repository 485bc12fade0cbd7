// The "Capture Pic" command: takes the address, the Save-To text and the mode from the dialog,
// runs one capture and tells the user how it went. The capture program without a window fills the
// same state from its command line and reports through the same outcome.

#include "app/TarnwickDlg.h"

void CTarnwickDlg::OnCapturePic()
{
    m_editURL.GetWindowText(m_strURL);
    if (m_strURL.IsEmpty()) {
        AfxMessageBox("Please enter streaming URL");
        return;
    }

    m_editSaveTo.GetWindowText(m_strSaveTo);
    if (!m_strSaveTo.IsEmpty())
        m_grabberCallback.m_fileNamePattern = m_strSaveTo;

    m_bUseCallback = ((CButton*)GetDlgItem(IDC_RADIO_CALLBACK))->GetCheck() == 1 ? 1 : 0;

    CaptureAndReport();
}

BOOL CTarnwickDlg::CaptureAndReport()
{
    BOOL bSaved = CaptureImage();
    if (bSaved)
        AfxMessageBox("Image saved successfully");
    else
        AfxMessageBox("Image capture failed");
    return bSaved;
}
