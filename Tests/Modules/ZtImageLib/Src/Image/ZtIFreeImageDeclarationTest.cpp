// The sizes the screening reads from the headers of the formats FreeImage
// cannot size before decoding, against FreeImage's own report of real files
// made here: by FreeImage's writers, ImageMagick and PIL, and byte by byte
// for IFF, which none of them writes. Each is the size FreeImage reports, and
// a report one larger in either side does not match it.
#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageDetect.h"
#include "Image/ZtIFreeImageScreening.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "ReaderTestSupport.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using zttest::Bytes;

// The bytes of the file a Python program with PIL saves at `path` (the
// extension of name gives the format); double quotes only in program.
Bytes PilBytes(const std::string& program, const std::string& name)
{
    const std::string path = testing::TempDir() + "zti_declaration_" + std::to_string(getpid()) + "_" + name;
    const std::string command =
        "/usr/bin/python3 -c 'import sys; from PIL import Image; path = sys.argv[1]; " + program + "' '" +
        path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes file = zttest::ReadFileBytes(path);
    std::remove(path.c_str());
    return file;
}

Bytes MagickBytes(const std::string& arguments, const std::string& name)
{
    return zttest::MagickFile(arguments, name).GetBytes();
}

// A width x height RGB gradient saved by FreeImage's own writer of fileType,
// through a palette for GIF. (Its JPEG 2000 writers code six resolutions,
// which need 32 pixels a side.)
Bytes FreeImageWriterBytes(FREE_IMAGE_FORMAT fileType, uint32_t width, uint32_t height)
{
    FIBITMAP* rgb = FreeImage_Allocate((int)width, (int)height, 24);
    for (uint32_t y = 0; y < height; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(rgb, (int)y);
        for (uint32_t x = 0; x < width; ++x)
        {
            row[3 * x + FI_RGBA_RED] = (BYTE)(x * 255 / width);
            row[3 * x + FI_RGBA_GREEN] = (BYTE)(y * 255 / height);
            row[3 * x + FI_RGBA_BLUE] = 128;
        }
    }
    FIBITMAP* saved = fileType == FIF_GIF ? FreeImage_ColorQuantize(rgb, FIQ_WUQUANT) : rgb;
    FIMEMORY* memory = FreeImage_OpenMemory();
    Bytes file;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (saved != nullptr && FreeImage_SaveToMemory(fileType, saved, memory, 0) &&
        FreeImage_AcquireMemory(memory, &bytes, &size))
        file.assign(bytes, bytes + size);
    EXPECT_FALSE(file.empty()) << FreeImage_GetFormatFromFIF(fileType);
    FreeImage_CloseMemory(memory);
    if (saved != rgb)
        FreeImage_Unload(saved);
    FreeImage_Unload(rgb);
    return file;
}

void PutBig(Bytes& out, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = bytes; i-- > 0;)
        out.push_back((uint8_t)(value >> (8 * i)));
}

