// FrameFile: writes one frame file and records the outcome, with its reason, for the run it writes
// for (platform/directshow/FrameFileRecord.h). The pieces go to a replacing file
// (platform/win32/ReplacingFile.h), so the target is at every moment either what was there before
// or the complete new file, except where it is written in place (a file with several names, or a
// writable file in a folder that takes no new file): there its whole size is reserved first. The
// replacing file follows symbolic links (in a shared sticky folder only those of the process's user
// or of the folder's owner), keeps an existing file's permission bits and owner, refuses what is
// not a plain file, and leaves nothing behind when the write fails. Before each file the disk guard
// looks at the free space of the target's file system: it stops growth, not pictures. A file that
// takes no more of the disk than the one it replaces is never refused; the run's first file that
// takes more is refused only when it does not fit, and any later one when it would leave less than
// 5 % of the file system, or 256 MB, whichever is less; then the writer stops writing for the rest
// of the run. A file that cannot be made because its folder is missing, is not a folder or refuses
// new files ends the run there as a failed one, with a reason naming the folder: every later frame
// would fail the same way. PNG and JPEG files are encoded first and then written the same way. Used by the frame
// callback sink on the graph's streaming thread and its encoding workers, and by the current-buffer
// snapshot on the user-interface thread; any thread may call it.
#pragma once

#include "output/FrameFileFormat.h"
#include "platform/win32/Bitmap.h"
#include "platform/win32/File.h"
#include "platform/win32/ReplacingFile.h"

#include <memory>
#include <string>
#include <vector>

enum class FrameFileResult {
    // The target holds the complete frame file.
    Written,
    // No file could be made under the target's name (missing folder, refused or impossible name,
    // no permission, not a plain file, a link that may not be followed); nothing was written
    // there.
    NotCreated,
    // A write or the closing failed. The target is as it was, except one written in place (a file
    // with several names, or a writable file in a folder that takes no new file) that failed after
    // its whole size was reserved: it may then hold part of the new picture. A full disk or a
    // file-size limit fails the reservation, before the old picture is touched.
    WriteFailed,
    // Not tried: writing stopped in this run, now or earlier (the disk is nearly full, or the
    // target's folder takes no files at all).
    NotTried,
};

// What one write came to, for a caller that records it itself; reason is empty when written.
struct FrameFileOutcome {
    FrameFileResult result = FrameFileResult::WriteFailed;
    std::string reason;
    // When written: the folder the file was created in, held open (a target folder handle of
    // platform/win32/ReplacingFile.h; null where the name was walked whole), and the file that the
    // write itself put under the name's last part there (all zero when it made none: written in
    // place, or through a link).
    std::shared_ptr<void> folder;
    FILE_ID_INFO made{};
};

// targetName is used as given; a relative name refers to the current directory. shareMode and
// attributes are passed to the creation as the caller's own creation would pass them. pixels is
// borrowed for the call and may be null only when pixelBytes is 0. Throws only what allocation
// throws, and then leaves the target as it was.
// *pOutcome, when not null, receives the whole outcome.
FrameFileResult WriteFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                               const BITMAPFILEHEADER& fileHeader,
                               const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                               DWORD pixelBytes, FrameFileOutcome* pOutcome = nullptr);

// A picture as the decoder delivers it: 24 bits, rows padded to 4 bytes, bottom-up; borrowed.
struct FramePicture {
    const BYTE* pixels = nullptr;
    DWORD pixelBytes = 0;
    LONG width = 0;
    LONG height = 0;
};

// The bytes of picture as a file of format (Png or Jpeg, at quality) into *file, or why not.
// Any thread.
bool EncodeFramePicture(FrameFileFormat format, int quality, const FramePicture& picture,
                        std::vector<BYTE>* file, std::string* reason);

// Writes an encoded file's bytes (borrowed) to targetName as WriteFrameFile writes a bitmap, but
// records nothing: the caller records the outcome with RecordFrameFileOutcome, so that a
// caller writing files side by side can record them in the order of their frames.
FrameFileOutcome WriteEncodedFrameFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                                       const BYTE* bytes, DWORD byteCount);
void RecordFrameFileOutcome(const std::string& name, const FrameFileOutcome& outcome);
// The one piece of an encoded file, on an open frame file; FALSE with the last error saying why
// when it was not taken whole.
BOOL WriteEncodedPieces(HANDLE file, const BYTE* bytes, DWORD byteCount);

// A frame file between its two steps taken in frame order: begun (the file made under its name's
// folder, the disk guard passed) and ended (put in its name's place, or discarded). Between them
// its pieces may be written on any one thread at a time, side by side with other files' pieces.
// What is never ended is discarded.
class CFrameFileInProgress {
public:
    CFrameFileInProgress() = default;
    ~CFrameFileInProgress();
    CFrameFileInProgress(CFrameFileInProgress&& other) noexcept;
    CFrameFileInProgress& operator=(CFrameFileInProgress&& other) noexcept;

    // The replacing file for WriteFile; INVALID_HANDLE_VALUE when none was begun.
    HANDLE File() const { return m_file; }

private:
    friend bool BeginFrameFile(const std::string&, DWORD, DWORD, ULONGLONG, CFrameFileInProgress*,
                               FrameFileOutcome*);
    friend FrameFileOutcome EndFrameFile(CFrameFileInProgress&, BOOL);
    void Discard();

    // Outlives the file, which is written relative to it.
    std::shared_ptr<void> m_folder;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The first steps of a frame file of needed bytes: nothing when writing has stopped in the run,
// the replacing file, the disk guard, and the file's space taken on the disk, so that a file begun
// after it, before it is written, finds that space gone. true with *file begun, or false with
// *outcome saying why not (the run stopped, ended or told, as for a file written whole). Records
// nothing of the file itself.
bool BeginFrameFile(const std::string& name, DWORD shareMode, DWORD attributes, ULONGLONG needed,
                    CFrameFileInProgress* file, FrameFileOutcome* outcome);
// Commits file once its pieces were written (piecesWritten, with the last error saying why not
// otherwise), or discards it; what the file came to.
FrameFileOutcome EndFrameFile(CFrameFileInProgress& file, BOOL piecesWritten);

// One picture to targetName in format: a bitmap with these headers as WriteFrameFile writes it,
// or the file encoded from the pixels at the info header's size, written and recorded.
FrameFileResult WritePictureFile(LPCSTR targetName, DWORD shareMode, DWORD attributes,
                                 FrameFileFormat format, int quality,
                                 const BITMAPFILEHEADER& fileHeader,
                                 const BITMAPINFOHEADER& infoHeader, const BYTE* pixels,
                                 DWORD pixelBytes);

// The one report of a frame file that cannot be created, a line on standard output, flushed so
// that it shows at once even when standard output is not a terminal.
void ReportFrameFileNotCreated();
