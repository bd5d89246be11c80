// The BMP reader on files built here byte by byte and on files written by
// ImageMagick: each kind of bitmap comes out in its packed format with its pixels,
// top row first; what the reader declines still loads through FreeImage; and
// malformed or cut files are refused without a read past their end.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using zttest::Bytes;
using zttest::ExpectPixels;
using zttest::Patch;
using zttest::PutLittle;
using zttest::ReaderRun;
using zttest::SetLittle;

// A bitmap to build: pixels are given top row first as stored values of
// bits / 8 bytes; palette entries as 0xRRGGBB.
struct BmpLayout
{
    int32_t width;
    int32_t height; // negative: rows stored top row first
    uint16_t bits;
    uint32_t compression;
    uint32_t infoBytes;
    std::vector<uint32_t> masks; // inside the info header when it has room, else right after it
    std::vector<uint32_t> palette;
    std::vector<uint32_t> pixels;
};

Bytes MakeBmp(const BmpLayout& layout)
{
    const uint32_t rows = (uint32_t)(layout.height < 0 ? -layout.height : layout.height);
    const uint32_t pixelBytes = layout.bits / 8;
    const uint32_t rowBytes = (uint32_t)layout.width * pixelBytes;
    const uint32_t stride = (rowBytes + 3) & ~3u;

    Bytes bmp = {'B', 'M'};
    PutLittle(bmp, 0, 4); // file size, set at the end
    PutLittle(bmp, 0, 4);
    PutLittle(bmp, 0, 4); // offset of the rows, set below
    PutLittle(bmp, layout.infoBytes, 4);
    PutLittle(bmp, (uint32_t)layout.width, 4);
    PutLittle(bmp, (uint32_t)layout.height, 4);
    PutLittle(bmp, 1, 2);
    PutLittle(bmp, layout.bits, 2);
    PutLittle(bmp, layout.compression, 4);
    PutLittle(bmp, stride * rows, 4);
    PutLittle(bmp, 2835, 4);
    PutLittle(bmp, 2835, 4);
    PutLittle(bmp, layout.palette.size(), 4);
    PutLittle(bmp, 0, 4);
    bmp.resize(14 + layout.infoBytes, 0);
    for (size_t i = 0; i < layout.masks.size(); ++i)
    {
        const size_t offset = 54 + 4 * i;
        if (offset + 4 > bmp.size())
            bmp.resize(offset + 4, 0);
        SetLittle(bmp, offset, layout.masks[i], 4);
    }
    for (uint32_t entry : layout.palette)
        PutLittle(bmp, entry, 4); // blue, green, red, reserved
    SetLittle(bmp, 10, bmp.size(), 4);
    for (uint32_t r = 0; r < rows; ++r)
    {
        const uint32_t y = layout.height < 0 ? r : rows - 1 - r;
        for (int32_t x = 0; x < layout.width; ++x)
            PutLittle(bmp, layout.pixels[(size_t)y * layout.width + x], pixelBytes);
        bmp.resize(bmp.size() + stride - rowBytes, 0);
    }
    SetLittle(bmp, 2, bmp.size(), 4);
    return bmp;
}

// An 8-bit run-length bitmap of the given codes.
Bytes MakeRle8(int32_t width, int32_t height, const std::vector<uint32_t>& palette, const Bytes& codes)
{
    Bytes bmp = MakeBmp({width, 0, 8, 1, 40, {}, palette, {}});
    SetLittle(bmp, 22, (uint32_t)height, 4);
    bmp.insert(bmp.end(), codes.begin(), codes.end());
    SetLittle(bmp, 2, bmp.size(), 4);
    return bmp;
}

