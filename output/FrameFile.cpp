#include "output/FrameFile.h"

#include "output/BitmapLayout.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/win32/ReplacingFile.h"
#include "platform/wic/PictureEncoder.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr ULONGLONG kMegabyte = 1024 * 1024;
// What a frame file must leave free of its file system: 5 % of it, at most this much.
constexpr ULONGLONG kMostKeptFree = 256 * kMegabyte;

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

// bytes in the largest unit that keeps it at 1 or more, to the nearest tenth below 10 and the
// nearest whole above, so that a nearly full disk never reads as "0 MB".
std::string SpaceText(ULONGLONG bytes)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    ULONGLONG unit = 1024;
    size_t index = 0;
    while (index + 1 < std::size(kUnits) && bytes / unit >= 1024) {
        unit *= 1024;
        ++index;
    }
    const ULONGLONG tenths = (bytes / (unit / 1024) * 10 + 512) / 1024;
    if (tenths >= 100)
        return std::to_string((tenths + 5) / 10) + " " + kUnits[index];
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[index];
}

// The folder a refused file would have landed in, for its reason.
std::string RefusedFolder(HANDLE hFile, const std::string& targetName)
{
    std::string folder = LandingFolder(hFile);
    if (!folder.empty())
        return folder;
    size_t slash = targetName.find_last_of('/');
    return slash == std::string::npos ? std::string(".")
                                      : targetName.substr(0, slash == 0 ? 1 : slash);
}

// Empty when the guard lets a file of needed bytes be written; else why not. The guard stops the
// disk's use from growing, not pictures: a file that takes no more than the one it replaces always
// passes, the run's first file that grows the use passes where it fits, and any later one only
// where min(5 %, 256 MB) of the disk stays free after it.
std::string DiskNearlyFullReason(HANDLE hFile, const std::string& targetName, ULONGLONG needed)
{
    const ULONGLONG replaced = GetReplacedFileBytes(hFile);
    if (needed <= replaced)
        return std::string();
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceByHandle(hFile, &available, &total, NULL))
        return std::string();
    // What the write takes of the disk beyond what it gives back once in place; while it is
    // written aside the old file still stands, so all of needed must be free.
    const ULONGLONG growth = needed - replaced;
    const ULONGLONG keptFree = std::min(total.QuadPart / 20, kMostKeptFree);
    const bool fits = available.QuadPart >= needed;
    if (fits && IsFirstGrowingFrameFile())
        return std::string();
    if (fits && available.QuadPart - growth >= keptFree)
        return std::string();
    const std::string free =
        SpaceText(available.QuadPart) + " free on " + RefusedFolder(hFile, targetName);
    if (!fits)
        return "the disk is full: " + free + ", too little for a file of " + SpaceText(needed);
    return "the disk is nearly full: " + free + ", where " + SpaceText(keptFree) + " are kept free";
}

FrameFileOutcome Outcome(FrameFileResult result, std::string reason)
{
    return {result, std::move(reason), nullptr, FILE_ID_INFO{}};
}

// A replacing file for name. A name in a folder goes through the folder the run keeps open for its
// files there, opened now when the run keeps none: a run's files in one folder walk to it once.
// *folder holds that folder for the caller until the file is done. Where the folder cannot be
// opened, the whole name is tried, and says why it fails.
HANDLE CreateFrameFile(const std::string& name, DWORD shareMode, DWORD attributes, ULONGLONG size,
                       std::shared_ptr<void>* folder)
{
    const size_t slash = name.find_last_of('/');
    const std::string folderName =
        slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = name.substr(folderName.size());
    if (base.empty())
        return CreateReplacingFileA(name.c_str(), shareMode, attributes, size);
    *folder = KeptFrameFileFolder(folderName);
    if (!*folder) {
        HANDLE hFolder = OpenTargetFolderA(folderName.c_str());
        if (hFolder == INVALID_HANDLE_VALUE)
            return CreateReplacingFileA(name.c_str(), shareMode, attributes, size);
        *folder = std::shared_ptr<void>(hFolder, [](void* h) { CloseHandle(h); });
        KeepFrameFileFolder(folderName, *folder);
    }
    return CreateReplacingFileInA(folder->get(), base.c_str(), shareMode, attributes, size);
}

