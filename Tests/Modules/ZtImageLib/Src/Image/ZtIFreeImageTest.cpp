// The FreeImage bridge on real files made here byte by byte (PNG with stored
// deflate blocks, BMP, uncompressed TIFF, PCX, TGA, XBM, JPEG 2000) or by
// ImageMagick (JPEG and the rest): each FreeImage pixel type comes out in its
// image format, with its values, top row first, and damaged or hostile files
// are refused before FreeImage decodes them.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIDdsLayout.h"
#include "Image/ZtIFreeImageScreening.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "ImageTestSupport.h"
#include "Support/ScratchDirectory.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void PutBig32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(v >> shift));
}

void PutLittle(Bytes& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void SetLittle32(Bytes& out, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = (uint8_t)(v >> (8 * i));
}

void PutChunk(Bytes& png, const char* type, const Bytes& body)
{
    PutBig32(png, (uint32_t)body.size());
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PutBig32(png, Crc32(typed.data(), typed.size()));
}

// A PNG around the given zlib stream of filtered rows.
Bytes MakePngFromStream(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                        const Bytes& zlib, const Bytes& palette = {}, const Bytes& transparency = {})
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBig32(header, width);
    PutBig32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    if (!palette.empty())
        PutChunk(png, "PLTE", palette);
    if (!transparency.empty())
        PutChunk(png, "tRNS", transparency);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

// A PNG whose rows (packed, without filter bytes) are stored in uncompressed deflate blocks.
Bytes MakePng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, const Bytes& rows,
              const Bytes& palette = {}, const Bytes& transparency = {})
{
    const size_t rowBytes = rows.size() / height;
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y)
    {
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    }
    Bytes zlib = {0x78, 0x01};
    for (size_t at = 0;; at += 65535)
    {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        zlib.push_back(last ? 1 : 0);
        PutLittle(zlib, n, 2);
        PutLittle(zlib, ~n & 0xFFFF, 2);
        zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + n);
        if (last)
            break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(zlib, b << 16 | a);
    return MakePngFromStream(width, height, bitDepth, colourType, zlib, palette, transparency);
}

// A zlib stream of n zero bytes in one fixed-Huffman block: a literal 0, then
// copies of 258 bytes at distance 1, then literal zeros for the rest. Small for
// any n, so that huge images cost the file nothing.
Bytes ZeroStream(uint64_t n)
{
    Bytes out = {0x78, 0x01};
    uint64_t bitBuffer = 0;
    int bitCount = 0;
    const auto putBits = [&](uint32_t value, int count) { // least significant bit first
        bitBuffer |= (uint64_t)value << bitCount;
        for (bitCount += count; bitCount >= 8; bitCount -= 8, bitBuffer >>= 8)
            out.push_back((uint8_t)bitBuffer);
    };
    const auto putCode = [&](uint32_t code, int count) { // Huffman codes: most significant bit first
        for (int i = count - 1; i >= 0; --i)
            putBits(code >> i & 1, 1);
    };
    putBits(1, 1);    // final block
    putBits(1, 2);    // fixed Huffman codes
    putCode(0x30, 8); // literal 0
    uint64_t left = n - 1;
    for (; left >= 258; left -= 258)
    {
        putCode(0xC5, 8); // length 258
        putCode(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        putCode(0x30, 8);
    putCode(0, 7); // end of block
    putBits(0, 7); // to the byte boundary
    PutBig32(out, (uint32_t)(n % 65521) << 16 | 1);
    return out;
}

// A BMP with a 40-byte info header; rows are given top row first and stored
// bottom-up, padded to 4 bytes. masks (for compression 3) follow the header.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
              const Bytes& topDownRows, const Bytes& palette = {}, const std::vector<uint32_t>& masks = {})
{
    const size_t rowBytes = topDownRows.size() / height;
    const size_t stride = (rowBytes + 3) & ~size_t(3);
    const uint32_t offset = 14 + 40 + 4 * (uint32_t)masks.size() + (uint32_t)palette.size();
    Bytes bmp = {'B', 'M'};
    PutLittle(bmp, offset + stride * height, 4);
    PutLittle(bmp, 0, 4);
    PutLittle(bmp, offset, 4);
    PutLittle(bmp, 40, 4);
    PutLittle(bmp, (uint32_t)width, 4);
    PutLittle(bmp, (uint32_t)height, 4);
    PutLittle(bmp, 1, 2);
    PutLittle(bmp, bitCount, 2);
    PutLittle(bmp, compression, 4);
    PutLittle(bmp, stride * height, 4);
    PutLittle(bmp, 2835, 4);
    PutLittle(bmp, 2835, 4);
    PutLittle(bmp, palette.size() / 4, 4);
    PutLittle(bmp, 0, 4);
    for (uint32_t mask : masks)
        PutLittle(bmp, mask, 4);
    bmp.insert(bmp.end(), palette.begin(), palette.end());
    for (int32_t y = height - 1; y >= 0; --y)
    {
        bmp.insert(bmp.end(), topDownRows.begin() + y * rowBytes, topDownRows.begin() + (y + 1) * rowBytes);
        bmp.insert(bmp.end(), stride - rowBytes, 0);
    }
    return bmp;
}

// The file header and 40-byte info header of a BMP whose colours palette
// entries follow; the file size is left 0.
Bytes MakeBmpHeader(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t compression,
                    uint32_t colours)
{
    Bytes bmp = {'B', 'M'};
    for (uint32_t field : {0u, 0u, 14 + 40 + 4 * colours, 40u, width, height})
        PutLittle(bmp, field, 4);
    PutLittle(bmp, 1, 2);
    PutLittle(bmp, bitCount, 2);
    for (uint32_t field : {compression, 0u, 0u, 0u, colours, 0u})
        PutLittle(bmp, field, 4);
    return bmp;
}

// An uncompressed little-endian TIFF with one strip: samples of bitsPerSample
// bits and the given sample format (1 unsigned, 2 signed, 3 float). The
// directory comes first and the strip last, as many writers lay it out, so
// that a file cut short loses pixels.
Bytes MakeTiff(uint32_t width, uint32_t height, uint16_t samplesPerPixel, uint16_t bitsPerSample,
               uint16_t sampleFormat, const Bytes& pixels)
{
    struct Entry
    {
        uint16_t tag;
        uint16_t type; // 3 SHORT, 4 LONG
        uint32_t count;
        uint32_t value;
    };
    const bool rgb = samplesPerPixel >= 3;
    const uint16_t entryCount = samplesPerPixel == 4 ? 12 : 11;
    const uint32_t ifdOffset = 8;
    // SHORT arrays of more than two values live after the IFD, the strip after them.
    const uint32_t arrayOffset = ifdOffset + 2 + 12 * entryCount + 4;
    const bool arraysOutside = samplesPerPixel > 2;
    const uint32_t stripOffset = arrayOffset + (arraysOutside ? 4 * samplesPerPixel : 0);
    // One or two SHORT values lie in the entry itself, the first in the low half.
    const auto inlineShorts = [&](uint32_t v) { return samplesPerPixel == 2 ? v | v << 16 : v; };
    const uint32_t bitsValue = arraysOutside ? arrayOffset : inlineShorts(bitsPerSample);
    const uint32_t formatValue =
        arraysOutside ? arrayOffset + 2 * samplesPerPixel : inlineShorts(sampleFormat);
    std::vector<Entry> entries = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, samplesPerPixel, bitsValue},
        {259, 3, 1, 1},
        {262, 3, 1, rgb ? 2u : 1u},
        {273, 4, 1, stripOffset},
        {277, 3, 1, samplesPerPixel},
        {278, 4, 1, height},
        {279, 4, 1, (uint32_t)pixels.size()},
        {284, 3, 1, 1},
        {339, 3, samplesPerPixel, formatValue},
    };
    if (samplesPerPixel == 4)
        entries.insert(entries.end() - 1, {338, 3, 1, 2});
    Bytes tiff = {'I', 'I', 42, 0};
    PutLittle(tiff, ifdOffset, 4);
    PutLittle(tiff, entries.size(), 2);
    for (const Entry& e : entries)
    {
        PutLittle(tiff, e.tag, 2);
        PutLittle(tiff, e.type, 2);
        PutLittle(tiff, e.count, 4);
        PutLittle(tiff, e.value, 4);
    }
    PutLittle(tiff, 0, 4);
    if (arraysOutside)
    {
        for (uint16_t i = 0; i < samplesPerPixel; ++i)
            PutLittle(tiff, bitsPerSample, 2);
        for (uint16_t i = 0; i < samplesPerPixel; ++i)
            PutLittle(tiff, sampleFormat, 2);
    }
    tiff.insert(tiff.end(), pixels.begin(), pixels.end());
    return tiff;
}

