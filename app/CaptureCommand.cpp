// The "Capture Pic" command: takes the address, the Save-To text and the mode from the dialog,
// runs one capture and tells the user how it went. The capture program without a window fills the
// same state from its command line and reports through the same outcome.

#include "app/TarnwickDlg.h"

void CTarnwickDlg::OnCapturePic()
{
    m_editURL.GetWindowText(m_strURL);
    // Reading the other two controls changes nothing, so they are read before the address test.
    CString strSaveTo;
    m_editSaveTo.GetWindowText(strSaveTo);
    BOOL bUseCallback = ((CButton*)GetDlgItem(IDC_RADIO_CALLBACK))->GetCheck() == 1 ? 1 : 0;
    if (!TakeCaptureRequest(strSaveTo, bUseCallback))
        return;

    CaptureAndReport();
}

BOOL CTarnwickDlg::TakeCaptureRequest(const CString& strSaveTo, BOOL bUseCallback)
{
    if (m_strURL.IsEmpty()) {
        AfxMessageBox("Please enter streaming URL");
        return FALSE;
    }

    m_strSaveTo = strSaveTo;
    if (!m_strSaveTo.IsEmpty())
        m_grabberCallback.m_fileNamePattern = m_strSaveTo;

    m_bUseCallback = bUseCallback;
    return TRUE;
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