// Every frame file's steps, whatever its format: begun, the pieces that writePieces writes on it,
// ended.
template <typename WritePieces>
FrameFileOutcome WriteThroughReplacingFile(const std::string& name, DWORD shareMode,
                                           DWORD attributes, ULONGLONG needed,
                                           WritePieces writePieces)
{
    CFrameFileInProgress file;
    FrameFileOutcome outcome;
    if (!BeginFrameFile(name, shareMode, attributes, needed, &file, &outcome))
        return outcome;
    return EndFrameFile(file, writePieces(file.File()));
}

std::string EncodingFailure(HRESULT hr, FrameFileFormat format)
{
    if (hr == E_OUTOFMEMORY)
        return kFrameFileOutOfMemory;
    return std::string("the picture could not be encoded as ") +
           (format == FrameFileFormat::Png ? "PNG" : "JPEG");
}

} // namespace

CFrameFileInProgress::~CFrameFileInProgress() { Discard(); }

CFrameFileInProgress::CFrameFileInProgress(CFrameFileInProgress&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_file(std::exchange(other.m_file, INVALID_HANDLE_VALUE))
{}

CFrameFileInProgress& CFrameFileInProgress::operator=(CFrameFileInProgress&& other) noexcept
{
    if (this != &other) {
        Discard();
        m_file = std::exchange(other.m_file, INVALID_HANDLE_VALUE);
        m_folder = std::move(other.m_folder);
    }
    return *this;
}

void CFrameFileInProgress::Discard()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(std::exchange(m_file, INVALID_HANDLE_VALUE));
    m_folder.reset();
}

bool BeginFrameFile(const std::string& name, DWORD shareMode, DWORD attributes, ULONGLONG needed,
                    CFrameFileInProgress* file, FrameFileOutcome* outcome)
{
    std::string stopped = FrameFilesStoppedReason();
    if (!stopped.empty()) {
        *outcome = Outcome(FrameFileResult::NotTried, std::move(stopped));
        return false;
    }

    file->Discard();
    file->m_file = CreateFrameFile(name, shareMode, attributes, needed, &file->m_folder);
    if (file->m_file == INVALID_HANDLE_VALUE) {
        std::string reason = GetLastFileErrorReason();
        // Where the folder itself takes no file, every later frame would fail the same way. Only
        // a missing or refusing folder can be that; a link not followed on the way says nothing
        // of the folder it points at.
        const DWORD error = GetLastError();
        const std::string why = error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED
                                    ? WhyFolderTakesNoFiles(name.c_str())
                                    : std::string();
        if (!why.empty())
            EndRunForFrameFiles(HRESULT_FROM_WIN32(error),
                                "No frame file can be written: " + why + ".");
        file->Discard();
        *outcome = Outcome(FrameFileResult::NotCreated, std::move(reason));
        return false;
    }

    std::string nearlyFull = DiskNearlyFullReason(file->m_file, name, needed);
    if (!nearlyFull.empty()) {
        file->Discard();
        StopFrameFiles(nearlyFull);
        *outcome = Outcome(FrameFileResult::NotTried, std::move(nearlyFull));
        return false;
    }
    if (!ReserveReplacingFile(file->m_file)) {
        std::string reason = GetLastFileErrorReason();
        file->Discard();
        *outcome = Outcome(FrameFileResult::WriteFailed, std::move(reason));
        return false;
    }
    return true;
}