template <typename T> void PutValues(Bytes& out, std::initializer_list<T> values)
{
    for (T v : values)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
}

class FreeImageBridgeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ztstd::CreateFileHeap();
        InitializeImageLibrary();
    }

    static uint32_t Load(CImage& image, const Bytes& file)
    {
        return image.LoadFromMemory(file.data(), (uint32_t)file.size());
    }

    // The bridge alone, for files a built-in reader would take first.
    static uint32_t LoadThroughFreeImage(CImage& image, const Bytes& file)
    {
        const uint32_t loaded = image.LoadFreeImage(file.data(), (uint32_t)file.size());
        image.UpdatePitch();
        return loaded;
    }

    static std::vector<float> Floats(const CImage& image, uint32_t x, uint32_t y)
    {
        std::vector<float> rgba(4);
        std::memcpy(rgba.data(), image.m_Pixels.GetData() + RowOffset(image.m_Pitch, y) + 16 * x, 16);
        return rgba;
    }
};

// Every loaded image has one level, is linear and passes the load-time check.
void ExpectLoadedShape(const CImage& image, int32_t format, uint32_t width, uint32_t height)
{
    EXPECT_EQ(image.m_Format, format);
    EXPECT_EQ(image.m_Width, width);
    EXPECT_EQ(image.m_Height, height);
    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    EXPECT_EQ(image.m_Linear, 1u);
    EXPECT_EQ(ValidateImage(image), 1u);
}

TEST_F(FreeImageBridgeTest, Rgb8PngComesOutTopRowFirst)
{
    const Bytes rows = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    CImage image;
    ASSERT_EQ(Load(image, MakePng(2, 2, 8, 2, rows)), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8, 2, 2);
    EXPECT_EQ(image.m_Pitch, 6u);
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(WordAt(image, 0, 1) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(WordAt(image, 1, 1) & 0xFFFFFF, 0x0A141Eu);
}

TEST_F(FreeImageBridgeTest, Rgba8PngKeepsAlpha)
{
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8};
    CImage image;
    ASSERT_EQ(Load(image, MakePng(1, 2, 8, 6, rows)), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 1, 2);
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFFFF, 0x01020304u);
    EXPECT_EQ(WordAt(image, 0, 1) & 0xFFFFFFFF, 0x05060708u);
}

// 16-bit PNGs: grey, RGB and RGBA become R16G16B16A16 with the file's values.
TEST_F(FreeImageBridgeTest, SixteenBitPngsKeepTheirValues)
{
    struct Case
    {
        uint8_t colourType;
        Bytes rows; // big-endian samples, two pixels in one row
        uint64_t first, second;
    };
    const Case cases[] = {
        {0, {0x12, 0x34, 0xFF, 0xFE}, 0x123412341234FFFF, 0xFFFEFFFEFFFEFFFF},
        {2, {0, 1, 0, 2, 0, 3, 0xAB, 0xCD, 0, 0, 0xFF, 0xFF}, 0x000100020003FFFF, 0xABCD0000FFFFFFFF},
        {6,
         {0, 1, 0, 2, 0, 3, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0x12, 0x34, 0, 9},
         0x0001000200038000,
         0xFFFF000012340009},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.colourType));
        CImage image;
        ASSERT_EQ(Load(image, MakePng(2, 1, 16, c.colourType, c.rows)), 1u);
        ExpectLoadedShape(image, ZTI_PF_R16G16B16A16, 2, 1);
        EXPECT_EQ(WordAt(image, 0, 0), c.first);
        EXPECT_EQ(WordAt(image, 1, 0), c.second);
    }
}
// FreeImage leaves the palette's fourth byte at 0: palette pixels are opaque,
// except where the file's transparency table gives them an alpha.
TEST_F(FreeImageBridgeTest, PalettePixelsAreOpaqueUnlessTheFileSaysOtherwise)
{
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    const Bytes rows = {0x01, 0x23}; // 4-bit indices: 0, 1 / 2, 3
    struct Case
    {
        const char* name;
        Bytes transparency;
        uint32_t alphas[4];
    };
    const Case cases[] = {
        {"no tRNS", {}, {255, 255, 255, 255}},
        {"tRNS shorter than the palette", {0, 128}, {0, 128, 255, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_EQ(Load(image, MakePng(2, 2, 4, 3, rows, palette, c.transparency)), 1u);
        ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 2, 2);
        const uint32_t colours[4] = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x09090900};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(WordAt(image, i % 2, i / 2) & 0xFFFFFFFF, colours[i] | c.alphas[i]) << i;
    }
}

TEST_F(FreeImageBridgeTest, EightBitGreyPngIsOpaqueGrey)
{
    CImage image;
    ASSERT_EQ(Load(image, MakePng(3, 1, 8, 0, {0, 127, 255})), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 3, 1);
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFFFF, 0x000000FFu);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFFFFFF, 0x7F7F7FFFu);
    EXPECT_EQ(WordAt(image, 2, 0) & 0xFFFFFFFF, 0xFFFFFFFFu);
}

// A 1-bit BMP (left to FreeImage): the leftmost pixel is the most significant bit,
// rows come out top first, and the pixels are opaque.
TEST_F(FreeImageBridgeTest, OneBitBmpTakesTheLeftPixelFromTheHighBit)
{
    const Bytes palette = {0x10, 0x20, 0x30, 0, 0xF0, 0xE0, 0xD0, 0};
    const Bytes rows = {0xA0, 0x00, 0x01, 0x80}; // 9 pixels a row: 101000000 / 000000011
    CImage image;
    ASSERT_EQ(Load(image, MakeBmp(9, 2, 1, 0, rows, palette)), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 9, 2);
    const uint32_t zero = 0x302010FF, one = 0xD0E0F0FF;
    const char* expected[2] = {"101000000", "000000011"};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(WordAt(image, x, y) & 0xFFFFFFFF, expected[y][x] == '1' ? one : zero) << x << "," << y;
}

