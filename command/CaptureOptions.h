// CaptureOptions: what a run of tarnwick-capture is asked to do, read from its command line:
// the address, the Save-To name, the mode, the pictures' schedule and names, whether a broken
// stream is reconnected, the limits that stop the capture as Stop does, and the kind and size of
// the picture files.
#pragma once

#include "output/FrameFileFormat.h"
#include "platform/win32/WinTypes.h"

#include <string>

struct CaptureOptions {
    // Buffer mode (the last frame to saveTo, or with every each picture taken replacing it)
    // instead of callback mode (every picture taken to a file of its own, saveTo the pattern).
    bool buffer = false;
    // Pictures taken after which the capture stops; 0 for no limit.
    long frames = 0;
    // Seconds after which the capture stops; 0 for no limit.
    double seconds = 0;
    // No progress line even on a terminal.
    bool quiet = false;
    // The capture's trace on standard error (platform/win32/Trace.h), as TARNWICK_TRACE=1 gives.
    bool verbose = false;
    std::string url;
    std::string saveTo;
    // Seconds of the stream's own time between pictures taken; 0 takes every picture.
    double every = 0;
    // saveTo is a strftime pattern of the local time at which each picture is taken.
    bool timeNames = false;
    // A network stream that breaks or ends is opened again, with growing waits, until stopped.
    bool retry = false;
    // By the name's ending unless --format chose; the JPEG quality.
    FrameFileEncoding encoding{true, FrameFileFormat::Bmp, kDefaultJpegQuality};
    // The picture size asked for: 0 x 0 for the stream's own, -1 for a side that keeps the aspect.
    long width = 0;
    long height = 0;
    // Where the events go, one JSON object a line: a file's name, "-" for standard output, or
    // empty for none.
    std::string events;
    // The newest picture files this capture wrote that are kept, the older removed; 0 keeps all.
    long keep = 0;
    // --quality was given.
    bool qualityGiven = false;

    // SAVE_TO is "-": the picture goes to standard output.
    bool ToStandardOutput() const { return saveTo == "-"; }
};

enum class CaptureRequest {
    Capture,
    Help,
    Version,
    // The command line is wrong; the problem says how.
    WrongUsage,
};

// Reads argv[1..argc-1]: options (--name value or --name=value, -h and -q) anywhere, "--" ends
// them, then exactly two operands. *options and *problem are written by the call. Options that
// cannot go together (--time-names with --buffer, which keeps one file; --time-names without a
// pattern, or with one that has no time in it; - as SAVE_TO for more than one picture; --keep
// with one file) are wrong usage.
CaptureRequest ParseCaptureOptions(int argc, const char* const* argv, CaptureOptions* options,
                                   std::string* problem);

// Whether url names a network stream (http, mms, mmsh, mmst, in any letter case): the addresses
// that --retry opens again. A local file is never retried.
bool IsNetworkAddress(const std::string& url);

// The frame limit of the run that starts after picturesTaken pictures of the capture's runs
// before: what --frames leaves, at least 1; 0 for no limit.
LONG FrameLimitForRun(const CaptureOptions& options, LONG picturesTaken);

// The warning for a --quality that the files' format takes no quality for; empty when it applies
// or was not given.
std::string QualityWarning(const CaptureOptions& options);

// The synopsis line, and the help text that follows it for --help.
extern const char kCaptureUsage[];
extern const char kCaptureHelp[];