// Each kind of bitmap the reader takes, with the format and values it gives.
TEST(BmpReader, ReadsEachKindOfBitmap)
{
    struct Case
    {
        const char* name;
        BmpLayout layout;
        int32_t format;
        std::vector<uint64_t> expected; // top row first
    };
    const std::vector<uint32_t> palette = {0x302010, 0xFF0000, 0x00FF00};
    const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 0};
    const std::vector<uint64_t> paletteColours = {0x302010, 0xFF0000, 0x00FF00, 0x00FF00, 0xFF0000, 0x302010};
    const std::vector<uint32_t> rgb = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
    const std::vector<uint64_t> rgbKept(rgb.begin(), rgb.end());
    const Case cases[] = {
        {"8-bit, bottom-up", {3, 2, 8, 0, 40, {}, palette, indices}, ZTI_PF_R8G8B8, paletteColours},
        {"8-bit, top-down", {3, -2, 8, 0, 40, {}, palette, indices}, ZTI_PF_R8G8B8, paletteColours},
        // The palette follows a larger info header, not the first 40 bytes of it.
        {"8-bit, 124-byte header", {3, 2, 8, 0, 124, {}, palette, indices}, ZTI_PF_R8G8B8, paletteColours},
        // No 16-bit format holds 5-bit green: each field is widened to 8 bits by
        // repeating its bits, so 31 gives 255, 1 gives 8 and 16 gives 132.
        {"16-bit, default 5-5-5",
         {4, 1, 16, 0, 40, {}, {}, {0x7FFF, 0x001F, 0x0421, 0x4200}},
         ZTI_PF_R8G8B8,
         {0xFFFFFF, 0x0000FF, 0x080808, 0x848400}},
        {"16-bit, 5-5-5 masks",
         {2, 1, 16, 3, 40, {0x7C00, 0x03E0, 0x001F}, {}, {0x03E0, 0x5294}},
         ZTI_PF_R8G8B8,
         {0x00FF00, 0xA5A5A5}},
        {"16-bit, 4-4-4 masks without alpha",
         {2, 1, 16, 3, 40, {0x0F00, 0x00F0, 0x000F}, {}, {0x0F12, 0x00F0}},
         ZTI_PF_R8G8B8,
         {0xFF1122, 0x00FF00}},
        {"16-bit, 5-6-5 masks",
         {3, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {}, {0xF800, 0x07E0, 0x1234}},
         ZTI_PF_R5G6B5,
         {0xF800, 0x07E0, 0x1234}},
        // A colour table after the three masks of a 40-byte header is no alpha
        // mask: magenta and green stay opaque 5-6-5 colours.
        {"16-bit, 5-6-5 masks and a colour table",
         {2, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xFF00FF, 0x00FF00}, {0xF81F, 0x07E0}},
         ZTI_PF_R5G6B5,
         {0xF81F, 0x07E0}},
        {"16-bit, 1-5-5-5 masks",
         {2, 1, 16, 3, 56, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, {0xFC00, 0x03E0}},
         ZTI_PF_R5G5B5A1,
         {0xF801, 0x07C0}},
        {"16-bit, alpha bit-fields after a 40-byte header",
         {2, 1, 16, 6, 40, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, {0xFC00, 0x03E0}},
         ZTI_PF_R5G5B5A1,
         {0xF801, 0x07C0}},
        {"16-bit, 4-4-4-4 masks",
         {1, 1, 16, 3, 56, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, {0xF123}},
         ZTI_PF_R4G4B4A4,
         {0x123F}},
        {"24-bit, bottom-up, padded rows", {3, 2, 24, 0, 40, {}, {}, rgb}, ZTI_PF_R8G8B8, rgbKept},
        {"24-bit, top-down", {3, -2, 24, 0, 40, {}, {}, rgb}, ZTI_PF_R8G8B8, rgbKept},
        {"24-bit, 124-byte header", {3, 2, 24, 0, 124, {}, {}, rgb}, ZTI_PF_R8G8B8, rgbKept},
        {"24-bit, red in the low byte",
         {1, 1, 24, 3, 40, {0x0000FF, 0x00FF00, 0xFF0000}, {}, {0x112233}},
         ZTI_PF_R8G8B8,
         {0x332211}},
        // Bytes 10 20 30 40: blue, green, red, alpha.
        {"32-bit, default masks", {1, 1, 32, 0, 40, {}, {}, {0x40302010}}, ZTI_PF_R8G8B8A8, {0x30201040}},
        // One pixel's fourth byte set makes every fourth byte alpha, 0 included;
        // where all are 0 the pixels are opaque.
        {"32-bit, default masks, one alpha byte set",
         {2, 1, 32, 0, 40, {}, {}, {0x00302010, 0x01302010}},
         ZTI_PF_R8G8B8A8,
         {0x30201000, 0x30201001}},
        {"32-bit, default masks, every alpha byte 0",
         {2, 1, 32, 0, 124, {}, {}, {0x00302010, 0x00FFFFFF}},
         ZTI_PF_R8G8B8A8,
         {0x302010FF, 0xFFFFFFFF}},
        // Three masks after a 40-byte header: the pixels follow at once, and the
        // first of them is no alpha mask.
        {"32-bit, three masks, no alpha",
         {2, 1, 32, 3, 40, {0xFF0000, 0x00FF00, 0x0000FF}, {}, {0x40302010, 0xC0000000}},
         ZTI_PF_R8G8B8A8,
         {0x302010FF, 0x000000FF}},
        // Fields wider than 8 bits keep their top 8 bits; the 2-bit alpha 3 widens to 255.
        {"32-bit, 2-10-10-10 masks",
         {1, 1, 32, 3, 56, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, {}, {0xFFF80001}},
         ZTI_PF_R8G8B8A8,
         {0xFF8000FF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReaderRun run(ReadBmp, MakeBmp(c.layout));
        ASSERT_EQ(run.m_Result, 1u);
        EXPECT_EQ(run.m_Format, c.format);
        EXPECT_EQ(run.m_Width, (uint32_t)c.layout.width);
        EXPECT_EQ(run.m_Height, (uint32_t)(c.layout.height < 0 ? -c.layout.height : c.layout.height));
        EXPECT_EQ(run.m_Pixels.GetSize(), GetSurfaceSize(c.format, run.m_Width, run.m_Height));
        ExpectPixels(run, c.expected);
    }
}

