#include "command/CaptureOptions.h"

#include "command/CaptureNames.h"
#include "platform/directshow/RunRequest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

const char kCaptureUsage[] =
    "Usage: tarnwick-capture [--buffer] [--every S] [--time-names] [--retry] [--frames N]\n"
    "                        [--seconds S] [--format F] [--quality Q] [--size WxH] [--quiet]\n"
    "                        [--events FILE] [--keep N] [--verbose] URL SAVE_TO\n";

const char kCaptureHelp[] =
    "Takes still pictures from a Windows Media (ASF) stream or file as 24-bit BMP, PNG or JPEG\n"
    "files.\n"
    "\n"
    "URL is a file's path, a file:// address, or the address of a Windows Media server\n"
    "(http://, mms://, mmsh://, mmst://). By default every frame becomes a file: SAVE_TO is a\n"
    "pattern whose %d (or %03d, ...) takes the frame number. A SAVE_TO ending in .png gives PNG\n"
    "files, .jpg or .jpeg JPEG files (in any letter case), any other ending 24-bit BMP files.\n"
    "SAVE_TO - writes the one picture of --buffer or --frames 1 to standard output.\n"
    "\n"
    "  --buffer       save only the last frame, to the file SAVE_TO; with --every, each\n"
    "                 picture taken replaces SAVE_TO, which is never seen half-written\n"
    "  --every S      take one picture every S seconds of the stream's own time (decimals\n"
    "                 allowed): the first whole picture, then the first at or after each\n"
    "                 further S seconds\n"
    "  --time-names   SAVE_TO is a strftime(3) pattern of the local time at which each\n"
    "                 picture is taken, as in cam-%Y%m%d-%H%M%S.bmp\n"
    "  --retry        open a network stream again when it breaks or ends, after 1, 2, 4, ...\n"
    "                 seconds (60 at most), until stopped; numbering goes on; a local\n"
    "                 file is never retried\n"
    "  --frames N     stop after N pictures taken\n"
    "  --seconds S    stop after S seconds\n"
    "  --format F     write F files (bmp, png or jpeg) whatever SAVE_TO ends with\n"
    "  --quality Q    JPEG quality from 1 to 100 (default 90); from 95 the colours keep full\n"
    "                 resolution\n"
    "  --size WxH     scale every picture to W x H pixels; -1 for W or H keeps the aspect\n"
    "                 ratio\n"
    "  --quiet, -q    write nothing on success; on failure only the outcome and its\n"
    "                 reason\n"
    "  --events FILE  write one JSON object a line to FILE (- for standard output) for\n"
    "                 each picture, break, wait and reconnect, and the outcome\n"
    "  --keep N       keep only the newest N picture files this capture wrote, removing\n"
    "                 the oldest as each new one is in place\n"
    "  --verbose      trace the capture on standard error: its runs, connects and\n"
    "                 reconnects, how it decodes and how each run ended, and libavformat's\n"
    "                 own log (as TARNWICK_TRACE=1 does)\n"
    "  --help, -h     show this help and end\n"
    "  --version      show the version and end\n"
    "\n"
    "Ctrl+C stops the capture as the limits do; a second Ctrl+C ends the program at once.\n"
    "Exit status: 0 when the pictures were saved (with --retry: when at least one was), 1 when\n"
    "the capture failed, 2 for wrong usage.\n";

namespace {

// A schedule past this is better served by a timer; it also keeps the interval countable in the
// media graph's time units.
constexpr double kLongestEvery = 365.0 * 24 * 3600;
// A time limit past a year is no limit a capture needs, and one within it stays countable on the
// clock the limit is kept on.
constexpr double kLongestSeconds = 365.0 * 24 * 3600;

// The largest picture side the decoder delivers.
constexpr long kMaxSide = 16384;

// Lets only digits through to strtol, which would also take leading blanks and a sign. "007" gives
// 7; "0", "+5" and "2147483648" are refused, and *value then keeps what it had.
bool ReadCount(const std::string& text, long* value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, 2147483648 converts without an error, and only the last comparison
    // refuses it.
    if (errno != 0 || *end != '\0' || number <= 0 || number > 0x7FFFFFFF)
        return false;
    *value = number;
    return true;
}

// Digits and points only, which shuts out the signs, exponents, "inf" and "nan" that strtod would
// read. "0.5" and ".5" pass; "1e3" does not.
bool ReadSeconds(const std::string& text, double* value)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    // "1.2.3" stops strtod at the second point and a lone "." converts nothing, so *end is not the
    // terminator in either case. A number too large for a double becomes infinity and fails
    // isfinite.
    if (*end != '\0' || !std::isfinite(number) || number <= 0)
        return false;
    *value = number;
    return true;
}

