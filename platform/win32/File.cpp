#include "platform/win32/File.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct FileObject {
    int fd;
};

// POSIX says ENOENT both for a missing file and for a missing folder on its way; the platform
// tells them apart, and callers do (a missing file is often expected, a missing folder is not).
DWORD NotFoundError(LPCSTR path)
{
    std::string folder(path);
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

// The one boundary between errno and the Win32 error codes of this layer; path is the name the
// failed call was about.
DWORD Win32ErrorFromErrno(int error, LPCSTR path)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return NotFoundError(path);
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EIO:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL FailWithErrno(LPCSTR path = "")
{
    t_lastError = Win32ErrorFromErrno(errno, path);
    return FALSE;
}

// Under a file-size limit POSIX ends the process with SIGXFSZ; on this platform an oversized
// write is an error like any other.
void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

FileObject* FileFromHandle(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<FileObject*>(h);
}

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/)
{
    if (lpFileName == nullptr) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    IgnoreFileSizeSignal();

    int flags = O_CLOEXEC;
    bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
    bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
    if (reads && writes)
        flags |= O_RDWR;
    else if (writes)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;

    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        t_lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }

    int fd;
    do {
        fd = ::open(lpFileName, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        FailWithErrno(lpFileName);
        return INVALID_HANDLE_VALUE;
    }
    t_lastError = ERROR_SUCCESS;
    return new FileObject{fd};
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* /*lpOverlapped*/)
{
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    FileObject* file = FileFromHandle(hFile);
    if (file == nullptr) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(file->fd, bytes + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (lpNumberOfBytesWritten != nullptr)
                *lpNumberOfBytesWritten = done;
            return FailWithErrno();
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = done;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    FileObject* file = FileFromHandle(hObject);
    if (file == nullptr) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    int fd = file->fd;
    delete file;
    // POSIX leaves the descriptor closed even when close reports EINTR, so it is not retried.
    if (::close(fd) != 0 && errno != EINTR)
        return FailWithErrno();
    return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0 && ::access(lpNewFileName, F_OK) == 0) {
        t_lastError = ERROR_FILE_EXISTS;
        return FALSE;
    }
    if (std::rename(lpExistingFileName, lpNewFileName) != 0) {
        // ENOENT is about the source when it is missing, else about the target's folder.
        int error = errno;
        struct stat st;
        bool sourceMissing = error == ENOENT && ::lstat(lpExistingFileName, &st) != 0;
        t_lastError = Win32ErrorFromErrno(error, sourceMissing ? lpExistingFileName : "");
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName)
{
    if (lpFileName == nullptr) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (::unlink(lpFileName) != 0)
        return FailWithErrno(lpFileName);
    return TRUE;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
