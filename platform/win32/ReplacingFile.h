// Replacing file: new contents for a name, written apart and put in the name's place in one step
// when complete, so that the name holds at every moment either what it held before or the whole
// new file. What the name refers to stays: a symbolic link keeps pointing where it did and the
// file at its end gets the contents; an existing file keeps its permission bits, and its owner
// where the process may set it. An existing file with several names (hard links), or one in a
// folder that takes no new file, is rewritten in place instead, so that every name sees it.
#pragma once

#include "platform/win32/File.h"

// A handle for WriteFile, or INVALID_HANDLE_VALUE with GetLastError (and GetLastFileErrorReason)
// saying why: ERROR_INVALID_NAME (an empty name), ERROR_PATH_NOT_FOUND,
// ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED, ERROR_BAD_FILE_TYPE,
// ERROR_STOPPED_ON_SYMLINK, ERROR_FILE_INVALID, ... dwShareMode and dwFlagsAndAttributes are taken
// as CreateFileA takes them; cbContents is the size the contents will have. Any thread, for files
// of its own; a handle is used by one thread at a time. The caller owns the handle:
// CommitReplacingFile or CloseHandle ends it.
// Nothing is made under any name before the target is known to be usable: a name that cannot be
// a file, an existing file the process may not write, a directory, device, FIFO or socket, and a
// link that may not be followed fail here, without being opened. In a sticky folder that every
// user may write (as /tmp) a link is followed, and a file with several names written in place,
// only when it belongs to the process's user or to the folder's owner, whatever the kernel's
// protected-symlinks setting; a dangling link counts as followed when the file would be made at
// its end. The name is walked one folder at a time from folders held open and nothing is followed
// on the last step, so a name changed between the checks and the write cannot send the contents
// elsewhere. A file written in place has cbContents reserved before its first byte, so a full disk
// or a file-size limit fails that write with the file as it was.
// WriteFile on the handle may hold a small piece (a file's headers) back and send it with the
// next piece or at the commit, counting its bytes as taken; a write that fails fails the WriteFile
// that sent it, and the file can no longer be committed.
HANDLE CreateReplacingFileA(LPCSTR lpTargetName, DWORD dwShareMode, DWORD dwFlagsAndAttributes,
                            ULONGLONG cbContents);

// A folder held open for the replacing files created in it: a run of files in one folder walks to
// it once. It is reached as a target's folder is (links in shared folders only where trusted), and
// files created through the handle land in the folder it reached, whatever happens to the folder's
// name meanwhile. "" is the current directory. INVALID_HANDLE_VALUE with the last error as for
// CreateReplacingFileA; the caller owns the handle, CloseHandle ends it.
HANDLE OpenTargetFolderA(LPCSTR lpFolderName);

// CreateReplacingFileA with lpName taken from hFolder (a name starting with '/' from the root, as
// ever), which must stay open until the file is committed or closed.
HANDLE CreateReplacingFileInA(HANDLE hFolder, LPCSTR lpName, DWORD dwShareMode,
                              DWORD dwFlagsAndAttributes, ULONGLONG cbContents);

// The bytes of the disk that the file at the target's name takes now and gives up (or, written in
// place, rewrites) at the commit: its size, or less where it has holes; 0 for a new name or a
// handle that is no replacing file.
ULONGLONG GetReplacedFileBytes(HANDLE hFile);

// Takes the disk space of the whole contents now, as the first write would, so that files begun
// one after another each find the room the ones before took already gone from the disk's free
// space. FALSE with the last error where the disk has not that much; the file can then no longer
// be committed.
BOOL ReserveReplacingFile(HANDLE hFile);

// Which file a name held when the commit made it: the file system, the file's number there, and
// what tells it from a later file given the same number once it is gone. All zero for none.
struct FILE_ID_INFO {
    ULONGLONG VolumeSerialNumber;
    ULONGLONG FileId;
    ULONGLONG Incarnation;
};

// Puts the written contents in the target's place and closes the handle, whatever the result.
// FALSE with the last error set when that failed, or when a write to the handle failed before;
// the target then holds what it held before, except a file written in place that failed after
// its space was reserved (see above). When pMade is not null it receives the file that the commit
// put under the name itself, in the folder the name was created in; all zero when the commit made
// no file of its own there (a file written in place, or one reached through a link at the name).
BOOL CommitReplacingFile(HANDLE hFile, FILE_ID_INFO* pMade = nullptr);

// Removes lpName (one name, no folder part) from the folder hFolder holds open
// (OpenTargetFolderA), but only while it is still the plain file *pMade that a commit made there:
// nothing is followed and nothing else is removed, so a file put under the name since then stays.
// FALSE with ERROR_FILE_INVALID when the name now holds another file or none, else with the last
// error of the removal.
BOOL DeleteMadeFileInA(HANDLE hFolder, LPCSTR lpName, const FILE_ID_INFO& made);

// Whether two target folder handles hold the same folder, however each reached it. FALSE for a
// handle that is no target folder.
BOOL IsSameFolder(HANDLE hFolder, HANDLE hOther);

// CloseHandle on a replacing file that was not committed discards what was written; the target
// stays as it was, except a file written in place that has begun to take the new contents.
