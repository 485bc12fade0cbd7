// CaptureOptions: what a run of tarnwick-capture is asked to do, read from its command line:
// the address, the Save-To name, the mode, the limits that stop the capture as Stop does, and the
// kind and size of the picture files.
#pragma once

#include "output/FrameFileFormat.h"

#include <string>

struct CaptureOptions {
    // Buffer mode (the last frame to saveTo) instead of callback mode (every frame, saveTo the
    // pattern).
    bool buffer = false;
    // Pictures after which the capture stops; 0 for no limit.
    long frames = 0;
    // Seconds after which the capture stops; 0 for no limit.
    double seconds = 0;
    // No progress line even on a terminal.
    bool quiet = false;
    std::string url;
    std::string saveTo;
    // By the name's ending unless --format chose; the JPEG quality.
    FrameFileEncoding encoding{true, FrameFileFormat::Bmp, kDefaultJpegQuality};
    // The picture size asked for: 0 x 0 for the stream's own, -1 for a side that keeps the aspect.
    long width = 0;
    long height = 0;
};

enum class CaptureRequest {
    Capture,
    Help,
    Version,
    // The command line is wrong; the problem says how.
    WrongUsage,
};

// Reads argv[1..argc-1]: options (--name value or --name=value) anywhere, "--" ends them, then
// exactly two operands. *options and *problem are written by the call.
CaptureRequest ParseCaptureOptions(int argc, const char* const* argv, CaptureOptions* options,
                                   std::string* problem);

// The synopsis line, and the help text that follows it for --help.
extern const char kCaptureUsage[];
extern const char kCaptureHelp[];