// 16-bit BMPs are 5-6-5 or 5-5-5 colour: each channel is widened to 16 bits.
TEST_F(FreeImageBridgeTest, SixteenBitBmpIsDecodedByItsMasks)
{
    struct Case
    {
        const char* name;
        uint32_t compression;
        std::vector<uint32_t> masks;
        uint16_t pixels[3];
        uint64_t expected[3];
    };
    const Case cases[] = {
        {"565",
         3,
         {0xF800, 0x07E0, 0x001F},
         {0xF800, 0x07E0, 0x8410}, // red, green, (16, 32, 16) of (31, 63, 31)
         {0xFFFF00000000FFFF, 0x0000FFFF0000FFFF, 0x842182088421FFFF}},
        {"555",
         0,
         {},
         {0x7C00, 0x001F, 0x0421},
         {0xFFFF00000000FFFF, 0x00000000FFFFFFFF, 0x084208420842FFFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes rows;
        PutValues<uint16_t>(rows, {c.pixels[0], c.pixels[1], c.pixels[2]});
        CImage image;
        ASSERT_EQ(LoadThroughFreeImage(image, MakeBmp(3, 1, 16, c.compression, rows, {}, c.masks)), 1u);
        ExpectLoadedShape(image, ZTI_PF_R16G16B16A16, 3, 1);
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(WordAt(image, x, 0), c.expected[x]) << x;
    }
}
// The FreeImage pixel types of TIFF files: integers and floats become float
// images without clamping, 16-bit samples R16G16B16A16; two pixels each.
TEST_F(FreeImageBridgeTest, TiffSampleTypesMapToTheirFormats)
{
    struct Case
    {
        const char* name;
        uint16_t samples, bits, sampleFormat;
        Bytes pixels;
        int32_t format;
        std::vector<float> floats; // two pixels of R, G, B, A (float formats)
        uint64_t words[2];         // (R16G16B16A16)
    };
    const auto bytesOf = [](auto... values)
    {
        Bytes out;
        (PutValues<decltype(values)>(out, {values}), ...);
        return out;
    };
    const Case cases[] = {
        {"float",
         1,
         32,
         3,
         bytesOf(2.5f, -0.25f),
         ZTI_PF_R32G32B32A32F,
         {2.5f, 2.5f, 2.5f, 1, -0.25f, -0.25f, -0.25f, 1},
         {}},
        {"double",
         1,
         64,
         3,
         bytesOf(1e10, -3.0),
         ZTI_PF_R32G32B32A32F,
         {1e10f, 1e10f, 1e10f, 1, -3, -3, -3, 1},
         {}},
        {"int32",
         1,
         32,
         2,
         bytesOf(int32_t(-2147483647), int32_t(2147483647)),
         ZTI_PF_R32G32B32A32F,
         {-1, -1, -1, 1, 1, 1, 1, 1},
         {}},
        {"uint32",
         1,
         32,
         1,
         bytesOf(uint32_t(4294967295u), uint32_t(0)),
         ZTI_PF_R32G32B32A32F,
         {1, 1, 1, 1, 0, 0, 0, 1},
         {}},
        {"rgb float",
         3,
         32,
         3,
         bytesOf(1.f, 2.f, 3.f, -4.f, 5.f, 65536.f),
         ZTI_PF_R32G32B32A32F,
         {1, 2, 3, 1, -4, 5, 65536, 1},
         {}},
        {"rgba float",
         4,
         32,
         3,
         bytesOf(1.f, 2.f, 3.f, 0.5f, -4.f, 5.f, 6.f, 7.f),
         ZTI_PF_R32G32B32A32F,
         {1, 2, 3, 0.5f, -4, 5, 6, 7},
         {}},
        {"uint16",
         1,
         16,
         1,
         bytesOf(uint16_t(1), uint16_t(65534)),
         ZTI_PF_R16G16B16A16,
         {},
         {0x000100010001FFFF, 0xFFFEFFFEFFFEFFFF}},
        {"rgb16",
         3,
         16,
         1,
         bytesOf(uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(4), uint16_t(5), uint16_t(6)),
         ZTI_PF_R16G16B16A16,
         {},
         {0x000100020003FFFF, 0x000400050006FFFF}},
        {"rgba16",
         4,
         16,
         1,
         bytesOf(uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(4), uint16_t(5), uint16_t(6), uint16_t(7),
                 uint16_t(8)),
         ZTI_PF_R16G16B16A16,
         {},
         {0x0001000200030004, 0x0005000600070008}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_EQ(Load(image, MakeTiff(2, 1, c.samples, c.bits, c.sampleFormat, c.pixels)), 1u);
        ExpectLoadedShape(image, c.format, 2, 1);
        for (uint32_t x = 0; x < 2; ++x)
        {
            if (c.format == ZTI_PF_R32G32B32A32F)
                EXPECT_EQ(Floats(image, x, 0),
                          std::vector<float>(c.floats.begin() + 4 * x, c.floats.begin() + 4 * x + 4));
            else
                EXPECT_EQ(WordAt(image, x, 0), c.words[x]);
        }
    }
}

// Signed 16-bit samples have no image format: refused, with the image left empty.
TEST_F(FreeImageBridgeTest, SignedSixteenBitSamplesAreRefused)
{
    CImage image;
    EXPECT_EQ(Load(image, MakeTiff(2, 1, 1, 16, 2, {1, 0, 2, 0})), 0u);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
}

Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG made by ImageMagick: red above blue, within the codec's tolerance.
TEST_F(FreeImageBridgeTest, JpegComesOutAsRgbTopRowFirst)
{
    const zttest::CScratchDirectory scratch;
    const std::string path = scratch.PathOf("red_over_blue.jpg");
    const std::string command = "/usr/bin/convert -size 16x16 xc:red -fill blue -draw 'rectangle 0,8 15,15' "
                                "-quality 95 '" +
                                path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes file = ReadWholeFile(path);
    CImage image;
    ASSERT_EQ(Load(image, file), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8, 16, 16);
    const uint64_t top = WordAt(image, 4, 2), bottom = WordAt(image, 4, 13);
    EXPECT_GT(top >> 16 & 0xFF, 230u);
    EXPECT_LT(top & 0xFF, 30u);
    EXPECT_LT(bottom >> 16 & 0xFF, 30u);
    EXPECT_GT(bottom & 0xFF, 230u);
}

// Data that no plug-in recognises, and a recognised header whose pixels are
// missing, both fail without an image.
TEST_F(FreeImageBridgeTest, UnrecognisedAndTruncatedFilesFail)
{
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    Bytes truncated = MakePng(4, 4, 8, 2, Bytes(48, 7));
    truncated.resize(40);
    for (const Bytes* file : {&text, (const Bytes*)&truncated})
    {
        CImage image;
        EXPECT_EQ(image.LoadFreeImage(file->data(), (uint32_t)file->size()), 0u);
        EXPECT_EQ(Load(image, *file), 0u);
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    }
}
// A 1-bit PNG of 32768 x 32768 asks FreeImage for 128 MiB, but its R8G8B8A8
// surface would be 4 GiB + 8 bytes, more than a level can hold: refused.
TEST_F(FreeImageBridgeTest, ImagesTooLargeForALevelAreRefused)
{
    const uint32_t side = 32768;
    const Bytes file = MakePngFromStream(side, side, 1, 0, ZeroStream((uint64_t)side * (side / 8 + 1)));
    CImage image;
    EXPECT_EQ(Load(image, file), 0u);
    EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
}

// The zero stream itself, on a size FreeImage can decode: every pixel black.
TEST_F(FreeImageBridgeTest, ZeroStreamDecodesToBlack)
{
    const Bytes file = MakePngFromStream(20, 300, 1, 0, ZeroStream(300 * (3 + 1)));
    CImage image;
    ASSERT_EQ(Load(image, file), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 20, 300);
    EXPECT_EQ(WordAt(image, 19, 299) & 0xFFFFFFFF, 0x000000FFu);
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFFFF, 0x000000FFu);
}

// Runs ImageMagick's convert with arguments into a temporary file named name
// (after outputPrefix, such as "bmp3:") and gives the file's bytes.
Bytes MagickBytes(const std::string& arguments, const std::string& name, const std::string& outputPrefix = "")
{
    const zttest::CScratchDirectory scratch;
    const std::string path = scratch.PathOf(name);
    const std::string command = "/usr/bin/convert " + arguments + " '" + outputPrefix + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadWholeFile(path);
}

// A PFM file from its published layout: the header lines "PF", the size and
// the scale (negative for little-endian floats), then rows of red, green and
// blue floats from the bottom row to the top. rgb holds the top row first.
Bytes MakePfm(uint32_t width, uint32_t height, const std::vector<float>& rgb, bool littleEndian)
{
    const std::string header = "PF\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                               (littleEndian ? "-1.0" : "1.0") + "\n";
    Bytes pfm(header.begin(), header.end());
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t i = 0; i < 3 * width; ++i)
        {
            uint32_t bits;
            std::memcpy(&bits, &rgb[(size_t)(height - 1 - row) * 3 * width + i], 4);
            for (int k = 0; k < 4; ++k)
                pfm.push_back((uint8_t)(bits >> (8 * (littleEndian ? k : 3 - k))));
        }
    return pfm;
}

// PFM stores its rows bottom to top; the image comes out top row first, in
// either byte order, as the same picture does from EXR and Radiance HDR files.
TEST_F(FreeImageBridgeTest, PfmComesOutTopRowFirst)
{
    // 2 x 3: blue at the top left, green at the bottom right, the rest red.
    const std::string picture = "-size 2x3 xc:red -fill blue -draw 'point 0,0' -fill lime -draw 'point 1,2'";
    std::vector<float> rgb(18, 0.0f);
    for (int i = 0; i < 6; ++i)
        rgb[3 * i] = 1.0f;
    rgb[0] = 0.0f, rgb[2] = 1.0f;
    rgb[15] = 0.0f, rgb[16] = 1.0f;
    const Bytes files[] = {MakePfm(2, 3, rgb, true), MakePfm(2, 3, rgb, false),
                           MagickBytes(picture, "picture.exr"), MagickBytes(picture, "picture.hdr")};
    for (const Bytes& file : files)
    {
        CImage image;
        ASSERT_EQ(Load(image, file), 1u);
        ExpectLoadedShape(image, ZTI_PF_R32G32B32A32F, 2, 3);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 2; ++x)
            {
                const std::vector<float> pixel = Floats(image, x, y);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixel[c], rgb[(y * 2 + x) * 3 + c], 1e-3)
                        << x << "," << y << " channel " << c;
            }
    }
}

