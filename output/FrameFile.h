// FrameFile: writes one frame file so that its target is, at every moment, either what was there
// before or the complete new file, and records the outcome, with its reason, for the run it writes
// for (platform/directshow/FrameFileRecord.h). The pieces go to a replacing file
// (platform/win32/ReplacingFile.h), which follows symbolic links, keeps an existing file's
// permission bits and owner, refuses what is not a plain file, and leaves nothing behind when the
// write fails. Before each file the free space of the target's file system is checked: a frame that
// would leave less than 5 % of it, or 256 MB, whichever is less, is not written, and the writer
// stops writing for the rest of the run. A file that cannot be made because its folder is missing,
// is not a folder or refuses new files ends the run there as a failed one, with a reason naming the
// folder: every later frame would fail the same way. Used by the frame callback sink on the graph's
// streaming thread and by the current-buffer snapshot on the user-interface thread; any thread may
// call it.
#pragma once

#include "platform/win32/Bitmap.h"

enum class FrameFileResult {
    // The target holds the complete frame file.
    Written,
    // No file could be made under the target's name (missing folder, refused or impossible name,
    // no permission, not a plain file); nothing was written there.
    NotCreated,
    // A write or the closing failed; the target is as it was.
    WriteFailed,
    // Not tried: writing stopped in this run, now or earlier (the disk is nearly full, or the
    // target's folder takes no files at all).
    NotTried,
};

// targetName is used as given; a relative name refers to the current directory. shareMode and
// attributes are passed to the creation as the caller's own creation would pass them. pixels is
// borrowed for the call and may be null only when pixelBytes is 0. Throws only what allocation
// throws, and then leaves the target as it was.
FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes);
