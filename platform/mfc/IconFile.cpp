/*
 * Turns the bytes of an icon file into Qt images. AfxDecodeIconFile checks the file header and the
 * directory, then passes each entry's offset and length to DecodeImage, which checks the image's
 * whole extent before it reads a pixel. Both read through ByteReader, whose reads do no checking
 * of their own, so a successful Has must cover a range first. A failure at either level gives an
 * empty result, not a partial one.
 */
#include "platform/mfc/IconFile.h"

#include <cstring>

namespace {

// Borrows the bytes, which must outlive the reader.
class ByteReader {
public:
    ByteReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool Has(size_t offset, size_t count) const
    {
        // Compares by subtraction, because offset + count could wrap around and pass.
        return offset <= m_size && count <= m_size - offset;
    }
    DWORD U32(size_t offset) const
    {
        DWORD v;
        // Copied because fields may sit at unaligned offsets; the value takes the machine's own
        // byte order.
        std::memcpy(&v, m_data + offset, 4);
        return v;
    }
    WORD U16(size_t offset) const
    {
        WORD v;
        std::memcpy(&v, m_data + offset, 2);
        return v;
    }
    BYTE U8(size_t offset) const { return m_data[offset]; }

private:
    const BYTE* m_data;
    size_t m_size;
};

constexpr size_t kDirSize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;

// Bytes in one row, padded to a multiple of four: 20 pixels of 4 bits are 80 bits, so three 32-bit
// units, 12 bytes.
size_t RowBytes(int width, int bits) { return static_cast<size_t>((width * bits + 31) / 32) * 4; }

// One image at offset: info header, colour table, colour bits, mask bits. A null image when the
// bytes do not hold such an image.
QImage DecodeImage(const ByteReader& in, size_t offset, size_t length)
{
    if (!in.Has(offset, kInfoHeaderSize) || length < kInfoHeaderSize)
        return {};
    if (in.U32(offset) != kInfoHeaderSize)
        return {};
    auto width = static_cast<int32_t>(in.U32(offset + 4));
    auto doubledHeight = static_cast<int32_t>(in.U32(offset + 8));
    WORD bits = in.U16(offset + 14);
    DWORD colorsUsed = in.U32(offset + 32);
    // The stored height counts colour rows and mask rows together, so a 32-pixel icon says 64 and
    // an odd value is refused.
    if (width <= 0 || width > 256 || doubledHeight <= 0 || doubledHeight > 512 ||
        doubledHeight % 2 != 0 || in.U32(offset + 16) != 0)
        return {};
    if (bits != 1 && bits != 4 && bits != 8)
        return {};
    int height = doubledHeight / 2;
    // Zero means a full table, 16 colours for 4 bits.
    size_t colors = colorsUsed ? colorsUsed : (size_t{1} << bits);
    if (colors > (size_t{1} << bits))
        return {};

    // The parts follow one another without gaps. For 32 by 32 at 4 bits: 40 header + 64 colours +
    // 512 colour bits + 128 mask bits = 744 bytes.
    size_t palette = offset + kInfoHeaderSize;
    size_t colorBits = palette + colors * 4;
    size_t colorRow = RowBytes(width, bits);
    size_t maskBits = colorBits + colorRow * static_cast<size_t>(height);
    size_t maskRow = RowBytes(width, 1);
    size_t end = maskBits + maskRow * static_cast<size_t>(height);
    // The image must fit both the file and the length its directory entry gives.
    if (!in.Has(offset, end - offset) || end - offset > length)
        return {};

    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        size_t row = static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            size_t bitIndex = static_cast<size_t>(x) * bits;
            BYTE packed = in.U8(colorBits + row * colorRow + bitIndex / 8);
            // The leftmost pixel is in the high bits. At 4 bits, x = 3 gives bitIndex 12: byte 1,
            // shift 0, the low half.
            unsigned index = (packed >> (8 - bits - bitIndex % 8)) & ((1u << bits) - 1);
            BYTE mask = in.U8(maskBits + row * maskRow + static_cast<size_t>(x) / 8);
            bool transparent = (mask >> (7 - x % 8)) & 1;
            QRgb pixel = 0;
            // An index beyond a short colour table leaves the pixel fully transparent instead of
            // reading past the table.
            if (!transparent && index < colors) {
                size_t entry = palette + index * 4;
                // Table entries are stored blue, green, red; qRgb makes the pixel opaque.
                pixel = qRgb(in.U8(entry + 2), in.U8(entry + 1), in.U8(entry));
            }
            image.setPixel(x, y, pixel);
        }
    }
    return image;
}

} // namespace

std::vector<QImage> AfxDecodeIconFile(const BYTE* data, size_t size)
{
    if (data == nullptr)
        return {};
    ByteReader in(data, size);
    if (!in.Has(0, kDirSize) || in.U16(0) != 0 || in.U16(2) != 1)
        return {};
    WORD count = in.U16(4);
    if (count == 0 || !in.Has(kDirSize, kEntrySize * count))
        return {};

    std::vector<QImage> images;
    for (WORD i = 0; i < count; ++i) {
        size_t entry = kDirSize + kEntrySize * i;
        QImage image = DecodeImage(in, in.U32(entry + 12), in.U32(entry + 8));
        // One undecodable image rejects the whole file.
        if (image.isNull())
            return {};
        images.push_back(image);
    }
    return images;
}
