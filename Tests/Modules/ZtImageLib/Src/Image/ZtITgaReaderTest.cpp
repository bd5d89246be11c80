// The TGA reader on files built here byte by byte and on files written by
// ImageMagick: colour-mapped, true-colour and grey images, plain and run-length,
// in every stored order, come out in their packed formats top row first; and
// malformed or cut files are refused without a read past their end.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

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

struct TgaLayout
{
    uint8_t imageType;
    uint16_t width, height;
    uint8_t pixelBits;
    uint8_t descriptor;
    Bytes body; // pixel data or packets, as stored
    Bytes id = {};
    uint16_t firstEntry = 0;
    uint8_t entryBits = 0; // 0: no colour map
    Bytes map = {};
};

Bytes MakeTga(const TgaLayout& layout)
{
    Bytes tga = {(uint8_t)layout.id.size(), (uint8_t)(layout.entryBits != 0 ? 1 : 0), layout.imageType};
    const uint32_t entryBytes = (layout.entryBits + 7) / 8;
    PutLittle(tga, layout.firstEntry, 2);
    PutLittle(tga, entryBytes != 0 ? layout.map.size() / entryBytes : 0, 2);
    tga.push_back(layout.entryBits);
    PutLittle(tga, 0, 4);
    PutLittle(tga, layout.width, 2);
    PutLittle(tga, layout.height, 2);
    tga.push_back(layout.pixelBits);
    tga.push_back(layout.descriptor);
    for (const Bytes* part : {&layout.id, &layout.map, &layout.body})
        tga.insert(tga.end(), part->begin(), part->end());
    // Short files are padded as many writers do (a footer), so that the size test passes.
    if (tga.size() < 26)
        tga.resize(26, 0);
    return tga;
}

