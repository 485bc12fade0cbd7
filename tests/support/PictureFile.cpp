/*
 * Splits a BMP file at fixed offsets: 14 bytes of file header, 40 of info header, and pixels from
 * byte 54 on. Problems are reported as gtest failures, and the caller gets a Picture either way.
 */
#include "tests/support/PictureFile.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstring>

Picture ReadPicture(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    Picture picture;
    if (bytes.size() < 54) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
        return picture;
    }
    std::memcpy(&picture.fileHeader, bytes.data(), 14);
    std::memcpy(&picture.infoHeader, bytes.data() + 14, 40);
    picture.pixels.assign(bytes.begin() + 54, bytes.end());
    // The packed header's field is copied out: a check takes its arguments by reference.
    const DWORD declaredSize = picture.fileHeader.bfSize;
    EXPECT_EQ(declaredSize, bytes.size()) << path;
    return picture;
}

size_t PictureBytes(int width, int height)
{
    // Adding 3 and clearing the two low bits rounds a row up to a multiple of 4: width 5 gives 15
    // bytes, then 16, so 32 for height 2.
    return ((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(height);
}
