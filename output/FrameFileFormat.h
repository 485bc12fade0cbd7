// FrameFileFormat: which kind of picture file a frame file is. The dialog writes 24-bit bitmaps
// whatever the name; the capture command lets the name's ending (.png, .jpg, .jpeg in any letter
// case) or its own choice say PNG or JPEG, with a JPEG quality.
#pragma once

#include <string>

// The JPEG quality that a capture uses unless asked otherwise.
constexpr int kDefaultJpegQuality = 90;

enum class FrameFileFormat {
    Bmp,
    Png,
    Jpeg,
};

struct FrameFileEncoding {
    // Whether the name's ending chooses the format; when not, every file is `format`.
    bool byName = false;
    FrameFileFormat format = FrameFileFormat::Bmp;
    // JPEG quality, 1-100.
    int quality = kDefaultJpegQuality;

    // The format of the files named by name (a frame file's name or a whole name pattern): by
    // its ending when byName holds (any other ending gives Bmp), else format.
    FrameFileFormat For(const std::string& name) const;
};
