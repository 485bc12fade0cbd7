// The still capture's request and outcome: the checks and copies between reading the fields (or a
// command line) and the capture, and the message that ends the capture command.

#include "capture/StillCapture.h"

BOOL CStillCapture::TakeCaptureRequest(const CString& strSaveTo, BOOL bUseCallback)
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

BOOL CStillCapture::CaptureAndReport()
{
    BOOL bSaved = CaptureImage();
    if (bSaved)
        AfxMessageBox("Image saved successfully");
    else
        AfxMessageBox("Image capture failed");
    return bSaved;
}
