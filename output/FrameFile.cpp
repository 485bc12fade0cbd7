#include "output/FrameFile.h"

#include "output/BitmapLayout.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/win32/ReplacingFile.h"

#include <algorithm>
#include <string>

namespace {

constexpr ULONGLONG kMegabyte = 1024 * 1024;
// What a frame file must leave free of its file system: 5 % of it, at most this much.
constexpr ULONGLONG kMostKeptFree = 256 * kMegabyte;

// Ends the file's use however the write ends: a file that was not committed is discarded.
class CReplacingFileHandle {
public:
    explicit CReplacingFileHandle(HANDLE hFile) : m_hFile(hFile) {}
    ~CReplacingFileHandle()
    {
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
    }
    CReplacingFileHandle(const CReplacingFileHandle&) = delete;
    CReplacingFileHandle& operator=(const CReplacingFileHandle&) = delete;

    HANDLE Get() const { return m_hFile; }
    BOOL Commit()
    {
        HANDLE hFile = m_hFile;
        m_hFile = INVALID_HANDLE_VALUE;
        return CommitReplacingFile(hFile);
    }

private:
    HANDLE m_hFile;
};

// The folder that the file lands in, as an absolute name.
std::string LandingFolder(HANDLE hFile)
{
    std::string path(MAX_PATH, '\0');
    DWORD length =
        GetFinalPathNameByHandleA(hFile, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFinalPathNameByHandleA(hFile, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size())
        return std::string();
    path.resize(length);
    size_t slash = path.find_last_of('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Empty when the frame fits; else why it must not be written. The folder is named only then.
std::string DiskNearlyFullReason(HANDLE hFile, const std::string& targetName, DWORD pixelBytes)
{
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceByHandle(hFile, &available, &total, NULL))
        return std::string();
    ULONGLONG keptFree = std::min(total.QuadPart / 20, kMostKeptFree);
    ULONGLONG needed = static_cast<ULONGLONG>(kBitmapHeadersSize) + pixelBytes;
    if (available.QuadPart >= needed && available.QuadPart - needed >= keptFree)
        return std::string();
    std::string folder = LandingFolder(hFile);
    if (folder.empty()) {
        size_t slash = targetName.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".")
                                            : targetName.substr(0, slash == 0 ? 1 : slash);
    }
    return "the disk is nearly full: " + std::to_string(available.QuadPart / kMegabyte) +
           " MB left on " + folder;
}

FrameFileResult Failed(const std::string& name, FrameFileResult result, const std::string& reason)
{
    RecordFrameFileFailed(name, reason);
    return result;
}

} // namespace

FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes)
{
    if (targetName == NULL)
        return FrameFileResult::NotCreated;
    // Made first, so that recording the outcome needs no memory once the file is in place.
    const std::string name = targetName;
    std::string stopped = FrameFilesStoppedReason();
    if (!stopped.empty())
        return Failed(name, FrameFileResult::NotTried, stopped);
    if (pixels == NULL && pixelBytes != 0)
        return Failed(name, FrameFileResult::WriteFailed, "the frame has no pixels");

    CReplacingFileHandle file(CreateReplacingFileA(targetName, shareMode, attributes));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const std::string reason = GetLastFileErrorReason();
        // Where the folder itself takes no file, every later frame would fail the same way.
        const std::string folder = WhyFolderTakesNoFiles(targetName);
        if (!folder.empty())
            EndRunForFrameFiles(HRESULT_FROM_WIN32(GetLastError()),
                                "No frame file can be written: " + folder + ".");
        return Failed(name, FrameFileResult::NotCreated, reason);
    }

    std::string nearlyFull = DiskNearlyFullReason(file.Get(), name, pixelBytes);
    if (!nearlyFull.empty()) {
        StopFrameFiles(nearlyFull);
        return Failed(name, FrameFileResult::NotTried, nearlyFull);
    }

    if (!WriteBitmapPieces(file.Get(), fileHeader, infoHeader, pixels, pixelBytes))
        return Failed(name, FrameFileResult::WriteFailed, GetLastFileErrorReason());
    if (!file.Commit())
        return Failed(name, FrameFileResult::WriteFailed, GetLastFileErrorReason());
    RecordFrameFileWritten(name);
    return FrameFileResult::Written;
}