// The last row may end at the end of the file without its padding: each pixel
// is read with exactly its own bytes.
TEST(BmpReader, LastRowWithoutPaddingEndsTheFile)
{
    for (uint16_t bits : {16, 24})
    {
        SCOPED_TRACE(bits);
        Bytes file = MakeBmp({1, 1, bits, 0, 40, {}, {}, {0x7C1F}});
        file.resize(file.size() - (4 - bits / 8));
        SetLittle(file, 2, file.size(), 4);
        const ReaderRun run(ReadBmp, file);
        ASSERT_EQ(run.m_Result, 1u);
        EXPECT_EQ(run.Pixel(0, 0), bits == 16 ? 0xFF00FFu : 0x007C1Fu);
    }
}

// Run-length bitmaps: runs, stored indices with their padding byte, moves, ends
// of rows and of the bitmap; pixels outside the image are dropped, skipped ones
// stay 0.
TEST(BmpReader, DecodesRunLengthBitmaps)
{
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // Stored bottom row first: row 2 of the image, then row 1, then a move to row 0.
    const Bytes codes = {
        2, 1, 0, 3, 2, 3, 1, 0, // run of two 1s, then 2, 3, 1 (the third pixel is past the width)
        0, 0,                   // end of row
        0, 2, 1, 0,             // move one right: first pixel skipped
        1, 3, 0, 0,             // a 3, end of row
        3, 2, 0, 1,             // run of three 2s, one dropped; end of bitmap
    };
    const ReaderRun run(ReadBmp, MakeRle8(3, 3, palette, codes));
    ASSERT_EQ(run.m_Result, 1u);
    EXPECT_EQ(run.m_Format, ZTI_PF_R8G8B8);
    ExpectPixels(run,
                 {0x00FF00, 0x00FF00, 0x00FF00, 0x000000, 0x0000FF, 0x000000, 0xFF0000, 0xFF0000, 0x00FF00});
}

// A colour count of 0 means the whole palette of 256 entries, plain or run-length.
TEST(BmpReader, ColourCountZeroMeansTheWholePalette)
{
    std::vector<uint32_t> palette(256, 0);
    palette[200] = 0x123456;
    palette[255] = 0xABCDEF;
    for (Bytes file : {MakeBmp({2, 1, 8, 0, 40, {}, palette, {200, 255}}),
                       MakeRle8(2, 1, palette, {1, 200, 1, 255, 0, 1})})
    {
        SetLittle(file, 46, 0, 4);
        const ReaderRun run(ReadBmp, file);
        ASSERT_EQ(run.m_Result, 1u);
        ExpectPixels(run, {0x123456, 0xABCDEF});
    }
}

