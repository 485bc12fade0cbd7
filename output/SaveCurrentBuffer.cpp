// The current-buffer snapshot: writes the one frame the Sample Grabber kept to the Save-To file,
// with the connected format's own bitmap info header (or, where the capture command chose PNG or
// JPEG, encoded at the connected size).

#include "capture/StillCapture.h"

#include "output/BitmapLayout.h"
#include "output/FrameFile.h"

#include <cstring>

namespace {

// The frame buffer and the connected media type of one call, released however the call ends,
// an exception included.
struct CSnapshotBlocks {
    BYTE* pBuffer = NULL;
    AM_MEDIA_TYPE mt;

    CSnapshotBlocks() { std::memset(&mt, 0, sizeof(mt)); }
    ~CSnapshotBlocks()
    {
        CoTaskMemFree(pBuffer);
        FreeMediaType(mt);
    }
    CSnapshotBlocks(const CSnapshotBlocks&) = delete;
    CSnapshotBlocks& operator=(const CSnapshotBlocks&) = delete;
};

} // namespace

BOOL CStillCapture::SaveCurrentBuffer()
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
    CSnapshotBlocks blocks;
    blocks.pBuffer = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<size_t>(cbBuffer)));
    if (blocks.pBuffer == NULL)
        return FALSE;

    // A failed copy leaves nothing worth saving.
    hr = m_pGrabber->GetCurrentBuffer(&cbBuffer, reinterpret_cast<LONG*>(blocks.pBuffer));
    if (FAILED(hr))
        return FALSE;

    AM_MEDIA_TYPE& mt = blocks.mt;
    std::memset(&mt, 0, sizeof(mt));
    hr = m_pGrabber->GetConnectedMediaType(&mt);
    if (FAILED(hr))
        return FALSE;
    if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) ||
        mt.pbFormat == NULL)
        return FALSE;
    BITMAPINFOHEADER bmiHeader;
    std::memcpy(&bmiHeader, mt.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof(bmiHeader));

    BITMAPFILEHEADER bfh = MakeFileHeader(static_cast<DWORD>(cbBuffer));

    const FrameFileEncoding& encoding = m_session.m_encoding;
    FrameFileResult result = WritePictureFile(
        m_strSaveTo, 0, FILE_ATTRIBUTE_NORMAL, encoding.For(m_strSaveTo.Str()), encoding.quality,
        bfh, bmiHeader, blocks.pBuffer, static_cast<DWORD>(cbBuffer));
    return result == FrameFileResult::Written;
}
