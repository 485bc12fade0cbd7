#include "platform/wic/PictureEncoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <memory>
#include <new>

namespace {

constexpr LONG kMaxDimension = 65535;
// zlib's fastest level with the Up filter: measured on decoded video pictures, within 1 % of the
// size of zlib's default level without filters at less than half its time; no filter at all
// gave files about 16 % larger, the adaptive filter choice took three times as long.
constexpr int kPngCompressionLevel = 1;
constexpr int kPngFilters = PNG_FILTER_UP;

size_t RowStride(LONG width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

// The libpng session of one call. libpng reports its errors by a long jump back to Encode; nothing
// that needs a destructor lives between the jump's two ends.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<BYTE>* file = nullptr;
    bool outOfMemory = false;

    ~PngWriter() { png_destroy_write_struct(&png, &info); }

    static void Append(png_structp png, png_bytep data, png_size_t length)
    {
        auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
        try {
            writer->file->insert(writer->file->end(), data, data + length);
            return;
        } catch (const std::bad_alloc&) {
            writer->outOfMemory = true;
        }
        png_error(png, "out of memory");
    }
    static void Flush(png_structp) {}
    // The message goes nowhere; the result says what failed.
    static void Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void Warning(png_structp, png_const_charp) {}

    // Whether the whole file was written; rows are the picture's rows, top first.
    bool Encode(png_bytep const* rows, LONG width, LONG height)
    {
        if (setjmp(png_jmpbuf(png)) != 0)
            return false;
        png_set_write_fn(png, this, &PngWriter::Append, &PngWriter::Flush);
        png_set_compression_level(png, kPngCompressionLevel);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilters);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        png_set_bgr(png);
        png_write_image(png, const_cast<png_bytepp>(rows));
        png_write_end(png, info);
        return true;
    }
};

HRESULT EncodePng(const BYTE* pixels, LONG width, LONG height, std::vector<BYTE>* file)
{
    const size_t stride = RowStride(width);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (LONG row = 0; row < height; ++row)
        rows[static_cast<size_t>(row)] =
            const_cast<png_bytep>(pixels + stride * static_cast<size_t>(height - 1 - row));
    // A frame of video usually packs to a third of its raw size or less.
    file->reserve(stride * static_cast<size_t>(height) / 3);

    PngWriter writer;
    writer.file = file;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, &PngWriter::Error,
                                         &PngWriter::Warning);
    if (writer.png == nullptr)
        return E_OUTOFMEMORY;
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr)
        return E_OUTOFMEMORY;
    if (!writer.Encode(rows.data(), width, height))
        return writer.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
    return S_OK;
}

struct TurboJpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

struct TurboJpegBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

HRESULT EncodeJpeg(int quality, const BYTE* pixels, LONG width, LONG height,
                   std::vector<BYTE>* file)
{
    std::unique_ptr<void, TurboJpegFree> compressor(tjInitCompress());
    if (!compressor)
        return E_OUTOFMEMORY;
    const int subsampling = quality >= kJpegFullColourQuality ? TJSAMP_444 : TJSAMP_420;
    // The library's own buffer: it is sized for the worst case, and only what is written of it
    // is ever touched.
    unsigned char* out = nullptr;
    unsigned long length = 0;
    const int failed =
        tjCompress2(compressor.get(), pixels, width, static_cast<int>(RowStride(width)), height,
                    TJPF_BGR, &out, &length, subsampling, quality, TJFLAG_BOTTOMUP);
    std::unique_ptr<unsigned char, TurboJpegBufferFree> buffer(out);
    if (failed != 0 || !buffer)
        return E_FAIL;
    file->assign(out, out + length);
    return S_OK;
}

} // namespace

HRESULT EncodePicture(PictureContainer container, int quality, const BYTE* pixels, DWORD pixelBytes,
                      LONG width, LONG height, std::vector<BYTE>* file)
{
    if (pixels == nullptr || file == nullptr)
        return E_POINTER;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        RowStride(width) * static_cast<size_t>(height) > pixelBytes)
        return E_INVALIDARG;
    file->clear();
    try {
        if (container == PictureContainer::Png)
            return EncodePng(pixels, width, height, file);
        if (quality < kJpegLowestQuality || quality > kJpegHighestQuality)
            return E_INVALIDARG;
        return EncodeJpeg(quality, pixels, width, height, file);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