TEST(TgaReader, ReadsEachKindOfImage)
{
    struct Case
    {
        const char* name;
        TgaLayout layout;
        int32_t format;
        std::vector<uint64_t> expected; // top row first
    };
    // Four 24-bit pixels stored in file order: 0x010203, 0x040506 / 0x070809, 0x0A0B0C.
    const Bytes four = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    const Bytes map24 = {0x10, 0x20, 0x30, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0};
    const Case cases[] = {
        {"bottom-up", {2, 2, 2, 24, 0x00, four}, ZTI_PF_R8G8B8, {0x070809, 0x0A0B0C, 0x010203, 0x040506}},
        {"top-down", {2, 2, 2, 24, 0x20, four}, ZTI_PF_R8G8B8, {0x010203, 0x040506, 0x070809, 0x0A0B0C}},
        {"top-down, right to left",
         {2, 2, 2, 24, 0x30, four},
         ZTI_PF_R8G8B8,
         {0x040506, 0x010203, 0x0A0B0C, 0x070809}},
        {"bottom-up, right to left",
         {2, 2, 2, 24, 0x10, four},
         ZTI_PF_R8G8B8,
         {0x0A0B0C, 0x070809, 0x040506, 0x010203}},
        {"32-bit with alpha", {2, 1, 1, 32, 0x28, {0x10, 0x20, 0x30, 0x40}}, ZTI_PF_R8G8B8A8, {0x30201040}},
        // 1-5-5-5: the attribute bit is dropped, each 5-bit field is widened to 8
        // bits by repeating its bits (31 gives 255, 16 gives 132, 1 gives 8).
        {"16-bit",
         {2, 4, 1, 16, 0x20, {0xFF, 0xFF, 0xE0, 0x03, 0x41, 0xC0, 0x21, 0x04}},
         ZTI_PF_R8G8B8,
         {0xFFFFFF, 0x00FF00, 0x841008, 0x080808}},
        {"8-bit 3-3-2", {2, 1, 1, 8, 0x20, {0xE3}}, ZTI_PF_R3G3B2, {0xE3}},
        {"ID and colour map skipped",
         {2, 1, 1, 24, 0x20, {3, 2, 1}, {'i', 'd'}, 0, 24, map24},
         ZTI_PF_R8G8B8,
         {0x010203}},
        {"grey", {3, 2, 1, 8, 0x20, {0x00, 0x80}}, ZTI_PF_R8G8B8, {0x000000, 0x808080}},
        // Grey with alpha: the grey byte, then the alpha byte of each 2-byte pixel.
        {"grey with alpha",
         {3, 2, 1, 16, 0x28, {0x80, 0xFF, 0x40, 0x00}},
         ZTI_PF_R8G8B8A8,
         {0x808080FF, 0x40404000}},
        {"run-length grey with alpha",
         {11, 3, 1, 16, 0x28, {0x81, 0x80, 0x7F, 0x00, 0x40, 0x01}},
         ZTI_PF_R8G8B8A8,
         {0x8080807F, 0x8080807F, 0x40404001}},
        {"colour-mapped, 24-bit entries",
         {1, 3, 1, 8, 0x20, {2, 3, 5}, {}, 2, 24, map24},
         ZTI_PF_R8G8B8,
         {0x302010, 0xFF0000, 0x0000FF}},
        {"colour-mapped, 16-bit indices and entries",
         {1, 2, 1, 16, 0x20, {1, 0, 0, 0}, {}, 0, 16, {0x00, 0x7C, 0xE0, 0x03}},
         ZTI_PF_R8G8B8,
         {0x00FF00, 0xFF0000}},
        {"colour-mapped, 32-bit entries",
         {1, 1, 1, 8, 0x20, {0}, {}, 0, 32, {0x10, 0x20, 0x30, 0x40}},
         ZTI_PF_R8G8B8A8,
         {0x30201040}},
        // A run of four crossing into the next row, then a raw packet of two.
        {"run-length colour",
         {10, 3, 2, 24, 0x20, {0x83, 3, 2, 1, 0x01, 6, 5, 4, 9, 8, 7}},
         ZTI_PF_R8G8B8,
         {0x010203, 0x010203, 0x010203, 0x010203, 0x040506, 0x070809}},
        {"run-length grey, bottom-up",
         {11, 2, 2, 8, 0x00, {0x81, 0x10, 0x01, 0x20, 0x30}},
         ZTI_PF_R8G8B8,
         {0x202020, 0x303030, 0x101010, 0x101010}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReaderRun run(ReadTga, MakeTga(c.layout));
        ASSERT_EQ(run.m_Result, 1u);
        EXPECT_EQ(run.m_Format, c.format);
        EXPECT_EQ(run.m_Width, c.layout.width);
        EXPECT_EQ(run.m_Height, c.layout.height);
        EXPECT_EQ(run.m_Pixels.GetSize(), GetSurfaceSize(c.format, run.m_Width, run.m_Height));
        ExpectPixels(run, c.expected);
    }
}

// Malformed, cut and unsupported files are refused, and nothing is read past their end.
TEST(TgaReader, RefusesMalformedFiles)
{
    const Bytes plain = MakeTga({2, 3, 3, 24, 0x20, Bytes(27, 0x55)});
    const Bytes mapped = MakeTga({1, 2, 1, 8, 0x20, {0, 1}, {}, 0, 24, Bytes(6, 0x11)});
    // One run of nine pixels after a 10-byte image ID: the packet byte is at 28.
    const Bytes runs = MakeTga({10, 3, 3, 24, 0x20, {0x88, 1, 2, 3}, Bytes(10, 'i')});
    const auto cut = [](size_t bytes) { return [=](Bytes& file) { file.resize(file.size() - bytes); }; };
    zttest::ExpectRefused(
        ReadTga,
        {
            {"25 bytes", plain, [](Bytes& f) { f.resize(25); }, false},
            {"the header alone", plain, [](Bytes& f) { f.resize(18); }, false},
            {"17 bytes", plain, [](Bytes& f) { f.resize(17); }, false, ZTI_READ_DECLINED},
            {"colour map type 2", plain, Patch(1, 2, 1), false, ZTI_READ_DECLINED},
            {"image type 0", plain, Patch(2, 0, 1), false, ZTI_READ_DECLINED},
            {"image type 12", plain, Patch(2, 12, 1), false, ZTI_READ_DECLINED},
            {"image type 9", mapped, Patch(2, 9, 1), false, ZTI_READ_DECLINED},
            {"pixel depth 15", plain, Patch(16, 15, 1), false, ZTI_READ_DECLINED},
            {"descriptor bit 6", plain, Patch(17, 0x60, 1), false, ZTI_READ_DECLINED},
            {"map length 0", mapped, Patch(5, 0, 2), false, ZTI_READ_DECLINED},
            {"map entry of 12 bits", mapped, Patch(7, 12, 1), false, ZTI_READ_DECLINED},
            {"map entry of 15 bits", mapped, Patch(7, 15, 1), false, ZTI_READ_DECLINED},
            {"colour-mapped without a map", mapped, Patch(1, 0, 1), false, ZTI_READ_DECLINED},
            {"zero width", plain, Patch(12, 0, 2), false},
            {"zero height", plain, Patch(14, 0, 2), false},
            {"pixels one byte short", plain, cut(1), false},
            {"image ID past the end", plain, Patch(0, 255, 1), false},
            {"map past the end", mapped, Patch(5, 0xFFFF, 2), false},
            {"largest width and height", plain,
             [](Bytes& f)
             {
                 SetLittle(f, 12, 0xFFFF, 2);
                 SetLittle(f, 14, 0xFFFF, 2);
             },
             false},
            {"index below the first entry", mapped, Patch(3, 1, 2), true},
            {"index past the map", mapped, Patch(5, 1, 2), true},
            {"packets over the pixel count", runs, Patch(28, 0x89, 1), false},
            {"more pixels than packets can cover", runs,
             [](Bytes& f)
             {
                 SetLittle(f, 12, 0x8000, 2);
                 SetLittle(f, 14, 0x7FFF, 2);
             },
             false},
            {"packets stop early", runs, Patch(28, 0x87, 1), false},
            {"run value cut", runs, cut(1), false},
            {"raw packet cut", runs, Patch(28, 0x08, 1), false},
        });
}

class TgaMagickTest : public zttest::ImageFilesTest
{
};

// ImageMagick's TGA files of each type are taken by the reader, with the pixels
// ImageMagick decodes.
TEST_F(TgaMagickTest, ReadsImageMagickFiles)
{
    struct Case
    {
        std::string arguments;
        const char* name;
        int32_t format;
    };
    const std::string picture = "-size 5x3 xc:red -fill blue -draw 'point 1,0' -fill lime -draw 'point 4,2' "
                                "-fill white -draw 'point 0,2' -alpha off";
    const std::string grey = "-size 7x5 gradient:white-black -type grayscale";
    const std::string alpha = "-size 4x3 xc:'rgba(255,0,0,0.5)' -fill 'rgba(0,0,255,0.25)' -draw 'point 1,0'";
    const Case cases[] = {
        {picture, "colour.tga", ZTI_PF_R8G8B8},
        {picture + " -compress rle", "colour_rle.tga", ZTI_PF_R8G8B8},
        {alpha, "alpha.tga", ZTI_PF_R8G8B8A8},
        {alpha + " -compress rle", "alpha_rle.tga", ZTI_PF_R8G8B8A8},
        {grey, "grey.tga", ZTI_PF_R8G8B8},
        {grey + " -compress rle", "grey_rle.tga", ZTI_PF_R8G8B8},
        {"-size 3x20 gradient:red-blue -type palette", "mapped.tga", ZTI_PF_R8G8B8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const zttest::MagickFile file(c.arguments, c.name);
        zttest::ExpectReadAsMagick(ReadTga, file, c.format);
        // Through the whole load the file arrives the same way.
        CImage image;
        ASSERT_EQ(image.LoadFile(file.Path().c_str()), 1u);
        EXPECT_EQ(image.m_Format, c.format);
    }
}

// A file under 26 bytes is read like any other.
TEST_F(TgaMagickTest, ReadsTinyFiles)
{
    const zttest::MagickFile file("-size 5x3 gradient:white-black -type grayscale -compress rle", "tiny.tga");
    ASSERT_LT(file.GetBytes().size(), 26u);
    zttest::ExpectReadAsMagick(ReadTga, file, ZTI_PF_R8G8B8);
}

// A TGA file the reader finds malformed ends the load: FreeImage, which trusts
// the header and the packets (and writes past its bitmap when they run over),
// never sees it. Colour-mapped run-length files go to FreeImage when their
// packets cover the image, and fail the load when they do not.
TEST_F(TgaMagickTest, MalformedFilesEndTheLoad)
{
    // Type 11, 2565 x 3: packets of 128 grey pixels that run past the image.
    Bytes overrun = MakeTga({11, 2565, 3, 8, 0x00, {}});
    for (int i = 0; i < 62; ++i)
        overrun.insert(overrun.end(), {0xFF, 0x40});
    Bytes header = MakeTga({2, 5, 3, 24, 0x20, {}});
    header.resize(18);
    Bytes cutShort = MakeTga({2, 5, 3, 24, 0x20, Bytes(45, 0x80)});
    cutShort.resize(cutShort.size() - 3);
    // Type 9: a 2 x 2 image of map entries 0 (red) and 1 (blue), one run each.
    const Bytes map = {0, 0, 0xFF, 0xFF, 0, 0};
    const Bytes mappedRuns = MakeTga({9, 2, 2, 8, 0x20, {0x81, 0, 0x81, 1}, {}, 0, 24, map});
    Bytes mappedOverrun = mappedRuns;
    mappedOverrun[mappedOverrun.size() - 2] = 0x82;

    for (const Bytes* file : {&overrun, &header, &cutShort, &mappedOverrun})
    {
        CImage image;
        EXPECT_EQ(zttest::LoadBytes(image, *file), 0u);
    }
    EXPECT_EQ(ReaderRun(ReadTga, overrun).m_Result, (uint32_t)ZTI_READ_BROKEN);
    EXPECT_EQ(ReaderRun(ReadTga, mappedRuns).m_Result, (uint32_t)ZTI_READ_DECLINED);
    CImage image;
    ASSERT_EQ(zttest::LoadBytes(image, mappedRuns), 1u);
    ASSERT_EQ(image.m_Width, 2u);
    EXPECT_EQ(ConvertPixel(image.m_Format, ZTI_PF_R8G8B8, WordAt(image, 1, 0)), 0xFF0000u);
    EXPECT_EQ(ConvertPixel(image.m_Format, ZTI_PF_R8G8B8, WordAt(image, 0, 1)), 0x0000FFu);
}
} // namespace
