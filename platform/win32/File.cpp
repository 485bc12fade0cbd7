#include "platform/win32/File.h"

#include "platform/win32/FileObject.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
// What the last error came from, for its reason: the errno and what the name turned out to be.
thread_local int t_lastErrno = 0;
// Only the pointer is kept, so the text must last until the reason is asked for, as a string
// literal does.
thread_local const char* t_lastKind = nullptr;

// POSIX says ENOENT both for a missing file and for a missing folder on its way; the platform
// tells them apart, and callers do (a missing file is often expected, a missing folder is not).
DWORD NotFoundError(LPCSTR path)
{
    std::string folder(path);
    // MoveFileExA passes an empty name when the source exists, so that ENOENT is put down to the
    // target's folder.
    if (folder.empty())
        return ERROR_PATH_NOT_FOUND;
    // "a/b/x.png" gives "a/b", "x.png" gives "." and "/x.png" keeps its slash and gives "/".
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
    // These share one code; GetLastFileErrorReason tells EFBIG from a full disk by the errno kept
    // beside it.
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
    // The errno is still stored by FailWithErrno, so the reason can fall back on the system's own
    // text.
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

BOOL FailWithErrno(int error, LPCSTR path)
{
    // error is a copy because NotFoundError calls stat, which may change errno. The FALSE result
    // lets callers return this call directly.
    SetLastFileError(Win32ErrorFromErrno(error, path), error);
    return FALSE;
}

void SetLastFileError(DWORD error, int systemError, const char* kind)
{
    t_lastError = error;
    t_lastErrno = systemError;
    t_lastKind = kind;
}

int GetLastFileSystemError() { return t_lastErrno; }

// By default SIGXFSZ ends a process that writes past its file-size limit. Once it is ignored,
// write fails with EFBIG instead, which becomes ERROR_DISK_FULL. The setting holds for the whole
// process, so once is enough.
void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// Only null and INVALID_HANDLE_VALUE are turned away. Any other value is taken to be a live
// FileObject, so a handle must not be used again after CloseHandle.
FileObject* FileFromHandle(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<FileObject*>(h);
}

BOOL FileObject::Close()
{
    // POSIX leaves the descriptor closed even when close reports EINTR, so it is not retried.
    if (::close(fd) != 0 && errno != EINTR)
        return FailWithErrno(errno);
    return TRUE;
}

// Repeats until all bytes are taken, since write may accept fewer: of 10000 bytes with 4096 taken,
// the next round asks for 5904 from offset 4096. An interrupted call is repeated from the same
// offset. On failure *written still tells how many bytes went out; a count of 0 succeeds without a
// system call.
BOOL FileObject::Write(const char* bytes, DWORD count, DWORD* written)
{
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *written = done;
            return FailWithErrno(errno);
        }
        done += static_cast<DWORD>(n);
    }
    *written = done;
    return TRUE;
}

// Asks the kernel for the name through the descriptor's link, /proc/self/fd/7 for descriptor 7.
// readlink adds no terminator, so the string is built from the returned length. Empty on failure.
std::string FileObject::FinalPath() const
{
    std::vector<char> path(PATH_MAX + 1);
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
    if (length < 0)
        return {};
    return std::string(path.data(), static_cast<size_t>(length));
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/)
{
    if (lpFileName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return INVALID_HANDLE_VALUE;
    }
    // Done before the open, so the signal is already ignored when the first write through this
    // handle happens.
    IgnoreFileSizeSignal();

    // Keeps the descriptor from passing to a program started with exec.
    int flags = O_CLOEXEC;
    bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
    bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // With neither access right asked for, the file is opened for reading, as open needs one of
    // the three modes.
    if (reads && writes)
        flags |= O_RDWR;
    else if (writes)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;

    // O_EXCL makes CREATE_NEW fail on an existing name, with ERROR_FILE_EXISTS. CREATE_ALWAYS
    // empties an existing file where OPEN_ALWAYS keeps its contents. Without O_CREAT, a missing
    // file is an error.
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
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return INVALID_HANDLE_VALUE;
    }

    int fd;
    do {
        // The process's umask takes its bits away from 0666: with 022 a new file gets 0644.
        fd = ::open(lpFileName, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        FailWithErrno(errno, lpFileName);
        return INVALID_HANDLE_VALUE;
    }
    SetLastFileError(ERROR_SUCCESS, 0);
    // The caller owns the object and its descriptor until CloseHandle.
    return new FileObject(fd);
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* /*lpOverlapped*/)
{
    // Cleared before the checks, so a rejected call reports 0 bytes rather than an old value.
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    FileObject* file = FileFromHandle(hFile);
    if (file == nullptr) {
        SetLastFileError(ERROR_INVALID_HANDLE, 0);
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return FALSE;
    }
    DWORD written = 0;
    BOOL ok = file->Write(static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite, &written);
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    // On failure the error that Write recorded must stay in place.
    if (ok)
        SetLastFileError(ERROR_SUCCESS, 0);
    return ok;
}

