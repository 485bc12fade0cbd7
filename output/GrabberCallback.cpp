#include "output/GrabberCallback.h"

#include "output/BitmapLayout.h"
#include "output/FrameFile.h"
#include "output/FrameFileName.h"
#include "platform/com/KnownGuids.h"
#include "platform/win32/File.h"
#include "platform/directshow/FrameFileRecord.h"

#include <optional>
#include <string>

namespace {

const std::string kBuiltInPattern = "bitmap%ld.bmp";
// Made before any frame, so that recording a failure needs no memory.
const std::string kNoFrame = "the grabber gave no frame";
const std::string kNameTooLong = "the name is too long";
const std::string kOutOfMemory = kFrameFileOutOfMemory;

// Steps through ULONG because overflow of a signed LONG is undefined; after the largest value the
// count wraps to the most negative one.
LONG Next(LONG value) { return static_cast<LONG>(static_cast<ULONG>(value) + 1u); }

} // namespace

CGrabberCallback::CGrabberCallback() : m_frameCounter(0) {}

HRESULT CGrabberCallback::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppvObject = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CGrabberCallback::AddRef() { return 2; }

ULONG CGrabberCallback::Release() { return 1; }

HRESULT CGrabberCallback::SampleCB(double /*SampleTime*/, IMediaSample* /*pSample*/)
{
    return S_OK;
}

HRESULT CGrabberCallback::BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen)
{
    if (BufferLen < 0 || (pBuffer == nullptr && BufferLen != 0)) {
        m_frameCounter = Next(m_frameCounter);
        FailFrame(SampleTime, kNoFrame);
    } else {
        WriteFrame(SampleTime, pBuffer, BufferLen);
    }
    return S_OK;
}

void CGrabberCallback::FailFrame(double sampleTime, const std::string& reason)
{
    RecordFrameFileFailed(Pattern(), reason);
    if (m_pObserver == nullptr)
        return;
    // Without memory for the outcome the observer is not told; the record has it all the same.
    try {
        m_pObserver->FrameFileDone(
            Pattern(), sampleTime,
            FrameFileOutcome{FrameFileResult::WriteFailed, reason, nullptr, {}});
    } catch (...) {}
}

const std::string& CGrabberCallback::Pattern() const
{
    return m_fileNamePattern.IsEmpty() ? kBuiltInPattern : m_fileNamePattern.Str();
}

void CGrabberCallback::WriteFrame(double sampleTime, const BYTE* pixels, LONG length)
{
    const std::string& pattern = Pattern();
    bool numberUsed = false;
    FrameFileResult result = FrameFileResult::WriteFailed;
    // Nothing may leave the streaming thread: a frame that cannot be had for want of memory is a
    // failed frame, and the capture goes on.
    try {
        std::optional<std::string> name = m_pNamer != nullptr
                                              ? m_pNamer->NameFrame(m_frameCounter)
                                              : FormatFrameFileName(pattern, m_frameCounter);
        // The number is used up before the file is tried, so a frame that fails still takes one.
        m_frameCounter = Next(m_frameCounter);
        numberUsed = true;

        auto pixelBytes = static_cast<DWORD>(length);
        const FrameFileFormat format = m_encoding.For(pattern);
        const bool aside = format != FrameFileFormat::Bmp ||
                           (m_writeBitmapsAside && CFrameFileWorkers::PaysForBitmaps());
        if (name && aside) {
            // Recorded and reported when its file is done.
            if (!m_workers)
                m_workers = std::make_unique<CFrameFileWorkers>();
            m_workers->Queue(std::move(*name), format, m_encoding.quality,
                             {pixels, pixelBytes, m_width, m_height}, {sampleTime, m_pObserver});
            return;
        }
        if (name) {
            FrameFileOutcome outcome;
            result =
                WriteFrameFile(name->c_str(), FILE_SHARE_READ, 0, MakeFileHeader(pixelBytes),
                               MakeSinkInfoHeader(m_width, m_height), pixels, pixelBytes, &outcome);
            if (m_pObserver != nullptr)
                m_pObserver->FrameFileDone(*name, sampleTime, outcome);
        } else {
            FailFrame(sampleTime, kNameTooLong);
            result = FrameFileResult::NotCreated;
        }
    } catch (...) {
        if (!numberUsed)
            m_frameCounter = Next(m_frameCounter);
        FailFrame(sampleTime, kOutOfMemory);
        result = FrameFileResult::WriteFailed;
    }
    if (result == FrameFileResult::NotCreated)
        ReportFrameFileNotCreated();
}

void CGrabberCallback::FinishFrameFiles()
{
    if (m_workers)
        m_workers->Finish();
}
