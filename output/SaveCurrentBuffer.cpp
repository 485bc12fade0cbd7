// The current-buffer snapshot: writes the one frame the Sample Grabber kept to the Save-To file,
// with the connected format's own bitmap info header.

#include "app/TarnwickDlg.h"

#include "output/BitmapLayout.h"
#include "output/FrameFile.h"

#include <cstring>

BOOL CTarnwickDlg::SaveCurrentBuffer()
{
    LONG cbBuffer = 0;
    HRESULT hr = m_pGrabber->GetCurrentBuffer(&cbBuffer, NULL);
    switch (hr) {
    case VFW_E_WRONG_STATE:
        AfxMessageBox("VFW_E_WRONG_STATE");
        break;
    case E_POINTER:
        AfxMessageBox("E_POINTER");
        break;
    case VFW_E_NOT_CONNECTED:
        AfxMessageBox("VFW_E_NOT_CONNECTED");
        break;
    case E_OUTOFMEMORY:
        AfxMessageBox("E_OUTOFMEMORY");
        break;
    case E_INVALIDARG:
        AfxMessageBox("E_INVALIDARG");
        break;
    }
    if (FAILED(hr))
        return FALSE;

    // A negative count names no block that could be allocated.
    if (cbBuffer < 0)
        return FALSE;
    BYTE* pBuffer = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<size_t>(cbBuffer)));
    if (pBuffer == NULL)
        return FALSE;

    // A failed copy leaves nothing worth saving.
    hr = m_pGrabber->GetCurrentBuffer(&cbBuffer, reinterpret_cast<LONG*>(pBuffer));
    if (FAILED(hr)) {
        CoTaskMemFree(pBuffer);
        return FALSE;
    }

    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof(mt));
    hr = m_pGrabber->GetConnectedMediaType(&mt);
    if (FAILED(hr)) {
        CoTaskMemFree(pBuffer);
        return FALSE;
    }
    if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) ||
        mt.pbFormat == NULL) {
        CoTaskMemFree(pBuffer);
        FreeMediaType(mt);
        return FALSE;
    }
    BITMAPINFOHEADER bmiHeader;
    std::memcpy(&bmiHeader, mt.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof(bmiHeader));

    BITMAPFILEHEADER bfh = MakeFileHeader(static_cast<DWORD>(cbBuffer));

    FrameFileResult result = WriteFrameFile(m_strSaveTo, 0, FILE_ATTRIBUTE_NORMAL, bfh, bmiHeader,
                                            pBuffer, static_cast<DWORD>(cbBuffer));

    CoTaskMemFree(pBuffer);
    FreeMediaType(mt);
    return result == FrameFileResult::Written;
}
