// Replacing file: new contents for a name, written apart and put in the name's place in one step
// when complete, so that the name holds at every moment either what it held before or the whole
// new file. What the name refers to does not change: a symbolic link stays and the file it
// points to (or, dangling, would point to) gets the contents; an existing file keeps its
// permission bits, and its owner where the process may set it. The contents go to an unnamed file
// (O_TMPFILE) in the target's folder where the file system has them, else to a short hidden name
// there (see TemporaryFiles.h); where the folder takes neither but the existing file may be
// written, the file is written in place.
//
// Nothing is made under any name before the target is known to be usable: a name that cannot be
// a file (empty, too long, in a missing folder), an existing file the process may not write, and a
// directory, device, FIFO or socket fail at creation, at once and without opening them.
//
// WriteFile on a replacing file may hold a small piece (a file's headers) and send it with the
// next piece or at commit, in one system call; such a call counts its bytes as taken. A write
// that fails fails the WriteFile that sent it, and the file can then no longer be committed.
//
// Threads: any thread may use its own replacing files; a handle is used by one thread at a time.
#pragma once

#include "platform/win32/File.h"

// A handle for WriteFile, or INVALID_HANDLE_VALUE with GetLastError (and GetLastFileErrorReason)
// saying why: ERROR_INVALID_NAME (an empty name), ERROR_PATH_NOT_FOUND,
// ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED, ERROR_BAD_FILE_TYPE, ERROR_DISK_FULL, ...
// dwShareMode and dwFlagsAndAttributes are taken as CreateFileA takes them. The caller owns the handle: CommitReplacingFile or CloseHandle ends it.
HANDLE CreateReplacingFileA(LPCSTR lpTargetName, DWORD dwShareMode, DWORD dwFlagsAndAttributes);

// Puts the written contents in the target's place and closes the handle, whatever the result.
// FALSE with the last error set when that failed, or when a write to the handle failed before;
// the target then holds what it held before (a file written in place holds what reached it).
BOOL CommitReplacingFile(HANDLE hFile);

// CloseHandle on a replacing file that was not committed discards what was written; the target
// stays as it was.
