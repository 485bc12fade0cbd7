#include "output/FrameFile.h"

#include "output/BitmapLayout.h"
#include "platform/win32/File.h"

#include <cstdio>
#include <random>
#include <string>

namespace {

// Another writer may have picked the same name in the same folder; a few fresh tries settle it.
constexpr int kTemporaryNameAttempts = 16;

// The folder part of name, with its closing '/', or empty for a name in the current directory.
std::string FolderOf(const std::string& name)
{
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Short on purpose: the target's own name may be close to the file system's limit.
std::string TemporaryName(const std::string& folder)
{
    thread_local std::mt19937 random{std::random_device{}()};
    char part[16];
    std::snprintf(part, sizeof part, ".tw%08x.tmp", static_cast<unsigned>(random()));
    return folder + part;
}

HANDLE CreateTemporaryFile(const std::string& folder, DWORD shareMode, DWORD attributes,
                           std::string* name)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        *name = TemporaryName(folder);
        HANDLE file = CreateFileA(name->c_str(), GENERIC_WRITE, shareMode, nullptr, CREATE_NEW,
                                  attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

FrameFileResult WriteThroughTemporaryFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                                          const BITMAPFILEHEADER& fileHeader,
                                          const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                                          DWORD pixelBytes)
{
    std::string temporary;
    HANDLE file = CreateTemporaryFile(FolderOf(targetName), shareMode, attributes, &temporary);
    if (file == INVALID_HANDLE_VALUE)
        return FrameFileResult::NotCreated;

    BOOL written = WriteBitmapPieces(file, fileHeader, infoHeader, pixels, pixelBytes);
    BOOL closed = CloseHandle(file);
    if (!written || !closed) {
        DeleteFileA(temporary.c_str());
        return FrameFileResult::WriteFailed;
    }
    // A target that cannot take the rename (a folder, a name too long) is one that the original
    // creation could not have made either.
    if (!MoveFileExA(temporary.c_str(), targetName, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temporary.c_str());
        return FrameFileResult::NotCreated;
    }
    return FrameFileResult::Written;
}

} // namespace

FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes)
{
    if (targetName == nullptr)
        return FrameFileResult::NotCreated;
    if (pixels == nullptr && pixelBytes != 0)
        return FrameFileResult::WriteFailed;
    return WriteThroughTemporaryFile(targetName, shareMode, attributes, fileHeader, infoHeader,
                                     pixels, pixelBytes);
}
