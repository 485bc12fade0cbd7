// Icon files: images come out upright, with their palette colours and their mask's
// transparency; anything else is refused.

#include "platform/mfc/IconFile.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

void Put32(std::vector<BYTE>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void Put16(std::vector<BYTE>& out, uint16_t v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

// A 2 x 2 icon at 4 bits per pixel. Top row: red, transparent; bottom row: green, blue.
std::vector<BYTE> TinyIcon()
{
    std::vector<BYTE> image;
    Put32(image, 40);
    Put32(image, 2);
    Put32(image, 4);
    Put16(image, 1);
    Put16(image, 4);
    for (int i = 0; i < 6; ++i)
        Put32(image, 0);
    const BYTE palette[4][4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            image.push_back(i < 4 ? palette[i][b] : 0);
    // Colour rows bottom-up, two pixels to a byte, high nibble first, each row 4 bytes.
    const BYTE colours[] = {0x23, 0, 0, 0, 0x10, 0, 0, 0};
    image.insert(image.end(), std::begin(colours), std::end(colours));
    // Mask rows bottom-up: only the top row's second pixel is transparent.
    const BYTE mask[] = {0x00, 0, 0, 0, 0x40, 0, 0, 0};
    image.insert(image.end(), std::begin(mask), std::end(mask));

    std::vector<BYTE> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, 1);
    const BYTE entry[] = {2, 2, 16, 0};
    file.insert(file.end(), std::begin(entry), std::end(entry));
    Put16(file, 1);
    Put16(file, 4);
    Put32(file, static_cast<uint32_t>(image.size()));
    Put32(file, 22);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

TEST(IconFileTest, DecodesPixelsUprightWithColoursAndTransparency)
{
    std::vector<BYTE> file = TinyIcon();
    std::vector<QImage> images = AfxDecodeIconFile(file.data(), file.size());
    ASSERT_EQ(images.size(), 1u);
    const QImage& image = images[0];
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 255));
}

TEST(IconFileTest, RefusesWhatIsNoWholeIconFile)
{
    std::vector<BYTE> good = TinyIcon();
    std::vector<BYTE> truncated(good.begin(), good.end() - 1);
    std::vector<BYTE> cursor = good;
    cursor[2] = 2;
    std::vector<BYTE> noImages = good;
    noImages[4] = 0;
    std::vector<BYTE> offsetPastEnd = good;
    offsetPastEnd[18] = 0xFF;
    std::vector<BYTE> compressed = good;
    compressed[22 + 16] = 1;
    for (const std::vector<BYTE>* bad :
         {&truncated, &cursor, &noImages, &offsetPastEnd, &compressed})
        EXPECT_TRUE(AfxDecodeIconFile(bad->data(), bad->size()).empty());
    EXPECT_TRUE(AfxDecodeIconFile(nullptr, 10).empty());
}

// The program's own icon: 32 x 32 and 16 x 16, see-through corners, an opaque picture.
TEST(IconFileTest, TheProgramIconHoldsBothSizesWithMasks)
{
    const std::string bytes = ReadWholeFile(TARNWICK_ICON);
    const std::vector<BYTE> file(bytes.begin(), bytes.end());
    ASSERT_GT(file.size(), 6u);
    EXPECT_EQ(file[4], 2);
    std::vector<QImage> images = AfxDecodeIconFile(file.data(), file.size());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].size(), QSize(32, 32));
    EXPECT_EQ(images[1].size(), QSize(16, 16));
    for (const QImage& image : images) {
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() * 3 / 5)), 255);
    }
}

} // namespace