FrameFileOutcome EndFrameFile(CFrameFileInProgress& file, BOOL piecesWritten)
{
    HANDLE hFile = std::exchange(file.m_file, INVALID_HANDLE_VALUE);
    if (!piecesWritten) {
        // Closing must not take the reason the pieces failed for.
        std::string reason = GetLastFileErrorReason();
        CloseHandle(hFile);
        file.Discard();
        return Outcome(FrameFileResult::WriteFailed, std::move(reason));
    }
    FILE_ID_INFO made{};
    const BOOL committed = CommitReplacingFile(hFile, &made);
    std::shared_ptr<void> folder = std::move(file.m_folder);
    file.Discard();
    if (!committed)
        return Outcome(FrameFileResult::WriteFailed, GetLastFileErrorReason());
    return {FrameFileResult::Written, std::string(), std::move(folder), made};
}

FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes, FrameFileOutcome* pOutcome)
{
    if (targetName == NULL)
        return FrameFileResult::NotCreated;
    // Made first, so that recording the outcome needs no memory once the file is in place.
    const std::string name = targetName;
    FrameFileOutcome outcome;
    if (pixels == NULL && pixelBytes != 0) {
        outcome = Outcome(FrameFileResult::WriteFailed, "the frame has no pixels");
    } else {
        const ULONGLONG needed = static_cast<ULONGLONG>(kBitmapHeadersSize) + pixelBytes;
        outcome = WriteThroughReplacingFile(name, shareMode, attributes, needed, [&](HANDLE file) {
            return WriteBitmapPieces(file, fileHeader, infoHeader, pixels, pixelBytes);
        });
    }
    RecordFrameFileOutcome(name, outcome);
    const FrameFileResult result = outcome.result;
    if (pOutcome != nullptr)
        *pOutcome = std::move(outcome);
    return result;
}

bool EncodeFramePicture(FrameFileFormat format, int quality, const FramePicture& picture,
                        std::vector<BYTE>* file, std::string* reason)
{
    const PictureContainer container =
        format == FrameFileFormat::Png ? PictureContainer::Png : PictureContainer::Jpeg;
    HRESULT hr = EncodePicture(container, quality, picture.pixels, picture.pixelBytes,
                               picture.width, picture.height, file);
    if (SUCCEEDED(hr))
        return true;
    *reason = EncodingFailure(hr, format);
    return false;
}

FrameFileOutcome WriteEncodedFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                                       const BYTE* bytes, DWORD byteCount)
{
    if (targetName == NULL)
        return Outcome(FrameFileResult::NotCreated, "the frame file has no name");
    return WriteThroughReplacingFile(
        targetName, shareMode, attributes, byteCount,
        [&](HANDLE file) { return WriteEncodedPieces(file, bytes, byteCount); });
}

BOOL WriteEncodedPieces(HANDLE file, const BYTE* bytes, DWORD byteCount)
{
    DWORD written = 0;
    if (!WriteFile(file, bytes, byteCount, &written, NULL))
        return FALSE;
    if (written == byteCount)
        return TRUE;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

void RecordFrameFileOutcome(const std::string& name, const FrameFileOutcome& outcome)
{
    if (outcome.result == FrameFileResult::Written)
        RecordFrameFileWritten(name);
    else
        RecordFrameFileFailed(name, outcome.reason);
}

FrameFileResult WritePictureFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                                 FrameFileFormat format, int quality,
                                 const BITMAPFILEHEADER& fileHeader,
                                 const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                                 DWORD pixelBytes)
{
    if (format == FrameFileFormat::Bmp)
        return WriteFrameFile(targetName, shareMode, attributes, fileHeader, infoHeader, pixels,
                              pixelBytes);
    if (targetName == NULL)
        return FrameFileResult::NotCreated;
    const std::string name = targetName;
    std::vector<BYTE> file;
    FrameFileOutcome outcome;
    if (EncodeFramePicture(format, quality,
                           {pixels, pixelBytes, infoHeader.biWidth, infoHeader.biHeight}, &file,
                           &outcome.reason))
        outcome = WriteEncodedFrameFile(targetName, shareMode, attributes, file.data(),
                                        static_cast<DWORD>(file.size()));
    RecordFrameFileOutcome(name, outcome);
    return outcome.result;
}

void ReportFrameFileNotCreated()
{
    std::fputs("INVALID_HANDLE_VALUE\r\n", stdout);
    std::fflush(stdout);
}
