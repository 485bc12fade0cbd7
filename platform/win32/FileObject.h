// FileObject: what a file HANDLE of this platform names, shared by the plain file calls (File.cpp)
// and the replacing file (ReplacingFile.cpp). Internal to platform/win32: the system's code sees
// only HANDLE.
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>

struct FileObject {
    explicit FileObject(int descriptor) : fd(descriptor) {}
    virtual ~FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    // CloseHandle's work for this kind of file: closes the descriptor, and whatever else the kind
    // needs. FALSE with the thread's last error set when the closing failed.
    virtual BOOL Close();
    // WriteFile's work for this kind of file: all count bytes or FALSE with the thread's last
    // error set; *written (never null) holds how many of this call's bytes the file took.
    virtual BOOL Write(const char* bytes, DWORD count, DWORD* written);
    // The absolute name of the file this handle writes, as GetFinalPathNameByHandleA gives it;
    // empty when it cannot be told.
    virtual std::string FinalPath() const;

    int fd;
};

// Null for a null or invalid handle.
FileObject* FileFromHandle(HANDLE h);

// The one boundary between errno and the Win32 error codes of this layer: sets the calling
// thread's last error from error, path being the name the failed call was about (a missing file
// is told from a missing folder by looking at the folder). Always FALSE.
BOOL FailWithErrno(int error, LPCSTR path = "");
// Sets the last error and, for the reason text, the errno it came from (0 when none) and what the
// name turned out to be (a static text such as "a directory", or null).
void SetLastFileError(DWORD error, int systemError, const char* kind = nullptr);
// The errno that the calling thread's last error came from, 0 when none.
int GetLastFileSystemError();
// Under a file-size limit POSIX ends the process with SIGXFSZ; on this platform an oversized
// write is an error like any other. Called before the first file is opened.
void IgnoreFileSizeSignal();