// An 8-bit PCX of one plane from its published layout: a 128-byte header,
// rows of rowBytes run-length coded in codes (a byte of 0xC0 or more counts
// the repeats of the byte after it), then the 0x0C marker and a 256-entry RGB
// palette whose entry i is (i, 255 - i, i / 2).
Bytes MakePcx8(uint16_t width, uint16_t height, uint16_t rowBytes, const Bytes& codes)
{
    Bytes pcx = {0x0A, 5, 1, 8};
    for (uint16_t field :
         {uint16_t(0), uint16_t(0), uint16_t(width - 1), uint16_t(height - 1), uint16_t(72), uint16_t(72)})
        PutLittle(pcx, field, 2);
    pcx.resize(65, 0); // 16-entry palette, reserved byte
    pcx.push_back(1);  // planes
    PutLittle(pcx, rowBytes, 2);
    PutLittle(pcx, 1, 2); // colour palette
    pcx.resize(128, 0);
    pcx.insert(pcx.end(), codes.begin(), codes.end());
    pcx.push_back(0x0C);
    for (uint32_t i = 0; i < 256; ++i)
        pcx.insert(pcx.end(), {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i / 2)});
    return pcx;
}

// The same with index (x * 7 + y * 3) % 256 at pixel x, y, each coded alone.
Bytes MakePcx8(uint16_t width, uint16_t height)
{
    const uint16_t rowBytes = (width + 1) & ~1; // even, as the format asks
    Bytes codes;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x)
        {
            const uint8_t index = (uint8_t)((x * 7 + y * 3) % 256);
            if (index >= 0xC0)
                codes.push_back(0xC1);
            codes.push_back(index);
        }
    return MakePcx8(width, height, rowBytes, codes);
}