BOOL CloseHandle(HANDLE hObject)
{
    FileObject* file = FileFromHandle(hObject);
    if (file == nullptr) {
        SetLastFileError(ERROR_INVALID_HANDLE, 0);
        return FALSE;
    }
    // The object goes even when Close fails, so the handle is dead whatever the result, and a
    // second attempt is not possible.
    BOOL closed = file->Close();
    delete file;
    return closed;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return FALSE;
    }
    // rename replaces an existing target without asking, so the refusal has to come first.
    if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0 && ::access(lpNewFileName, F_OK) == 0) {
        SetLastFileError(ERROR_FILE_EXISTS, 0);
        return FALSE;
    }
    // Both names must be on one file system: across two, rename fails with EXDEV, which becomes
    // ERROR_GEN_FAILURE, and nothing is copied.
    if (std::rename(lpExistingFileName, lpNewFileName) != 0) {
        // ENOENT is about the source when it is missing, else about the target's folder.
        int error = errno;
        // errno was saved above because lstat may overwrite it. lstat does not follow links, so a
        // source that is a dangling link still counts as present.
        struct stat st;
        bool sourceMissing = error == ENOENT && ::lstat(lpExistingFileName, &st) != 0;
        return FailWithErrno(error, sourceMissing ? lpExistingFileName : "");
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName)
{
    if (lpFileName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return FALSE;
    }
    // Removes the name only; a descriptor still open on the file keeps working.
    if (::unlink(lpFileName) != 0)
        return FailWithErrno(errno, lpFileName);
    return TRUE;
}

DWORD GetLastError() { return t_lastError; }

// Sets the errno to 0 as well, so an earlier failure's system text cannot be reported for this
// code.
void SetLastError(DWORD dwErrCode) { SetLastFileError(dwErrCode, 0); }

std::string GetLastFileErrorReason()
{
    switch (t_lastError) {
    case ERROR_PATH_NOT_FOUND:
        return "the output folder does not exist";
    case ERROR_FILE_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return t_lastErrno == EROFS ? "permission denied (the file system is read-only)"
                                    : "permission denied";
    case ERROR_DISK_FULL:
        return t_lastErrno == EFBIG ? "the file is larger than this process may write"
                                    : "the disk is full";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long";
    case ERROR_INVALID_NAME:
        return "the name is empty";
    case ERROR_BAD_FILE_TYPE:
        return std::string("not a file that can be replaced (") +
               (t_lastKind != nullptr ? t_lastKind : "a special file") + ")";
    case ERROR_NOT_ENOUGH_MEMORY:
        // The frame-file record knows a file that failed for want of memory by these words.
        return "out of memory";
    case ERROR_STOPPED_ON_SYMLINK:
        return "a symbolic link of another user in a shared folder, not followed";
    case ERROR_FILE_INVALID:
        return "the name was given to another file while it was being opened";
    case ERROR_NOT_SUPPORTED:
        return "the file system cannot reserve the space to write the file in place";
    default:
        break;
    }
    if (t_lastErrno != 0) {
        // The returned std::string copies the text, so it outlives this buffer.
        char text[256];
        // The GNU strerror_r, which may answer with a static text instead of filling the buffer.
        return strerror_r(t_lastErrno, text, sizeof text);
    }
    // Reached when no system call was involved: WriteFile on a null handle gives "error 6".
    return "error " + std::to_string(t_lastError);
}