// A run-length image must write enough of its pixels to be believed: an end of
// the bitmap leaves the rest 0, so a few bytes could claim any size. Up to 64
// pixels per pixel written and 65536 more are taken; beyond that the file is
// refused before storage for it is taken.
TEST(BmpReader, RunLengthImagesMustWriteTheirPixels)
{
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000};
    const Bytes oneRun = {255, 1, 0, 1}; // 255 red pixels, end of bitmap
    const uint32_t believed = 64 * 255 + 65536;
    const ReaderRun widest(ReadBmp, MakeRle8((int32_t)believed, 1, palette, oneRun));
    ASSERT_EQ(widest.m_Result, 1u);
    EXPECT_EQ(widest.Pixel(254, 0), 0xFF0000u);
    EXPECT_EQ(widest.Pixel(255, 0), 0u);
    EXPECT_EQ(ReaderRun(ReadBmp, MakeRle8((int32_t)believed + 1, 1, palette, oneRun)).m_Result,
              (uint32_t)ZTI_READ_BROKEN);

    // 1,080 bytes that declare 37 x 16,777,239 pixels and write a few rows.
    Bytes codes;
    while (codes.size() + 54 + 8 + 2 < 1080)
        codes.insert(codes.end(), {37, 1, 0, 0});
    codes.insert(codes.end(), {0, 1});
    const Bytes bomb = MakeRle8(37, 16777239, palette, codes);
    ASSERT_EQ(bomb.size(), 1080u);
    EXPECT_EQ(ReaderRun(ReadBmp, bomb).m_Result, (uint32_t)ZTI_READ_BROKEN);
    CImage image;
    EXPECT_LT(zttest::LargestHeapRequestDuring([&] { EXPECT_EQ(zttest::LoadBytes(image, bomb), 0u); }),
              1u << 20);
}

// Malformed, cut and unsupported files are refused, and nothing is read past their end.
TEST(BmpReader, RefusesMalformedFiles)
{
    const Bytes paletted = MakeBmp({3, 2, 8, 0, 40, {}, {0x302010, 0xFF0000, 0x00FF00}, {0, 1, 2, 2, 1, 0}});
    const Bytes rgb = MakeBmp({3, 2, 24, 0, 40, {}, {}, {1, 2, 3, 4, 5, 6}});
    const Bytes runs = MakeRle8(2, 1, {0x000000, 0xFF0000}, {2, 1, 0, 1});
    const Bytes masked = MakeBmp({1, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {}, {0x1234}});
    const auto cut = [](size_t bytes)
    {
        return [=](Bytes& file)
        {
            file.resize(file.size() - bytes);
            SetLittle(file, 2, file.size(), 4);
        };
    };
    zttest::ExpectRefused(
        ReadBmp,
        {
            {"shorter than the headers", rgb,
             [](Bytes& f)
             {
                 f.resize(53);
                 SetLittle(f, 2, 53, 4);
             },
             false},
            {"no BM", rgb, Patch(0, 'B' | 'A' << 8, 2), false, ZTI_READ_DECLINED},
            {"12-byte info header", rgb, Patch(14, 12, 4), false, ZTI_READ_DECLINED},
            {"embedded JPEG", rgb, Patch(30, 4, 4), false, ZTI_READ_DECLINED},
            {"embedded PNG", rgb, Patch(30, 5, 4), false, ZTI_READ_DECLINED},
            {"compression 7", rgb, Patch(30, 7, 4), false},
            {"run-length 4-bit on 8 bits", paletted, Patch(30, 2, 4), false},
            {"run-length, no end", runs, cut(2), true},
            {"run-length, index past the palette", runs, Patch(runs.size() - 3, 2, 1), true},
            {"run-length, move cut", runs,
             [](Bytes& f)
             {
                 f.resize(f.size() - 4);
                 f.insert(f.end(), {0, 2, 1});
                 SetLittle(f, 2, f.size(), 4);
             },
             true},
            {"run-length, stored indices cut", runs,
             [](Bytes& f)
             {
                 f.resize(f.size() - 4);
                 f.insert(f.end(), {0, 5, 1, 1});
                 SetLittle(f, 2, f.size(), 4);
             },
             true},
            {"run-length, rows start at the end", runs, Patch(10, runs.size(), 4), false},
            {"run-length flag on 24 bits", rgb, Patch(30, 2, 4), false},
            {"1 bit", rgb, Patch(28, 1, 2), false, ZTI_READ_DECLINED},
            {"4 bits", rgb, Patch(28, 4, 2), false, ZTI_READ_DECLINED},
            {"0 bits", rgb, Patch(28, 0, 2), false},
            {"48 bits", rgb, Patch(28, 48, 2), false},
            {"257 palette entries", paletted, Patch(46, 257, 4), false},
            {"palette past the end", paletted, Patch(46, 200, 4), false},
            // A count of 0 means all 256 entries, which this file does not hold.
            {"whole palette past the end", paletted, Patch(46, 0, 4), false},
            {"index past the palette", paletted, Patch(46, 2, 4), true},
            {"masks cut", masked,
             [](Bytes& f)
             {
                 f.resize(65);
                 SetLittle(f, 2, 65, 4);
             },
             false},
            {"last row one byte short", rgb, cut(4), false},
            {"rows start past the end", rgb, Patch(10, 0xFFFFFFF0u, 4), false},
            {"zero width", rgb, Patch(18, 0, 4), false},
            {"zero height", rgb, Patch(22, 0, 4), false},
            {"negative width", rgb, Patch(18, (uint32_t)-3, 4), false},
            {"most negative height", rgb, Patch(22, 0x80000000u, 4), false},
            {"huge width and height", rgb,
             [](Bytes& f)
             {
                 SetLittle(f, 18, 0x10000, 4);
                 SetLittle(f, 22, 0x10000, 4);
             },
             false},
        });
}