// Layouts whose data size follows from their header fail when the file is
// shorter than its pixel data, instead of coming out with made-up pixels.
TEST_F(FreeImageBridgeTest, CutShortFilesFail)
{
    struct Case
    {
        const char* name;
        Bytes file;
        size_t cut;
    };
    const std::vector<float> grey(3 * 4 * 2, 0.5f);
    Bytes floatBytes;
    PutValues(floatBytes, {0.25f, 1.5f, -2.0f, 0.75f});
    const Bytes icon = MagickBytes("-size 16x16 gradient:red-blue", "cut.ico");
    const Case cases[] = {
        {"binary PGM", MagickBytes("-size 4x3 gradient: -depth 8", "cut.pgm"), 1},
        {"binary PPM", MagickBytes("-size 4x3 gradient:red-blue -depth 8", "cut.ppm"), 1},
        {"16-bit PPM", MagickBytes("-size 4x3 gradient:red-blue -depth 16", "cut16.ppm"), 1},
        {"binary PBM", MagickBytes("-size 16x3 pattern:checkerboard", "cut.pbm"), 1},
        {"PFM", MakePfm(4, 2, grey, true), 4},
        // A 1-bit bitmap: FreeImage's to read, rows padded to 4 bytes.
        {"1-bit BMP", MagickBytes("-size 40x3 pattern:checkerboard -type bilevel", "cut.bmp", "bmp3:"), 4},
        // The strip is last: the cut takes its final byte.
        {"8-bit TIFF", MakeTiff(4, 3, 1, 8, 1, Bytes{0, 40, 80, 120, 9, 49, 89, 129, 18, 58, 98, 138}), 1},
        {"float TIFF", MakeTiff(2, 2, 1, 32, 3, floatBytes), 1},
        // Three planes of run-length rows; the cut takes the last run.
        {"24-bit PCX", MagickBytes("-size 16x8 gradient:red-blue", "cut.pcx"), 1},
        // The rows are whole, but the palette that FreeImage reads from the
        // end of the file would start a byte early.
        {"8-bit PCX", MakePcx8(5, 3), 1},
        // 33 bytes: the directory and 11 bytes of the image's header, on
        // which FreeImage's header-only load would branch on memory it never
        // filled.
        {"ICO", icon, icon.size() - 33},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage whole;
        ASSERT_EQ(Load(whole, c.file), 1u);
        Bytes cut = c.file;
        cut.resize(cut.size() - c.cut);
        CImage image;
        EXPECT_EQ(Load(image, cut), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
}

// A JPEG 2000 codestream of side x side 8-bit grey pixels in one tile: the
// SIZ, COD (5 levels, one layer) and QCD marker segments, and one tile part
// whose single byte is an empty packet.
Bytes MakeEmptyCodestream(uint32_t side)
{
    const auto putBig = [](Bytes& out, uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51};
    putBig(j2k, 41, 2);
    putBig(j2k, 0, 2);
    for (uint32_t field : {side, side, 0u, 0u, side, side, 0u, 0u})
        putBig(j2k, field, 4);
    putBig(j2k, 1, 2);
    j2k.insert(j2k.end(), {7, 1, 1});
    j2k.insert(j2k.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
    j2k.insert(j2k.end(), {0xFF, 0x5C, 0, 19});
    j2k.insert(j2k.end(), 17, 0x40);
    j2k.insert(j2k.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 15, 0, 1, 0xFF, 0x93, 0, 0xFF, 0xD9});
    return j2k;
}

// Headers that claim far more image than their few bytes could hold are
// refused from the header alone, before FreeImage decodes (and allocates) the
// image, as are images the image object cannot hold.
TEST_F(FreeImageBridgeTest, HeadersThatClaimHugeImagesAreRefused)
{
    // 69 bytes of PNG for 100000 x 100000 RGBA pixels.
    const Bytes png = MakePngFromStream(100000, 100000, 8, 6, ZeroStream(1000));
    // An 8 x 8 JPEG whose frame header says 60000 x 60000.
    Bytes jpeg = MagickBytes("-size 8x8 xc:grey", "small.jpg");
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
        {
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            break;
        }
    // A 4-bit run-length bitmap of 6000 x 6000 that ends at once: FreeImage
    // decodes it to black, but 128 bytes are no such image.
    Bytes bmp = MakeBmpHeader(6000, 6000, 4, 2, 16);
    bmp.resize(bmp.size() + 64, 0x40);
    bmp.insert(bmp.end(), {0, 1, 0, 0});
    SetLittle32(bmp, 2, (uint32_t)bmp.size());

    // 54 bytes of GIF for 4000 x 4000 pixels, with a looping extension (the
    // built-in reader leaves it to FreeImage, which cannot stop after the header).
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x0F, 0xA0, 0x0F, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    gif.insert(gif.end(),
               {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});

    // An IFF bitmap of 8000 x 8000 pixels in 840 bytes.
    const auto putBig = [](Bytes& out, uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    Bytes chunks = {'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    putBig(chunks, 20, 4);
    for (uint32_t field : {8000, 8000, 0, 0})
        putBig(chunks, field, 2);
    chunks.insert(chunks.end(), {8, 0, 0, 0, 0, 0, 10, 11});
    putBig(chunks, 4000, 2);
    putBig(chunks, 4000, 2);
    chunks.insert(chunks.end(), {'C', 'M', 'A', 'P', 0, 0, 3, 0});
    chunks.resize(chunks.size() + 768, 0);
    chunks.insert(chunks.end(), {'B', 'O', 'D', 'Y', 0, 0, 0, 16});
    chunks.resize(chunks.size() + 16, 0);
    Bytes iff = {'F', 'O', 'R', 'M'};
    putBig(iff, (uint32_t)chunks.size(), 4);
    iff.insert(iff.end(), chunks.begin(), chunks.end());

    // JPEG 2000 codestreams of 97 bytes for 4000 x 4000 and 16000 x 16000
    // grey pixels, with one empty packet for all of them: FreeImage would make
    // a blank image of either.
    const Bytes j2k = MakeEmptyCodestream(4000), bigJ2k = MakeEmptyCodestream(16000);

    // An MNG of an 8 x 8 frame whose embedded PNG declares 30000 x 30000
    // pixels in a few hundred bytes: FreeImage sizes the image by the PNG.
    Bytes mng = {0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes frame;
    for (uint32_t field : {8, 8, 1, 0, 0, 0, 0})
        PutBig32(frame, field);
    PutChunk(mng, "MHDR", frame);
    const Bytes png30000 = MakePngFromStream(30000, 30000, 1, 0, ZeroStream(1000));
    mng.insert(mng.end(), png30000.begin() + 8, png30000.end());
    PutChunk(mng, "MEND", {});

    for (const Bytes* file : {&png, (const Bytes*)&jpeg, (const Bytes*)&bmp, (const Bytes*)&gif,
                              (const Bytes*)&iff, &j2k, &bigJ2k, (const Bytes*)&mng})
    {
        CImage image;
        EXPECT_EQ(Load(image, *file), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
    // The codestreams' size is read from their header, not decoded.
    FreeImageDeclaration declaration;
    EXPECT_FALSE(ScreenForFreeImage(FIF_J2K, bigJ2k.data(), (uint32_t)bigJ2k.size(), declaration));
    ASSERT_TRUE(declaration.declared);
    EXPECT_EQ(declaration.width, 16000u);
    EXPECT_EQ(declaration.height, 16000u);
    // The same bitmap at 100 x 100 is believable.
    SetLittle32(bmp, 18, 100);
    SetLittle32(bmp, 22, 100);
    CImage image;
    ASSERT_EQ(Load(image, bmp), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 100, 100);
}

// The screening reads from the header the size of exactly the formats whose
// FreeImage reader cannot stop after the header, without asking FreeImage: the
// decoding process asks FreeImage for the others' size before their pixels.
// FreeImage's other readers without a header-only load are those of fixed-size
// Koala pictures, WBMP and uncompressed DDS files, and G3, which it cannot read.
// (Plug-ins that tests register come after FIF_JXR.)
TEST_F(FreeImageBridgeTest, SizesAreReadHereForTheFormatsWithoutAHeaderOnlyLoad)
{
    for (int fileType = 0; fileType <= FIF_JXR; ++fileType)
    {
        const auto fif = (FREE_IMAGE_FORMAT)fileType;
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(fif));
        const bool unsized = fif == FIF_KOALA || fif == FIF_WBMP || fif == FIF_DDS || fif == FIF_FAXG3;
        EXPECT_EQ(ReadsDeclaredSize(fileType), !FreeImage_FIFSupportsNoPixels(fif) && !unsized);
    }
}

// An uncompressed DDS of the given pixel format whose pixel data after the
// header is data: rowPitch 0 leaves the pitch unstated.
Bytes MakeDds(uint32_t width, uint32_t height, const DDS_PIXELFORMAT& pixelFormat, uint32_t rowPitch,
              const Bytes& data)
{
    DDS_HEADER header = {};
    header.dwSize = sizeof header;
    header.dwFlags =
        DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | (rowPitch != 0 ? DDSD_PITCH : 0);
    header.dwHeight = height;
    header.dwWidth = width;
    header.dwPitchOrLinearSize = rowPitch;
    header.ddspf = pixelFormat;
    header.dwCaps = DDSCAPS_TEXTURE;
    Bytes file(4 + sizeof header);
    SetLittle32(file, 0, DDS_MAGIC);
    std::memcpy(file.data() + 4, &header, sizeof header);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// An uncompressed DDS of 32-bit pixels (A8R8G8B8 masks) holding dataBytes of
// pixel data.
Bytes MakeUncompressedDds(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t rowPitch,
                          uint64_t dataBytes)
{
    const DDS_PIXELFORMAT pixelFormat = {sizeof(DDS_PIXELFORMAT),
                                         DDPF_RGB | DDPF_ALPHAPIXELS,
                                         0,
                                         bitCount,
                                         0xFF0000,
                                         0xFF00,
                                         0xFF,
                                         0xFF000000};
    return MakeDds(width, height, pixelFormat, rowPitch, Bytes(dataBytes, 0x5A));
}

// An uncompressed DDS header with a pixel bit count of 0 describes no pixel
// data: FreeImage would make an image of the declared size from nothing, at
// 5 x 470,220,800 (the shape a fuzzer found) a 2.35 GB allocation.
TEST_F(FreeImageBridgeTest, UncompressedDdsWithoutABitCountIsRefused)
{
    for (const Bytes& file : {MakeUncompressedDds(470220800, 5, 0, 0, 0), MakeUncompressedDds(4, 4, 0, 0, 0)})
    {
        CImage image;
        EXPECT_EQ(Load(image, file), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
    CImage image;
    ASSERT_EQ(Load(image, MakeUncompressedDds(4, 4, 32, 0, 64)), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 4, 4);
}

// FreeImage steps from row to row by a stated pitch: a file that holds its
// rows' bytes but not the rows at that pitch would load with made-up pixels
// in its later rows. The last row needs no padding after it.
TEST_F(FreeImageBridgeTest, PitchedUncompressedDdsMustHoldEveryRowAtItsPitch)
{
    struct Case
    {
        uint32_t rowPitch;
        uint64_t dataBytes;
        uint32_t loads;
    } const cases[] = {
        {64, 64, 0},          // 4 rows of 16 bytes, 64 bytes apart: only the first row is there
        {64, 3 * 64 + 15, 0}, // the last row one byte short
        {64, 3 * 64 + 16, 1}, // every row at its pitch
        {16, 64, 1},          // the pitch of packed rows
    };
    for (const Case& c : cases)
    {
        CImage image;
        EXPECT_EQ(Load(image, MakeUncompressedDds(4, 4, 32, c.rowPitch, c.dataBytes)), c.loads)
            << "pitch " << c.rowPitch << ", " << c.dataBytes << " bytes";
    }
}

// Uncompressed DDS layouts come out with the pixels their masks describe,
// in an image format that keeps every channel's bits: fields widened by
// repeating their bits, grey from a luminance, black under an alpha of its
// own. FreeImage's reader swaps red and blue in other byte orders, garbles
// 10- and 16-bit channels, drops the alpha of 16-bit pixels, steps through
// 16-bit rows of an unstated pitch by the length of 24-bit ones, makes grey
// of 8-bit RGB and refuses luminance and alpha layouts. Each file is 2 x 2
// pixels, the two of its case over the same two the other way round.
TEST_F(FreeImageBridgeTest, UncompressedDdsLayoutsLoadWithThePixelsTheirMasksDescribe)
{
    const uint32_t grey = DDPF_LUMINANCE, rgb = DDPF_RGB, rgba = DDPF_RGB | DDPF_ALPHAPIXELS;
    const int32_t rgb8 = ZTI_PF_R8G8B8, rgba8 = ZTI_PF_R8G8B8A8, rgba16 = ZTI_PF_R16G16B16A16;
    struct Case
    {
        const char* name;
        uint32_t flags, bitCount, redMask, greenMask, blueMask, alphaMask;
        uint32_t rowPitch; // 0: unstated
        int32_t format;
        uint32_t p0, p1; // the two pixels
        uint64_t w0, w1; // the image format's words of them
    } const cases[] = {
        Case("L8", grey, 8, 0xFF, 0, 0, 0, 2, rgb8, 0x40, 0xFF, 0x404040, 0xFFFFFF),
        Case("L8 at a padded pitch", grey, 8, 0xFF, 0, 0, 0, 4, rgb8, 0x40, 0x01, 0x404040, 0x010101),
        Case("A8L8 with the alpha flag", grey | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00, 4, rgba8, 0x8040,
             0x00FF, 0x40404080, 0xFFFFFF00),
        Case("A4L4 without it", grey, 8, 0xF, 0, 0, 0xF0, 2, rgba8, 0x3C, 0xF0, 0xCCCCCC33, 0x000000FF),
        Case("L16", grey, 16, 0xFFFF, 0, 0, 0, 4, rgba16, 0x1234, 0xFFFF, 0x123412341234FFFF,
             0xFFFFFFFFFFFFFFFF),
        Case("A8", DDPF_ALPHA, 8, 0, 0, 0, 0xFF, 2, rgba8, 0x7F, 0x00, 0x0000007F, 0x00000000),
        Case("R3G3B2", rgb, 8, 0xE0, 0x1C, 0x3, 0, 2, rgb8, 0xAE, 0x03, 0xB66DAA, 0x0000FF),
        Case("A1R5G5B5", rgba, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 4, rgba8, 0xFC30, 0x7FFF, 0xFF0884FF,
             0xFFFFFF00),
        Case("A8R3G3B2", rgba, 16, 0xE0, 0x1C, 0x3, 0xFF00, 4, rgba8, 0x80AE, 0xFF03, 0xB66DAA80, 0x0000FFFF),
        Case("R5G6B5 of an unstated pitch", rgb, 16, 0xF800, 0x7E0, 0x1F, 0, 0, rgb8, 0xF800, 0x07FF,
             0xFF0000, 0x00FFFF),
        Case("B8G8R8", rgb, 24, 0xFF, 0xFF00, 0xFF0000, 0, 6, rgb8, 0x332211, 0x0000FF, 0x112233, 0xFF0000),
        Case("A8B8G8R8", rgba, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 8, rgba8, 0x44332211, 0x000000FF,
             0x11223344, 0xFF000000),
        Case("A2B10G10R10", rgba, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 8, rgba16, 0x801803FF,
             0x3FF00000, 0xFFFF80200040AAAA, 0x00000000FFFF0000),
        Case("G16R16 (the alpha flag without a mask)", rgba, 32, 0xFFFF, 0xFFFF0000, 0, 0, 8, rgba16,
             0xBEEF1234, 0x0000FFFF, 0x1234BEEF0000FFFF, 0xFFFF00000000FFFF),
        Case("A8R8G8B8 without the alpha flag", rgb, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 8, rgb8,
             0x80112233, 0x00FFFFFF, 0x112233, 0xFFFFFF),
        Case("A8R8G8B8 with the flag but no alpha mask", rgba, 32, 0xFF0000, 0xFF00, 0xFF, 0, 8, rgb8,
             0x00112233, 0x80FFFFFF, 0x112233, 0xFFFFFF),
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t bytes = c.bitCount / 8;
        const uint32_t pitch = c.rowPitch != 0 ? c.rowPitch : 2 * bytes;
        Bytes data(pitch + 2 * bytes, 0xA5);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                for (uint32_t i = 0; i < bytes; ++i)
                    data[y * pitch + x * bytes + i] = uint8_t((x == y ? c.p0 : c.p1) >> 8 * i);
        const DDS_PIXELFORMAT pixelFormat = {
            sizeof(DDS_PIXELFORMAT), c.flags, 0, c.bitCount, c.redMask, c.greenMask, c.blueMask, c.alphaMask};
        CImage image;
        ASSERT_EQ(Load(image, MakeDds(2, 2, pixelFormat, c.rowPitch, data)), 1u);
        ExpectLoadedShape(image, c.format, 2, 2);
        const uint64_t mask = PixelByteMasks[BytesPerPixel[c.format]];
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                EXPECT_EQ(WordAt(image, x, y) & mask, (x == y ? c.w0 : c.w1)) << "pixel " << x << ", " << y;
        // The same file a byte short fails.
        Bytes cut = MakeDds(2, 2, pixelFormat, c.rowPitch, data);
        cut.pop_back();
        EXPECT_EQ(Load(image, cut), 0u);
    }
}

// Layouts that no masks describe stay refused: a 16-bit RGB layout or a
// luminance of scattered bits, and a luminance of 12 bits.
TEST_F(FreeImageBridgeTest, UncompressedDdsLayoutsOfScatteredMasksAreRefused)
{
    const DDS_PIXELFORMAT refused[] = {
        {sizeof(DDS_PIXELFORMAT), DDPF_RGB, 0, 16, 0xF00F, 0x0F0, 0xF00, 0},
        {sizeof(DDS_PIXELFORMAT), DDPF_LUMINANCE, 0, 16, 0xF0F0, 0, 0, 0},
        {sizeof(DDS_PIXELFORMAT), DDPF_LUMINANCE, 0, 12, 0xFFF, 0, 0, 0},
    };
    for (const DDS_PIXELFORMAT& pixelFormat : refused)
    {
        CImage image;
        EXPECT_EQ(Load(image, MakeDds(2, 2, pixelFormat, 0, Bytes(8, 0x5A))), 0u)
            << "masks " << pixelFormat.dwRBitMask << ", bits " << pixelFormat.dwRGBBitCount;
    }
}

// An icon directory of one 16 x 16 32-bit image of the given bytes at offset.
Bytes MakeIconDirectory(uint32_t imageBytes, uint32_t imageOffset)
{
    Bytes icon;
    for (uint64_t field : {0, 1, 1}) // reserved, icon, one image
        PutLittle(icon, field, 2);
    icon.insert(icon.end(), {16, 16, 0, 0});
    PutLittle(icon, 1, 2);
    PutLittle(icon, 32, 2);
    PutLittle(icon, imageBytes, 4);
    PutLittle(icon, imageOffset, 4);
    return icon;
}

// Every image an icon lists holds at least a bitmap info header: FreeImage's
// header-only load reads that much of an entry whatever size it claims, and
// of a shorter one branches on memory it never filled (valgrind shows it for
// both 22-byte files below).
TEST_F(FreeImageBridgeTest, IconImagesShorterThanABitmapHeaderAreRefused)
{
    const Bytes real = MagickBytes("-size 16x16 gradient:red-blue", "short.ico");
    Bytes claims39 = real;
    SetLittle32(claims39, 6 + 8, 39);
    struct Case
    {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"an image of 0 bytes after the directory", MakeIconDirectory(0, 22)},
        {"an image of 4 bytes that ends the file", MakeIconDirectory(4, 18)},
        {"a real icon whose image claims 39 bytes", claims39},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(HoldsDataForFreeImage(FIF_ICO, c.file.data(), (uint32_t)c.file.size()));
        CImage image;
        EXPECT_EQ(Load(image, c.file), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
    CImage image;
    ASSERT_EQ(Load(image, real), 1u);
    EXPECT_EQ(image.m_Width, 16u);
}

// FreeImage takes any file that starts with 0x00 0x60 for a Koala picture and
// reads its fixed 10,001 bytes into storage it never clears: a 75-byte file
// (the size a fuzzer found) must not load as a 320 x 200 picture of stale
// memory. The whole picture still loads.
TEST_F(FreeImageBridgeTest, CutShortKoalaPictureIsRefused)
{
    Bytes koala = {0x00, 0x60};
    for (uint32_t i = 0; i < 10001; ++i)
        koala.push_back((uint8_t)(i * 7));
    CImage whole;
    ASSERT_EQ(Load(whole, koala), 1u);
    EXPECT_EQ(whole.m_Width, 320u);
    EXPECT_EQ(whole.m_Height, 200u);
    for (size_t size : {size_t(75), koala.size() - 1})
    {
        SCOPED_TRACE(size);
        CImage image;
        EXPECT_EQ(Load(image, Bytes(koala.begin(), koala.begin() + size)), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// An EXR file with the value of its attribute name made extra bytes longer
// (zeros after it, its length raised), and the offsets of its chunks moved
// with them, so that only that attribute differs.
Bytes LengthenExrAttribute(const Bytes& exr, const std::string& name, uint32_t extra)
{
    const auto u32 = [](const Bytes& b, size_t at)
    {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    const auto skipText = [](const Bytes& b, size_t at) { return at + std::strlen((const char*)&b[at]) + 1; };
    Bytes file = exr;
    size_t p = 8;
    for (; file[p] != 0;
         p = skipText(file, skipText(file, p)) + 4 + u32(file, skipText(file, skipText(file, p))))
        if (std::strcmp((const char*)&file[p], name.c_str()) == 0)
        {
            const size_t lengthAt = skipText(file, skipText(file, p));
            const uint32_t length = u32(file, lengthAt);
            SetLittle32(file, lengthAt, length + extra);
            file.insert(file.begin() + lengthAt + 4 + length, extra, 0);
        }
    const size_t table = p + 1;
    const uint64_t chunks = (u32(file, table) - (table - extra)) / 8;
    for (size_t i = 0; i < chunks; ++i)
        SetLittle32(file, table + 8 * i, u32(file, table + 8 * i) + extra);
    return file;
}

// The OpenEXR library reads a fixed-size attribute, or a channel list up to
// its empty name, by what its value holds, whatever its length says: where
// the two differ it reads the rest of the header out of step, and takes
// bytes of a value for the length of an attribute it then allocates (up to
// 2 GiB) or for a header that seems never to end. Such headers are refused.
TEST_F(FreeImageBridgeTest, ExrAttributesLongerThanTheirValuesAreRefused)
{
    const Bytes exr = MagickBytes("-size 8x4 gradient:red-blue", "a.exr");
    ASSERT_TRUE(HoldsDataForFreeImage(FIF_EXR, exr.data(), (uint32_t)exr.size()));
    for (const auto& [name, extra] : {std::pair<const char*, uint32_t>{"dataWindow", 4},
                                      {"channels", 2},
                                      {"compression", 1},
                                      {"pixelAspectRatio", 4}})
    {
        SCOPED_TRACE(name);
        const Bytes lengthened = LengthenExrAttribute(exr, name, extra);
        ASSERT_EQ(lengthened.size(), exr.size() + extra);
        EXPECT_FALSE(HoldsDataForFreeImage(FIF_EXR, lengthened.data(), (uint32_t)lengthened.size()));
        CImage image;
        EXPECT_EQ(Load(image, lengthened), 0u);
    }
}

// Headers whose pixel data is a multiple of 2^64 bytes: a data size worked
// out in plain 64-bit arithmetic comes to 0, which any file holds. Each is
// refused as the file lacking its data.
TEST_F(FreeImageBridgeTest, DataSizesBeyond64BitsAreRefused)
{
    // 2^31 x 2^31 pixels of 32 bits: rows of 2^33 bytes, 2^64 bytes in all.
    const uint32_t side = 0x80000000u;
    Bytes bmp = MakeBmpHeader(side, side, 32, 0, 0); // a height of -2^31: top-down rows
    bmp.resize(bmp.size() + 16, 0);
    // Rows of 2^31 RGB floats, 3 x 2^64 bytes in all.
    const Bytes pfm = TextBytes("PF\n2147483648 2147483648\n-1.0\n" + std::string(16, '\0'));
    struct Case
    {
        const char* name;
        FREE_IMAGE_FORMAT fileType;
        Bytes file;
    };
    const Case cases[] = {
        {"BMP", FIF_BMP, bmp},
        {"PFM", FIF_PFM, pfm},
        {"uncompressed DDS", FIF_DDS, MakeUncompressedDds(side, side, 32, 0, 16)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(HoldsDataForFreeImage(c.fileType, c.file.data(), (uint32_t)c.file.size()));
        CImage image;
        EXPECT_EQ(Load(image, c.file), 0u);
    }
}

// FreeImage's XBM reader never sees the end of the file: one value short, it
// waits for the rest forever. It reads the header a line at a time and the
// values from the line after the declaration on, so every value the size
// needs must be there, each ended by a character of the file.
TEST_F(FreeImageBridgeTest, XbmFilesMustHoldEveryValue)
{
    const std::string header = "#define x_width 8\n#define x_height 2\n";
    struct Case
    {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"values on the lines after the declaration", header + "static char x_bits[] = {\n 0x01, 0x80 };\n",
         true},
        {"values without 0x", header + "static unsigned char x_bits[] = {\n 1, 80 };\n", true},
        // A word a row of 8 pixels, its low byte first.
        {"the X10 layout of 16-bit words", header + "static short x_bits[] = {\n 0x0001, 0x0080 };\n", true},
        // The hang of the issue, 77 bytes: 16 x 16 needs 32 values, and the two
        // there share the line of the declaration, which FreeImage skips.
        {"two of 32 values, on the declaration line",
         "#define x_width 16\n#define x_height 16\nstatic char x_bits[] = { 0x00,0x01 };\n", false},
        {"one value short", header + "static char x_bits[] = {\n 0x01 };\n", false},
        {"the last value ends at the end of the file", header + "static char x_bits[] = {\n 0x01, 0x80",
         false},
        {"one word short", "#define x_width 32\n#define x_height 1\nstatic short x_bits[] = {\n 0x8001 };\n",
         false},
        {"no height", "#define x_width 8\nstatic char x_bits[] = {\n 0x01, 0x80 };\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes file = TextBytes(c.text);
        // Checked alone first, so that a check that let the hang through
        // fails here rather than never.
        ASSERT_EQ(HoldsDataForFreeImage(FIF_XBM, file.data(), (uint32_t)file.size()), c.loads);
        CImage image;
        ASSERT_EQ(Load(image, file), c.loads ? 1u : 0u);
        if (!c.loads)
            continue;
        // A set bit is the leftmost pixel of its byte: (0, 0) and (7, 1).
        ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 8, 2);
        const auto pixel = [&](uint32_t x, uint32_t y) { return WordAt(image, x, y) & 0xFFFFFFFF; };
        const uint64_t set = pixel(0, 0), clear = pixel(1, 0);
        EXPECT_NE(set, clear);
        for (uint32_t x = 0; x < 8; ++x)
        {
            EXPECT_EQ(pixel(x, 0), x == 0 ? set : clear) << x;
            EXPECT_EQ(pixel(x, 1), x == 7 ? set : clear) << x;
        }
    }
}

// A colour-mapped run-length TGA (type 9, which the built-in reader leaves to
// FreeImage) of 8-bit indices into a map of red, green, blue and grey, rows
// stored top row first.
Bytes MakeMappedRunLengthTga(uint16_t width, uint16_t height, const Bytes& packets)
{
    Bytes tga = {0, 1, 9};
    for (uint64_t field : {0, 4})
        PutLittle(tga, field, 2);
    tga.push_back(24);
    for (uint64_t field : {0, 0, (int)width, (int)height})
        PutLittle(tga, field, 2);
    tga.insert(tga.end(), {8, 0x20});
    tga.insert(tga.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9});
    tga.insert(tga.end(), packets.begin(), packets.end());
    return tga;
}

// FreeImage's reader fills a repeat packet within one row: one that runs over
// a row end makes it read past its row buffer (heap corruption, or made-up
// pixels). Such files are refused; repeats that stay in their rows, and
// stored pixels carried over row ends (which that reader follows), load.
TEST_F(FreeImageBridgeTest, ColourMappedRunLengthTgaRepeatsMustStayInTheirRows)
{
    const uint32_t red = 0xFF0000FF, green = 0x00FF00FF, blue = 0x0000FFFF, grey = 0x090909FF;
    const uint32_t colours[4] = {red, green, blue, grey};
    struct Case
    {
        const char* name;
        Bytes file;
        std::vector<uint8_t> indices; // top row first; empty when refused
    };
    const Case cases[] = {
        // 1 x 300: repeats of 128, 128 and 44 pixels.
        {"repeats down a column", MakeMappedRunLengthTga(1, 300, {0xFF, 2, 0xFF, 2, 0xAB, 2}), {}},
        {"one repeat for a 4 x 4 image", MakeMappedRunLengthTga(4, 4, {0x8F, 1}), {}},
        {"a repeat over one row end", MakeMappedRunLengthTga(3, 2, {0x81, 1, 0x83, 2}), {}},
        {"repeats within rows",
         MakeMappedRunLengthTga(3, 2, {0x82, 1, 0x80, 2, 0x01, 3, 0}),
         {1, 1, 1, 2, 3, 0}},
        {"stored pixels over a row end",
         MakeMappedRunLengthTga(3, 3, {0x04, 0, 1, 2, 3, 0, 0x80, 1, 0x82, 2}),
         {0, 1, 2, 3, 0, 1, 2, 2, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_EQ(Load(image, c.file), c.indices.empty() ? 0u : 1u);
        if (c.indices.empty())
            continue;
        ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 3, (uint32_t)c.indices.size() / 3);
        for (uint32_t i = 0; i < c.indices.size(); ++i)
            EXPECT_EQ(WordAt(image, i % 3, i / 3) & 0xFFFFFFFF, colours[c.indices[i]]) << i;
    }
}

// FreeImage decodes a PCX a row at a time: a run that passes the end of its
// row is cut there, and a run of count 0 fills the rest of its row. A file
// whose codes finish every row only when runs carry over into the next would
// have FreeImage read its last row from beyond the file: refused. Files whose
// codes finish every row FreeImage's way load with its pixels.
TEST_F(FreeImageBridgeTest, PcxRunsEndAtTheirRow)
{
    const auto colour = [](uint32_t i) { return (uint32_t)(i << 24 | (255 - i) << 16 | (i / 2) << 8 | 255); };
    struct Case
    {
        const char* name;
        Bytes codes;
        std::vector<uint32_t> indices; // empty: refused
    } cases[] = {
        {"run cut at the row end", {0xC6, 10, 1, 2, 3, 4}, {10, 10, 10, 10, 1, 2, 3, 4}},
        {"run of count 0", {0xC0, 11, 1, 2, 3, 4}, {11, 11, 11, 11, 1, 2, 3, 4}},
        {"last row finished only by a run carried over", {0xC6, 10, 1, 2}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        const uint32_t loaded = Load(image, MakePcx8(4, 2, 4, c.codes));
        EXPECT_EQ(loaded, c.indices.empty() ? 0u : 1u);
        if (loaded == 0)
            continue;
        ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 4, 2);
        for (uint32_t i = 0; i < c.indices.size(); ++i)
            EXPECT_EQ(WordAt(image, i % 4, i / 4) & 0xFFFFFFFF, colour(c.indices[i])) << i;
    }
}

// FreeImage reads past its row buffer when a plane's row (the header's bytes
// per line) is shorter than the width needs: such a header is refused.
TEST_F(FreeImageBridgeTest, PcxPlaneRowsMustHoldTheWidth)
{
    Bytes pcx = MagickBytes("-size 16x8 gradient:red-blue", "narrow.pcx");
    CImage whole;
    ASSERT_EQ(Load(whole, pcx), 1u);
    // 2 bytes a plane row for 16 pixels of 8 bits.
    pcx[66] = 2;
    pcx[67] = 0;
    CImage image;
    EXPECT_EQ(Load(image, pcx), 0u);
    EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
}

// The first IFD entry of tag in a little-endian TIFF, classic or BigTIFF:
// the offset of its last value and that value's size.
void FindLastTiffValue(const Bytes& tiff, uint16_t tag, size_t& at, int& bytes)
{
    const auto read = [&](size_t offset, int n)
    {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | tiff[offset + i];
        return v;
    };
    const bool big = read(2, 2) == 43;
    const int field = big ? 8 : 4;
    const size_t directory = read(big ? 8 : 4, field);
    const size_t entries = read(directory, big ? 8 : 2);
    for (size_t i = 0; i < entries; ++i)
    {
        const size_t entry = directory + (big ? 8 : 2) + i * (4 + 2 * field);
        if (read(entry, 2) != tag)
            continue;
        const uint64_t type = read(entry + 2, 2), count = read(entry + 4, field);
        bytes = type == 3 ? 2 : type == 16 ? 8 : 4;
        const size_t values =
            count * bytes <= (uint64_t)field ? entry + 4 + field : read(entry + 4 + field, field);
        at = values + (count - 1) * bytes;
        return;
    }
    FAIL() << "no tag " << tag;
}

// A TIFF loads only when every strip or tile of its first image lies inside
// the file: a last byte count one past the end fails, in a BigTIFF and in a
// tiled file, both as ImageMagick writes them.
TEST_F(FreeImageBridgeTest, TiffStripsAndTilesMustLieInsideTheFile)
{
    struct Case
    {
        const char* name;
        Bytes file;
        uint16_t countTag; // StripByteCounts or TileByteCounts
    };
    const Case cases[] = {
        {"BigTIFF", MagickBytes("-size 16x8 gradient: -depth 8", "big.tif", "TIFF64:"), 279},
        {"tiled", MagickBytes("-size 40x30 gradient: -depth 8 -define tiff:tile-geometry=16x16", "tiled.tif"),
         325},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage whole;
        ASSERT_EQ(Load(whole, c.file), 1u);
        size_t at = 0;
        int bytes = 0;
        FindLastTiffValue(c.file, c.countTag, at, bytes);
        ASSERT_GT(bytes, 0);
        // Where the last strip or tile starts, and how far it would run.
        Bytes overlong = c.file;
        uint64_t count = 0;
        for (int i = bytes - 1; i >= 0; --i)
            count = count << 8 | overlong[at + i];
        size_t offsetAt = 0;
        int offsetBytes = 0;
        FindLastTiffValue(c.file, c.countTag == 279 ? 273 : 324, offsetAt, offsetBytes);
        uint64_t start = 0;
        for (int i = offsetBytes - 1; i >= 0; --i)
            start = start << 8 | overlong[offsetAt + i];
        const uint64_t reaching = overlong.size() - start + 1;
        ASSERT_LT(count, reaching);
        for (int i = 0; i < bytes; ++i)
            overlong[at + i] = (uint8_t)(reaching >> (8 * i));
        CImage image;
        EXPECT_EQ(Load(image, overlong), 0u);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
}

// Real small files of the formats whose size FreeImage cannot report before
// decoding still load, now that the size is read from their headers.
TEST_F(FreeImageBridgeTest, SmallRealFilesWithoutAHeaderOnlyLoadStillLoad)
{
    for (const char* name : {"small.j2k", "small.jp2", "small.xbm", "small.mng", "small.pict"})
    {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_EQ(Load(image, MagickBytes("-size 8x6 gradient:", name)), 1u);
        EXPECT_EQ(image.m_Width, 8u);
        EXPECT_EQ(image.m_Height, 6u);
    }
}

// Writes the big-endian 16-bit values at offset.
void SetBig16(Bytes& out, size_t offset, std::initializer_list<uint16_t> values)
{
    for (uint16_t v : values)
    {
        out[offset++] = (uint8_t)(v >> 8);
        out[offset++] = (uint8_t)v;
    }
}

// FreeImage sizes a PICT image by the bounds of its first pixel map, or by
// the JPEG image of a QuickTime-compressed one, not by the picture frame of
// the header: those are read before decoding, and a claim out of all
// proportion to the file is refused.
TEST_F(FreeImageBridgeTest, PictIsSizedByItsFirstPixelMap)
{
    const Bytes packed = MagickBytes("-size 16x8 gradient:red-blue -colors 16", "packed.pict");
    const Bytes quickTime = MagickBytes("-size 16x8 gradient:red-blue -compress JPEG", "jpeg.pict");
    // The frame follows the 512-byte preamble and the picture size.
    Bytes largeFrame = packed;
    SetBig16(largeFrame, 512 + 2, {0, 0, 8000, 8000});
    // The packed pixel map's bounds (top, left, bottom, right) follow its
    // opcode and row bytes; ImageMagick writes the opcode after the header
    // and a clipping region.
    Bytes largeBounds = packed;
    size_t opcode = 522;
    while (opcode + 12 < largeBounds.size() && !(largeBounds[opcode] == 0 && largeBounds[opcode + 1] == 0x98))
        opcode += 2;
    ASSERT_LT(opcode + 12, largeBounds.size());
    SetBig16(largeBounds, opcode + 4, {0, 0, 9000, 9000});
    // The frame header of the JPEG image: height and width after its length and precision.
    Bytes largeJpeg = quickTime;
    size_t frame = 522;
    while (frame + 9 < largeJpeg.size() && !(largeJpeg[frame] == 0xFF && largeJpeg[frame + 1] == 0xC0))
        ++frame;
    ASSERT_LT(frame + 9, largeJpeg.size());
    SetBig16(largeJpeg, frame + 5, {30000, 30000});
    // The first segment after the JPEG image's start, given a length that
    // runs past the end of the file.
    Bytes longSegment = quickTime;
    size_t start = 522;
    while (start + 6 < longSegment.size() && !(longSegment[start] == 0xFF && longSegment[start + 1] == 0xD8))
        ++start;
    ASSERT_LT(start + 6, longSegment.size());
    SetBig16(longSegment, start + 4, {0xFFFF});
    struct Case
    {
        const char* name;
        const Bytes& file;
        bool loads;
    };
    const Case cases[] = {
        {"packed pixel map", packed, true},
        {"QuickTime JPEG", quickTime, true},
        {"a frame of 8000 x 8000", largeFrame, true},
        {"bounds of 9000 x 9000", largeBounds, false},
        {"a JPEG image of 30000 x 30000", largeJpeg, false},
        {"a JPEG segment past the end", longSegment, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_EQ(Load(image, c.file), c.loads ? 1u : 0u);
        if (!c.loads)
            continue;
        EXPECT_EQ(image.m_Width, 16u);
        EXPECT_EQ(image.m_Height, 8u);
    }
}

// Real files of the flattest kind still load: a 1-bit PNG of one colour
// (deflate at its best) and a flat JPEG.
TEST_F(FreeImageBridgeTest, FlatRealFilesLoad)
{
    const Bytes png =
        MagickBytes("-size 2048x2048 xc:white -type bilevel -define png:compression-level=9", "flat.png");
    CImage image;
    ASSERT_EQ(Load(image, png), 1u);
    ExpectLoadedShape(image, ZTI_PF_R8G8B8A8, 2048, 2048);
    // The image is thousands of times the size of the file.
    EXPECT_GT(image.m_Pixels.GetSize() / png.size(), 4096u);
    const Bytes jpeg = MagickBytes("-size 2048x2048 xc:grey -quality 50", "flat.jpg");
    ASSERT_EQ(Load(image, jpeg), 1u);
    EXPECT_EQ(image.m_Width, 2048u);
}
} // namespace
