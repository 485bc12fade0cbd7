// The Win32 file calls on POSIX files. A HANDLE names one open file; the last error of a failed
// call is kept per thread for GetLastError. Share modes are accepted and not enforced: POSIX has
// no mandatory sharing, so other openers may always read.
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
// The name is there but is no file that can be written and replaced: a directory, a device, a
// FIFO or a socket.
constexpr DWORD ERROR_BAD_FILE_TYPE = 222;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
// A symbolic link on the way was not followed: in a folder that every user may write and that
// keeps its names to their owners (sticky, as /tmp), it belongs neither to the process's user nor
// to the folder's owner.
constexpr DWORD ERROR_STOPPED_ON_SYMLINK = 681;
// The name was given to another file between looking at it and opening it.
constexpr DWORD ERROR_FILE_INVALID = 1006;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// INVALID_HANDLE_VALUE when the file cannot be opened or created.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Writes all nNumberOfBytesToWrite bytes or fails; *lpNumberOfBytesWritten (when not null) holds
// what reached the file (a replacing file may hold a small piece for later: ReplacingFile.h). A
// file-size limit fails the call instead of ending the process.
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);

BOOL CloseHandle(HANDLE hObject);

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL DeleteFileA(LPCSTR lpFileName);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Plain words for why the calling thread's last failed file call failed, for the outcome's
// details: "the output folder does not exist", "permission denied", "the disk is full", "the
// name is too long", "not a file that can be replaced (a directory)", "a symbolic link of another
// user in a shared folder, not followed", ..., or the system's own text where this layer has no
// words of its own.
std::string GetLastFileErrorReason();

// Why the folder that would hold a new file named lpFileName (its name up to the last '/', or the
// current directory) can take no new file at all: "the folder /a/b does not exist", "/a/b is not a
// folder", "the folder /a/b refuses new files (permission denied)" or "(the file system is
// read-only)", the folder's name made absolute; the last error is then ERROR_PATH_NOT_FOUND or
// ERROR_ACCESS_DENIED. Empty when it can take new files.
std::string WhyFolderTakesNoFiles(LPCSTR lpFileName);

// The file system holding lpDirectoryName (a folder, or any name on it): the bytes the calling
// process may still use, the size in all and the bytes free in all. Null outputs are skipped.
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes,
                         ULARGE_INTEGER* lpTotalNumberOfFreeBytes);

// The same for the file system that hFile's file is on (for a replacing file, the one its target
// lands on), found through the open file rather than by looking a name up.
BOOL GetDiskFreeSpaceByHandle(HANDLE hFile, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                              ULARGE_INTEGER* lpTotalNumberOfBytes,
                              ULARGE_INTEGER* lpTotalNumberOfFreeBytes);

// The absolute name of the file that hFile writes (for a replacing file, the name it takes when
// committed, links followed), with its terminator, into lpszFilePath of cchFilePath characters.
// The length without the terminator; when the buffer is too small, the size it needs with the
// terminator; 0 on failure. dwFlags must be 0.
DWORD GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);