// The match is exact: "PNG" and "jpg" are refused, although both are accepted as endings of
// SAVE_TO.
bool ReadFormat(const std::string& text, FrameFileFormat* format)
{
    if (text == "bmp")
        *format = FrameFileFormat::Bmp;
    else if (text == "png")
        *format = FrameFileFormat::Png;
    else if (text == "jpeg")
        *format = FrameFileFormat::Jpeg;
    else
        return false;
    return true;
}

// One side of --size: a number of pixels from 1 to kMaxSide, or -1.
bool ReadSide(const std::string& text, long* side)
{
    // Has to come before ReadCount, which refuses a minus sign.
    if (text == "-1") {
        *side = -1;
        return true;
    }
    // ReadCount stores the number before it is compared with kMaxSide, so *side may hold a refused
    // value when this returns false.
    return ReadCount(text, side) && *side <= kMaxSide;
}

// Splits at the first small x: "640x-1" gives width 640 and height -1. A second x ends up in the
// height's text, and a missing side is an empty text; ReadCount refuses both.
bool ReadSize(const std::string& text, long* width, long* height)
{
    size_t x = text.find('x');
    if (x == std::string::npos || !ReadSide(text.substr(0, x), width) ||
        !ReadSide(text.substr(x + 1), height))
        return false;
    // With -1 on both sides there is no given side to work the other out from, so the pair becomes
    // 0 x 0, the stream's own size, as if --size were absent.
    if (*width == -1 && *height == -1)
        *width = *height = 0;
    return true;
}

