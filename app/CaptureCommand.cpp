// The "Capture Pic" command: takes the address, the Save-To text and the mode from the dialog,
// runs one capture and tells the user how it went, through the steps of the still capture
// (capture/CaptureRequest.cpp) that the capture program without a window goes through too.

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