namespace {

// Block counts are in units of f_frsize, with f_bsize standing in when that is 0: 1000 blocks of
// 4096 give 4096000 bytes. f_bavail leaves out blocks reserved for privileged processes, which
// f_bfree includes, so available can be less than free.
void TellSpace(const struct statvfs& fs, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
               ULARGE_INTEGER* free)
{
    ULONGLONG unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (available != nullptr)
        available->QuadPart = unit * fs.f_bavail;
    if (total != nullptr)
        total->QuadPart = unit * fs.f_blocks;
    if (free != nullptr)
        free->QuadPart = unit * fs.f_bfree;
}

} // namespace

std::string WhyFolderTakesNoFiles(LPCSTR lpFileName)
{
    std::string folder(lpFileName != nullptr ? lpFileName : "");
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    // shown is for the message only; the system calls use folder. With /home/work as current
    // directory, "out/a.png" shows "/home/work/out" and "a.png" shows "/home/work". If getcwd
    // fails, the relative name is shown. folder is never empty here, so front() has a character to
    // read.
    std::string shown = folder;
    if (shown.front() != '/') {
        std::vector<char> here(PATH_MAX);
        if (::getcwd(here.data(), here.size()) != nullptr)
            shown = folder == "." ? std::string(here.data()) : here.data() + ("/" + folder);
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        // Other failures do not prove that the folder is unusable, so no reason is given and the
        // last error stays as it was.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::string();
        SetLastFileError(ERROR_PATH_NOT_FOUND, errno);
        return "the folder " + shown + " does not exist";
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastFileError(ERROR_PATH_NOT_FOUND, ENOTDIR);
        return shown + " is not a folder";
    }
    // Adding a name to a folder takes both write and search permission. An errno other than these
    // two is no verdict on the folder and also gives the empty answer.
    if (::access(folder.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS))
        return std::string();
    const int error = errno;
    SetLastFileError(ERROR_ACCESS_DENIED, error);
    return "the folder " + shown + " refuses new files (" +
           (error == EROFS ? "the file system is read-only" : "permission denied") + ")";
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes,
                         ULARGE_INTEGER* lpTotalNumberOfFreeBytes)
{
    if (lpDirectoryName == nullptr) {
        SetLastFileError(ERROR_INVALID_PARAMETER, 0);
        return FALSE;
    }
    struct statvfs fs;
    // An empty name stands for the current directory.
    if (::statvfs(*lpDirectoryName == '\0' ? "." : lpDirectoryName, &fs) != 0)
        return FailWithErrno(errno, lpDirectoryName);
    TellSpace(fs, lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes, lpTotalNumberOfFreeBytes);
    return TRUE;
}

BOOL GetDiskFreeSpaceByHandle(HANDLE hFile, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                              ULARGE_INTEGER* lpTotalNumberOfBytes,
                              ULARGE_INTEGER* lpTotalNumberOfFreeBytes)
{
    FileObject* file = FileFromHandle(hFile);
    if (file == nullptr) {
        SetLastFileError(ERROR_INVALID_HANDLE, 0);
        return FALSE;
    }
    struct statvfs fs;
    // Asking through the descriptor still works after the file has been renamed or deleted.
    if (::fstatvfs(file->fd, &fs) != 0)
        return FailWithErrno(errno);
    TellSpace(fs, lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes, lpTotalNumberOfFreeBytes);
    return TRUE;
}

DWORD GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags)
{
    FileObject* file = FileFromHandle(hFile);
    if (file == nullptr || dwFlags != 0) {
        SetLastFileError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER, 0);
        return 0;
    }
    std::string path;
    try {
        path = file->FinalPath();
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like any other failure, so this exception does not
        // reach the caller.
        SetLastFileError(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return 0;
    }
    if (path.empty()) {
        SetLastFileError(ERROR_GEN_FAILURE, 0);
        return 0;
    }
    // A path of 10 characters needs a buffer of 11: with 10 the call returns 11 and writes
    // nothing, with 11 it fills the buffer and returns 10. A nonzero result below cchFilePath
    // therefore means the name was stored.
    if (lpszFilePath == nullptr || path.size() >= cchFilePath)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(lpszFilePath, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