bool HoldsControlCharacter(const std::string& text)
{
    // The bytes of ASCII's control characters, whatever the locale: a UTF-8 name is a name.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace

CaptureRequest ParseCaptureOptions(int argc, const char* const* argv, CaptureOptions* options,
                                   std::string* problem)
{
    *options = CaptureOptions{};
    problem->clear();
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        if (size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        const bool takesValue = name == "--frames" || name == "--seconds" || name == "--every" ||
                                name == "--format" || name == "--quality" || name == "--size" ||
                                name == "--events" || name == "--keep";
        if (!takesValue && hasValue) {
            *problem = name + " takes no value";
            return CaptureRequest::WrongUsage;
        }
        if (takesValue && !hasValue) {
            if (i + 1 == argc) {
                *problem = name + " needs a value";
                return CaptureRequest::WrongUsage;
            }
            value = argv[++i];
        }
        if (name == "--help" || name == "-h") {
            return CaptureRequest::Help;
        } else if (name == "--version") {
            return CaptureRequest::Version;
        } else if (name == "--buffer") {
            options->buffer = true;
        } else if (name == "--quiet" || name == "-q") {
            options->quiet = true;
        } else if (name == "--verbose") {
            options->verbose = true;
        } else if (name == "--time-names") {
            options->timeNames = true;
        } else if (name == "--retry") {
            options->retry = true;
        } else if (name == "--every") {
            if (!ReadSeconds(value, &options->every) || options->every > kLongestEvery) {
                *problem = "--every takes a number of seconds above 0, at most a year, not \"" +
                           value + "\"";
                return CaptureRequest::WrongUsage;
            }
        } else if (name == "--frames") {
            if (!ReadCount(value, &options->frames)) {
                *problem = "--frames takes a whole number of frames from 1, not \"" + value + "\"";
                return CaptureRequest::WrongUsage;
            }
        } else if (name == "--seconds") {
            if (!ReadSeconds(value, &options->seconds) || options->seconds > kLongestSeconds) {
                *problem = "--seconds takes a number of seconds above 0, at most a year, not \"" +
                           value + "\"";
                return CaptureRequest::WrongUsage;
            }
        } else if (name == "--format") {
            if (!ReadFormat(value, &options->encoding.format)) {
                *problem = "--format takes bmp, png or jpeg, not \"" + value + "\"";
                return CaptureRequest::WrongUsage;
            }
            options->encoding.byName = false;
        } else if (name == "--quality") {
            long quality = 0;
            if (!ReadCount(value, &quality) || quality > 100) {
                *problem = "--quality takes a whole number from 1 to 100, not \"" + value + "\"";
                return CaptureRequest::WrongUsage;
            }
            options->encoding.quality = static_cast<int>(quality);
            options->qualityGiven = true;
        } else if (name == "--events") {
            if (value.empty()) {
                *problem = "--events takes a file's name, or - for standard output";
                return CaptureRequest::WrongUsage;
            }
            options->events = value;
        } else if (name == "--keep") {
            if (!ReadCount(value, &options->keep)) {
                *problem = "--keep takes a whole number of files from 1, not \"" + value + "\"";
                return CaptureRequest::WrongUsage;
            }
        } else if (name == "--size") {
            if (!ReadSize(value, &options->width, &options->height)) {
                *problem =
                    "--size takes WIDTHxHEIGHT, each from 1 to 16384 or -1, not \"" + value + "\"";
                return CaptureRequest::WrongUsage;
            }
            // A side kept for the aspect is known only once the stream is open.
            if (options->width > 0 && options->height > 0 &&
                !RunRequest::SizeFits(options->width, options->height)) {
                *problem = "--size " + value + " gives pictures of " +
                           std::to_string(options->width) + " x " +
                           std::to_string(options->height) +
                           " pixels, more than a capture can hold in memory";
                return CaptureRequest::WrongUsage;
            }
        } else {
            *problem = "unknown option " + name;
            return CaptureRequest::WrongUsage;
        }
    }
    if (operands.size() != 2) {
        *problem = operands.size() < 2 ? "URL and SAVE_TO are both needed"
                                       : "only URL and SAVE_TO are taken";
        return CaptureRequest::WrongUsage;
    }
    options->url = operands[0];
    options->saveTo = operands[1];
    if (options->timeNames && options->buffer) {
        *problem = "--time-names gives each picture a name of its own; --buffer keeps one file";
        return CaptureRequest::WrongUsage;
    }
    if (options->timeNames && options->saveTo.empty()) {
        *problem = "--time-names needs a pattern in SAVE_TO";
        return CaptureRequest::WrongUsage;
    }
    // A name is written on the outcome's line, and every file tool reads names one to a line.
    if (HoldsControlCharacter(options->saveTo) ||
        (options->timeNames &&
         HoldsControlCharacter(FormatTimeName(options->saveTo, std::time(nullptr)).value_or("")))) {
        *problem = "SAVE_TO gives a name with a control character (a line end, a tab, or %n or "
                   "%t with --time-names), which no picture's name may hold";
        return CaptureRequest::WrongUsage;
    }
    if (options->timeNames && !HasTimeField(options->saveTo)) {
        *problem = "--time-names needs a time in SAVE_TO (such as %Y%m%d-%H%M%S); \"" +
                   options->saveTo + "\" gives every picture the same name";
        return CaptureRequest::WrongUsage;
    }
    if (options->ToStandardOutput() && !options->buffer && options->frames != 1) {
        *problem = "SAVE_TO - (standard output) takes one picture: --buffer or --frames 1";
        return CaptureRequest::WrongUsage;
    }
    if (options->ToStandardOutput() && options->events == "-") {
        *problem = "SAVE_TO - and --events - cannot both have standard output";
        return CaptureRequest::WrongUsage;
    }
    if (options->keep > 0 && (options->buffer || options->ToStandardOutput())) {
        *problem = "--keep bounds the files of every picture; --buffer and SAVE_TO - keep one";
        return CaptureRequest::WrongUsage;
    }
    return CaptureRequest::Capture;
}

std::string QualityWarning(const CaptureOptions& options)
{
    if (!options.qualityGiven)
        return std::string();
    const FrameFileFormat format = options.encoding.For(options.saveTo);
    if (format == FrameFileFormat::Jpeg)
        return std::string();
    return std::string("--quality is for JPEG files only; these pictures are ") +
           (format == FrameFileFormat::Png ? "PNG" : "BMP") + " files, written without it";
}

bool IsNetworkAddress(const std::string& url)
{
    // The media platform reads the scheme up to the first colon too.
    const size_t colon = url.find(':');
    // Without a colon there is no scheme, and the text is taken as a plain path.
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "mms" || scheme == "mmsh" || scheme == "mmst";
}

LONG FrameLimitForRun(const CaptureOptions& options, LONG picturesTaken)
{
    if (options.frames <= 0)
        return 0;
    return options.frames > picturesTaken ? static_cast<LONG>(options.frames - picturesTaken) : 1;
}
