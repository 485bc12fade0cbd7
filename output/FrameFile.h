// FrameFile: writes one frame file so that its target is, at every moment, either the file that
// was there before or the complete new one. The pieces go to a temporary file with a short unique
// name in the target's folder, which then replaces the target in one rename; a failure on the way
// removes the temporary file and leaves the target alone. Used by the frame callback sink on the
// graph's streaming thread and by the current-buffer snapshot on the user-interface thread; it
// keeps no state, so any thread may call it.
#pragma once

#include "platform/win32/Bitmap.h"

enum class FrameFileResult {
    // The target holds the complete frame file.
    Written,
    // No file could be made under the target's name (missing folder, refused or impossible name,
    // no permission); nothing was written there.
    NotCreated,
    // A write or the closing failed; the target is as it was.
    WriteFailed,
};

// targetName is used as given; a relative name refers to the current directory. shareMode and
// attributes are passed to the creation as the caller's own creation would pass them. pixels is
// borrowed for the call and may be null only when pixelBytes is 0.
FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes);