void SetBig(Bytes& out, size_t offset, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        out[offset + i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

// An IFF chunk: type, big-endian length, data, padded to an even length.
void PutIffChunk(Bytes& out, const char* type, const Bytes& data)
{
    out.insert(out.end(), type, type + 4);
    PutBig(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
}

// An uncompressed 8-bit IFF picture ("ILBM" in bit planes, "PBM " in bytes)
// of the size of the last of its bitmap headers, with a grey palette.
Bytes MakeIff(const char* kind, const std::vector<std::pair<uint32_t, uint32_t>>& bitmapHeaders)
{
    Bytes form(kind, kind + 4);
    for (const auto& [width, height] : bitmapHeaders)
    {
        Bytes header;
        for (uint32_t field : {width, height, 0u, 0u})
            PutBig(header, field, 2);
        header.insert(header.end(), {8, 0, 0, 0, 0, 0, 10, 11});
        PutBig(header, width, 2);
        PutBig(header, height, 2);
        PutIffChunk(form, "BMHD", header);
    }
    Bytes palette;
    for (uint32_t i = 0; i < 768; ++i)
        palette.push_back((uint8_t)(i / 3));
    PutIffChunk(form, "CMAP", palette);
    const auto [width, height] = bitmapHeaders.back();
    const uint32_t rowBytes = std::string(kind) == "ILBM" ? 8 * ((width + 15) / 16 * 2) : (width + 1) & ~1u;
    PutIffChunk(form, "BODY", Bytes((size_t)rowBytes * height, 0x55));
    Bytes iff = {'F', 'O', 'R', 'M'};
    PutBig(iff, form.size(), 4);
    iff.insert(iff.end(), form.begin(), form.end());
    return iff;
}

// An MNG around the chunks of a PNG or JNG file (its signature left off).
Bytes WrapInMng(const Bytes& image, uint32_t width, uint32_t height)
{
    Bytes header;
    for (uint32_t field : {width, height, 1u, 0u, 0u, 0u, 0u})
        PutBig(header, field, 4);
    Bytes mng = {0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto putChunk = [&](const char* type, const Bytes& data)
    {
        PutBig(mng, data.size(), 4);
        const size_t typed = mng.size();
        mng.insert(mng.end(), type, type + 4);
        mng.insert(mng.end(), data.begin(), data.end());
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = typed; i < mng.size(); ++i)
        {
            crc ^= mng[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        PutBig(mng, ~crc, 4);
    };
    putChunk("MHDR", header);
    mng.insert(mng.end(), image.begin() + 8, image.end());
    putChunk("MEND", {});
    return mng;
}

class FreeImageDeclarationTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeImageLibrary(); }
};

struct Sample
{
    const char* name;
    FREE_IMAGE_FORMAT fileType;
    Bytes file;
    uint32_t width, height; // FreeImage's report
};

// What FreeImage reports for file, decoded as the decoding process decodes it.
bool ReportOf(FREE_IMAGE_FORMAT fileType, const Bytes& file, int32_t& format, uint32_t& width,
              uint32_t& height)
{
    Bytes copy = file;
    CFreeImageDecode decode(fileType, copy.data(), (uint32_t)copy.size());
    return decode.ReadHeader(format, width, height);
}

TEST_F(FreeImageDeclarationTest, DeclaredSizesAreTheSizesFreeImageReports)
{
    // A GIF whose logical screen (after the signature) is smaller than its image.
    Bytes smallScreen = MagickBytes("-size 8x6 gradient:", "small-screen.gif");
    zttest::SetLittle(smallScreen, 6, 4, 2);
    zttest::SetLittle(smallScreen, 8, 3, 2);
    // A one-row SGI image (one dimension) whose height field says 5.
    Bytes row = PilBytes("Image.linear_gradient(\"L\").resize((11, 1)).save(path)", "row.sgi");
    SetBig(row, 8, 5, 2);
    // A codestream on a grid offset by (3, 1) whose three components take every
    // second column and row: ceil(12 / 2) - ceil(3 / 2) = 4 columns, ceil(8 /
    // 2) - ceil(1 / 2) = 3 rows. XRsiz and YRsiz of component c lie at 43 + 3c.
    Bytes subsampled = PilBytes("Image.linear_gradient(\"L\").resize((9, 7)).convert(\"RGB\").save(path, "
                                "offset=(3, 1), tile_offset=(0, 0), tile_size=(16, 16))",
                                "subsampled.j2k");
    for (size_t c = 0; c < 3; ++c)
        subsampled[43 + 3 * c] = subsampled[44 + 3 * c] = 2;
    const Bytes jng = MagickBytes("-size 10x6 gradient:red-blue", "embedded.jng");

    const Sample samples[] = {
        {"GIF", FIF_GIF, MagickBytes("-size 8x6 gradient:", "plain.gif"), 8, 6},
        {"GIF of an image inside a larger screen", FIF_GIF,
         MagickBytes("-size 5x3 xc:red -page 10x8+2+1", "inside.gif"), 5, 3},
        {"GIF of an image larger than its screen", FIF_GIF, smallScreen, 8, 6},
        {"GIF of a small image, then a large one", FIF_GIF,
         MagickBytes("-size 4x4 xc:red -page 10x10+0+0 \\( -size 10x10 xc:blue -page 10x10+0+0 \\)",
                     "frames.gif"),
         4, 4},
        {"GIF by PIL", FIF_GIF,
         PilBytes("Image.linear_gradient(\"L\").resize((11, 7)).save(path)", "pil.gif"), 11, 7},
        {"GIF by FreeImage", FIF_GIF, FreeImageWriterBytes(FIF_GIF, 13, 9), 13, 9},
        {"IFF bit planes", FIF_IFF, MakeIff("ILBM", {{13, 7}}), 13, 7},
        {"IFF bytes", FIF_IFF, MakeIff("PBM ", {{13, 7}}), 13, 7},
        {"IFF of two bitmap headers", FIF_IFF, MakeIff("ILBM", {{13, 7}, {20, 9}}), 20, 9},
        {"SGI", FIF_SGI, PilBytes("Image.linear_gradient(\"L\").resize((11, 7)).save(path)", "grey.sgi"), 11,
         7},
        {"SGI RGBA", FIF_SGI, PilBytes("Image.new(\"RGBA\", (6, 10), (1, 2, 3, 4)).save(path)", "rgba.sgi"),
         6, 10},
        {"SGI of one dimension", FIF_SGI, row, 11, 1},
        {"XBM", FIF_XBM, MagickBytes("-size 13x5 pattern:checkerboard", "magick.xbm"), 13, 5},
        {"XBM by PIL", FIF_XBM,
         PilBytes("Image.linear_gradient(\"L\").resize((11, 7)).convert(\"1\").save(path)", "pil.xbm"), 11,
         7},
        {"J2K", FIF_J2K, MagickBytes("-size 8x6 gradient:", "magick.j2k"), 8, 6},
        {"J2K by PIL", FIF_J2K,
         PilBytes("Image.linear_gradient(\"L\").resize((11, 7)).convert(\"RGB\").save(path)", "pil.j2k"), 11,
         7},
        {"J2K by FreeImage", FIF_J2K, FreeImageWriterBytes(FIF_J2K, 40, 33), 40, 33},
        {"J2K subsampled on an offset grid", FIF_J2K, subsampled, 4, 3},
        {"JP2", FIF_JP2, MagickBytes("-size 7x5 gradient:red-blue", "magick.jp2"), 7, 5},
        {"JP2 on an offset grid by PIL", FIF_JP2,
         PilBytes("Image.linear_gradient(\"L\").resize((9, 7)).convert(\"RGB\").save(path, offset=(3, 1), "
                  "tile_offset=(0, 0), tile_size=(16, 16))",
                  "offset.jp2"),
         9, 7},
        {"JP2 by FreeImage", FIF_JP2, FreeImageWriterBytes(FIF_JP2, 40, 33), 40, 33},
        {"MNG", FIF_MNG, MagickBytes("-size 8x6 gradient:", "plain.mng"), 8, 6},
        {"MNG of a small image, then a large one", FIF_MNG,
         MagickBytes("-size 3x3 xc:red -size 9x7 gradient:", "frames.mng"), 3, 3},
        {"MNG of a JNG image", FIF_MNG, WrapInMng(jng, 10, 6), 10, 6},
        {"PICT of a packed pixel map", FIF_PICT,
         MagickBytes("-size 16x8 gradient:red-blue -colors 16", "packed.pict"), 16, 8},
        {"PICT of a direct pixel map", FIF_PICT, MagickBytes("-size 15x7 gradient:red-blue", "direct.pict"),
         15, 7},
        {"PICT of a QuickTime JPEG", FIF_PICT,
         MagickBytes("-size 16x8 gradient:red-blue -compress JPEG", "jpeg.pict"), 16, 8},
    };
    for (const Sample& s : samples)
    {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(DetectFreeImageFormat(s.file.data(), (uint32_t)s.file.size()), s.fileType);
        FreeImageDeclaration declaration;
        ASSERT_TRUE(ScreenForFreeImage(s.fileType, s.file.data(), (uint32_t)s.file.size(), declaration));
        ASSERT_TRUE(declaration.declared);
        int32_t format;
        uint32_t width, height;
        ASSERT_TRUE(ReportOf(s.fileType, s.file, format, width, height));
        EXPECT_EQ(width, s.width);
        EXPECT_EQ(height, s.height);
        EXPECT_TRUE(MatchesDeclaredSize(declaration, width, height));
        EXPECT_FALSE(MatchesDeclaredSize(declaration, width + 1, height));
        EXPECT_FALSE(MatchesDeclaredSize(declaration, width, height + 1));
        // The declared format is the widest the bitmap can become.
        uint32_t surfaceBytes;
        ASSERT_TRUE(ComputeSurfaceSize(format, width, height, surfaceBytes));
        EXPECT_LE(surfaceBytes, declaration.surfaceBytes);
    }
}

// FreeImage reads the bounds of a PICT pixel map as unsigned numbers: bounds
// from row -5 to row 3 make it report (and decode) 65,528 rows of a picture
// whose header declares 8. Such a report does not match, and the load fails
// on it: the image is well within the file's proportion, so nothing else
// would refuse it. The sound picture loads after it.
TEST_F(FreeImageDeclarationTest, PictBoundsAcrossZeroDoNotMatchFreeImagesReport)
{
    const Bytes sound = MagickBytes("-size 16x8 gradient:red-blue -colors 16", "across.pict");
    Bytes pict = sound;
    // The packed pixel map's opcode after the header; its bounds (top, left,
    // bottom, right) follow its row bytes.
    size_t opcode = 522;
    while (opcode + 12 < pict.size() && !(pict[opcode] == 0 && pict[opcode + 1] == 0x98))
        opcode += 2;
    ASSERT_LT(opcode + 12, pict.size());
    SetBig(pict, opcode + 4, (uint16_t)-5, 2);
    SetBig(pict, opcode + 8, 3, 2);
    FreeImageDeclaration declaration;
    ASSERT_TRUE(ScreenForFreeImage(FIF_PICT, pict.data(), (uint32_t)pict.size(), declaration));
    EXPECT_EQ(declaration.height, 8u);
    int32_t format;
    uint32_t width, height;
    ASSERT_TRUE(ReportOf(FIF_PICT, pict, format, width, height));
    EXPECT_EQ(height, 65528u);
    EXPECT_FALSE(MatchesDeclaredSize(declaration, width, height));

    CImage image;
    EXPECT_EQ(image.LoadFromMemory(pict.data(), (uint32_t)pict.size()), 0u);
    EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
    ASSERT_EQ(image.LoadFromMemory(sound.data(), (uint32_t)sound.size()), 1u);
    EXPECT_EQ(image.m_Width, 16u);
    EXPECT_EQ(image.m_Height, 8u);
}
} // namespace
