#include "tests/support/ReferenceDecode.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"

#include <cmath>
#include <fstream>
#include <iterator>

bool DecodeWithFfmpeg(const std::string& path, int width, int height,
                      std::vector<std::vector<BYTE>>* frames, std::string* error)
{
    const std::string raw = path + ".bgr";
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    if (!RunFfmpeg({"-threads", "1", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                    "scale=" + size + ":flags=bicubic,format=bgr24,vflip", "-f", "rawvideo", raw},
                   error))
        return false;
    const std::string bytes = ReadWholeFile(raw);
    const size_t packedRow = static_cast<size_t>(width) * 3;
    const size_t paddedRow = (packedRow + 3) & ~size_t{3};
    const size_t packedFrame = packedRow * static_cast<size_t>(height);
    if (packedFrame == 0 || bytes.size() % packedFrame != 0) {
        *error = "decoded size " + std::to_string(bytes.size()) + " is no whole number of frames";
        return false;
    }
    frames->clear();
    for (size_t offset = 0; offset < bytes.size(); offset += packedFrame) {
        std::vector<BYTE> frame(paddedRow * static_cast<size_t>(height), 0);
        for (int row = 0; row < height; ++row) {
            const char* from = bytes.data() + offset + packedRow * static_cast<size_t>(row);
            std::copy(from, from + packedRow,
                      frame.begin() +
                          static_cast<std::ptrdiff_t>(paddedRow * static_cast<size_t>(row)));
        }
        frames->push_back(std::move(frame));
    }
    return true;
}

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int width, int height)
{
    const size_t paddedRow = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    double squares = 0;
    for (int row = 0; row < height; ++row) {
        for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) {
            double d = double(a[paddedRow * static_cast<size_t>(row) + i]) -
                       double(b[paddedRow * static_cast<size_t>(row) + i]);
            squares += d * d;
        }
    }
    // The mean is taken over colour bytes, three per pixel. If each byte differs by 1, mse is 1
    // and the result about 48.13 dB; an mse of 0 would divide by zero, hence the fixed 99.
    double mse = squares / (double(width) * height * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