class BmpMagickTest : public zttest::ImageFilesTest
{
};

// A picture with a few pure colours, so that 5- and 6-bit channels hold them exactly.
const char* const kPicture = "-size 5x3 xc:red -fill blue -draw 'point 1,0' -fill lime -draw 'point 4,2' "
                             "-fill white -draw 'point 0,2' -fill black -draw 'point 2,1'";
const char* const kTransparentPicture =
    "-size 5x3 xc:none -fill red -draw 'point 1,0' -fill lime -draw 'point 4,2' -fill blue -draw 'point 0,1'";

// ImageMagick's bitmaps are taken by the reader, with the pixels ImageMagick decodes.
TEST_F(BmpMagickTest, ReadsImageMagickBitmaps)
{
    struct Case
    {
        std::string arguments;
        const char* name;
        const char* prefix;
        int32_t format;
        uint32_t referenceMask = 0xFFFFFFFF; // bits of ImageMagick's 8-bit channels the reader sees
    };
    // 8-bit palette bitmaps are run-length encoded unless told otherwise.
    const std::string gradient = "-size 3x20 gradient:red-blue -type palette";
    const Case cases[] = {
        {gradient + " -compress none", "palette.bmp", "", ZTI_PF_R8G8B8},
        {gradient + " -compress none", "palette3.bmp", "bmp3:", ZTI_PF_R8G8B8},
        {gradient, "rle8.bmp", "", ZTI_PF_R8G8B8},
        {gradient, "rle8_3.bmp", "bmp3:", ZTI_PF_R8G8B8},
        // Long runs of a flat background: the codes write every pixel.
        {"-size 300x200 xc:white -fill red -draw 'circle 150,100 150,20' -type palette -compress RLE",
         "rle8_flat.bmp", "bmp3:", ZTI_PF_R8G8B8},
        {std::string(kPicture) + " -type truecolor", "truecolour.bmp", "", ZTI_PF_R8G8B8},
        {std::string(kPicture) + " -type truecolor", "truecolour3.bmp", "bmp3:", ZTI_PF_R8G8B8},
        {"-size 4x3 xc:'rgba(255,0,0,0.5)' -fill 'rgba(0,0,255,0.25)' -draw 'point 1,0'", "alpha.bmp", "",
         ZTI_PF_R8G8B8A8},
        {std::string(kPicture) + " -alpha off -define bmp:subtype=RGB565", "565.bmp", "", ZTI_PF_R5G6B5},
        {std::string(kPicture) + " -alpha off -define bmp:subtype=RGB555", "555.bmp", "", ZTI_PF_R8G8B8},
        {std::string(kTransparentPicture) + " -define bmp:subtype=ARGB1555", "1555.bmp", "", ZTI_PF_R5G5B5A1},
        {std::string(kTransparentPicture) + " -define bmp:subtype=ARGB4444", "4444.bmp", "", ZTI_PF_R4G4B4A4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zttest::ExpectReadAsMagick(ReadBmp, zttest::MagickFile(c.arguments, c.name, c.prefix), c.format,
                                   c.referenceMask);
    }
}

// ImageMagick's bitmaps with 108- and 124-byte headers load whatever their
// stored file size says: with bytes after the pixels, and with a size of 0.
// ImageMagick's run-length bitmaps load with a colour count of 0.
TEST_F(BmpMagickTest, StoredSizeAndColourCountDoNotRefuse)
{
    struct Case
    {
        std::string arguments;
        const char* name;
        uint32_t infoBytes;
        std::function<void(Bytes&)> change;
    };
    const std::string linear = std::string(kPicture) + " -type truecolor -set colorspace RGB";
    const std::string picture = std::string(kPicture) + " -type truecolor";
    const std::string runs = "-size 40x20 gradient:red-blue -type palette";
    const auto trailing = [](Bytes& f) { f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7}); };
    const Case cases[] = {
        {linear, "v4_trailing.bmp", 108, trailing},     {linear, "v4_size0.bmp", 108, Patch(2, 0, 4)},
        {picture, "v5_trailing.bmp", 124, trailing},    {picture, "v5_size0.bmp", 124, Patch(2, 0, 4)},
        {runs, "rle_count0.bmp", 124, Patch(46, 0, 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const zttest::MagickFile file(c.arguments, c.name);
        const zttest::DecodedImage decoded = zttest::DecodeWithMagick(file.Path());
        Bytes bytes = file.GetBytes();
        ASSERT_EQ(zttest::ReadFileBytes(file.Path()).size(), bytes.size());
        EXPECT_EQ(bytes[14], c.infoBytes);
        c.change(bytes);
        CImage image;
        ASSERT_EQ(zttest::LoadBytes(image, bytes), 1u);
        const ReaderRun run(ReadBmp, bytes);
        ASSERT_EQ(run.m_Result, 1u);
        ASSERT_EQ(run.m_Width, decoded.width);
        ASSERT_EQ(run.m_Height, decoded.height);
        for (uint32_t y = 0; y < run.m_Height; ++y)
            for (uint32_t x = 0; x < run.m_Width; ++x)
                EXPECT_EQ(run.Pixel(x, y), ConvertPixel(ZTI_PF_R8G8B8A8, run.m_Format, decoded.At(x, y)))
                    << x << "," << y;
    }
}

// A 5-6-5 bitmap with a colour table after its three masks reads as Pillow
// reads it: opaque magenta and green, green with all six bits.
TEST_F(BmpMagickTest, ColourTableAfterMasksIsNoAlphaMask)
{
    const Bytes file =
        MakeBmp({2, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xFF00FF, 0x00FF00}, {0xF81F, 0x07E0}});
    const zttest::CScratchDirectory scratch;
    const std::string path = scratch.PathOf("565_table.bmp");
    std::ofstream(path, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
    const std::vector<uint32_t> pillow = zttest::DecodeWithPillow(path);
    EXPECT_EQ(pillow, (std::vector<uint32_t>{0xFF00FFFF, 0x00FF00FF}));
    const ReaderRun run(ReadBmp, file);
    ASSERT_EQ(run.m_Result, 1u);
    ASSERT_EQ(run.m_Format, ZTI_PF_R5G6B5);
    for (uint32_t x = 0; x < 2; ++x)
        EXPECT_EQ(run.Pixel(x, 0), ConvertPixel(ZTI_PF_R8G8B8A8, ZTI_PF_R5G6B5, pillow[x]));
}

// Bitmaps the reader declines (4 bits, the 12-byte header) still load,
// through FreeImage, with ImageMagick's colours.
TEST_F(BmpMagickTest, DeclinedBitmapsLoadThroughFreeImage)
{
    struct Case
    {
        std::string arguments;
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {
        {std::string(kPicture) + " -type palette", "4bit.bmp", "bmp3:"},
        {std::string(kPicture) + " -type truecolor", "os2.bmp", "bmp2:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zttest::ExpectDeclinedButLoaded(ReadBmp, zttest::MagickFile(c.arguments, c.name, c.prefix));
    }
}
} // namespace
