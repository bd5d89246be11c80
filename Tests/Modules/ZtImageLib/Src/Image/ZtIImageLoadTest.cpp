// Loading from files: the whole-file read, the order in which the readers are
// offered a file (DDS block files by the DDS reader, everything else FreeImage
// knows through FreeImage), clean failures for missing, empty and unknown files,
// and the caller's size check, which every reader asks before it stores pixels.
// Fixtures are made by ImageMagick or the native test writer at test time.
#include "Image/ZtIImageLoad.h"
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"
#include "Support/NativeTestFile.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
class ImageLoadTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ztstd::CreateFileHeap();
        InitializeImageLibrary();
    }

    // A file in the test's own directory, removed after the test.
    std::string TempPath(const std::string& name) const { return m_Scratch.PathOf(name); }

    // ImageMagick's convert with the given arguments, writing to the returned path
    // (in the encoding that outputPrefix names, such as "png24:").
    std::string Convert(const std::string& arguments, const std::string& name,
                        const std::string& outputPrefix = "")
    {
        const std::string path = TempPath(name);
        const std::string command = "/usr/bin/convert " + arguments + " '" + outputPrefix + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    zttest::CScratchDirectory m_Scratch;
};

TEST_F(ImageLoadTest, DdsBlockFilesAreTakenByTheDdsReader)
{
    // FreeImage would decode this file to colour; the DDS reader keeps the blocks.
    const std::string path =
        Convert("-size 8x8 xc:red -define dds:compression=dxt1 -define dds:mipmaps=3", "mips.dds");
    CImage image;
    ASSERT_EQ(image.LoadFile(path.c_str()), 1u);
    EXPECT_EQ(image.m_Format, ZTI_PF_DXT1);
    EXPECT_EQ(image.m_Width, 8u);
    EXPECT_EQ(image.m_Height, 8u);
    ASSERT_EQ(GetImageLevelCount(image), 4u);
    EXPECT_EQ(image.m_Pixels.GetSize(), 32u);
    for (uint32_t k = 1; k < 4; ++k)
        EXPECT_EQ(GetImageLevel(image, k).GetSize(), 8u);
    EXPECT_EQ(image.m_Pitch, 16u);
    EXPECT_EQ(image.m_BytesPerPixel, 8u);
}

// Uncompressed DDS files, BMPs and GIFs load (through FreeImage or the built-in
// readers) and come out top row first.
TEST_F(ImageLoadTest, OtherFormatsLoadTopRowFirst)
{
    struct Case
    {
        const char* arguments;
        const char* name;
        const char* outputPrefix;
        int32_t format;
        uint32_t top, bottom; // R8G8B8 or R8G8B8A8 words of the top and bottom rows
    };
    const Case cases[] = {
        {"-define dds:compression=none -define dds:mipmaps=0", "flat.dds", "", ZTI_PF_R8G8B8A8, 0xFF0000FF,
         0x0000FFFF},
        {"-type truecolor", "truecolour.bmp", "bmp3:", ZTI_PF_R8G8B8, 0xFF0000, 0x0000FF},
        {"", "palette.gif", "", ZTI_PF_R8G8B8A8, 0xFF0000FF, 0x0000FFFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path =
            Convert(std::string("-size 4x4 xc:red -fill blue -draw 'rectangle 0,2 3,3' ") + c.arguments,
                    c.name, c.outputPrefix);
        CImage image;
        ASSERT_EQ(image.LoadFile(path.c_str()), 1u);
        EXPECT_EQ(image.m_Format, c.format);
        EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
        const uint64_t mask = c.format == ZTI_PF_R8G8B8 ? 0xFFFFFF : 0xFFFFFFFF;
        EXPECT_EQ(WordAt(image, 0, 0) & mask, c.top);
        EXPECT_EQ(WordAt(image, 3, 3) & mask, c.bottom);
    }
}

// DDS files cut short load through no reader: FreeImage would fill the missing
// data with zeros and report a damaged image as good.
TEST_F(ImageLoadTest, DdsFilesCutShortFailToLoad)
{
    const std::string flat =
        Convert("-size 8x8 xc:red -define dds:compression=none -define dds:mipmaps=0", "cut.dds");
    const std::string blocks =
        Convert("-size 8x8 xc:red -define dds:compression=dxt1 -define dds:mipmaps=0", "cutblocks.dds");
    for (const std::string& path : {flat, blocks})
    {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        ASSERT_GT(bytes.size(), 140u);
        CImage image;
        ASSERT_EQ(image.LoadFile(path.c_str()), 1u);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size() - 8));
        EXPECT_EQ(image.LoadFile(path.c_str()), 0u);
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    }
}

// A GIF whose transparent colour ends up transparent, the others opaque.
TEST_F(ImageLoadTest, GifTransparencyReachesAlpha)
{
    const std::string path =
        Convert("-size 4x2 xc:red -fill blue -draw 'rectangle 0,1 3,1' -transparent blue", "transparent.gif");
    CImage image;
    ASSERT_EQ(image.LoadFile(path.c_str()), 1u);
    ASSERT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFFFFFF, 0xFF0000FFu);
    EXPECT_EQ(WordAt(image, 1, 1) & 0xFF, 0u);
}

// A new load starts from an empty image: nothing of an earlier one survives.
TEST_F(ImageLoadTest, ALoadReplacesTheWholeImage)
{
    const std::string dds =
        Convert("-size 8x8 xc:red -define dds:compression=dxt5 -define dds:mipmaps=3", "replaced.dds");
    const std::string png = Convert("-size 3x2 xc:lime", "replacing.png", "png24:");
    CImage image;
    ASSERT_EQ(image.LoadFile(dds.c_str()), 1u);
    ASSERT_EQ(image.LoadFile(png.c_str()), 1u);
    EXPECT_EQ(image.m_Format, ZTI_PF_R8G8B8);
    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    EXPECT_EQ(ValidateImage(image), 1u);
    EXPECT_EQ(WordAt(image, 2, 1) & 0xFFFFFF, 0x00FF00u);
}

// Missing, empty, directory and unknown inputs fail quietly and leave the image empty.
TEST_F(ImageLoadTest, UnreadableFilesFailQuietly)
{
    const std::string empty = TempPath("empty.bin");
    std::ofstream(empty, std::ios::binary).close();
    const std::string text = TempPath("text.txt");
    std::ofstream(text, std::ios::binary) << "not an image at all\n";
    const std::string missing = TempPath("missing.png");
    const std::string directory = m_Scratch.Path();
    for (const std::string* path : {&empty, &text, &missing, &directory})
    {
        SCOPED_TRACE(*path);
        CImage image;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const uint32_t result = image.LoadFile(path->c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
    }
    CImage image;
    EXPECT_EQ(image.LoadFromMemory(nullptr, 0), 0u);
}

// What a size check was asked, and the answer it gives.
struct CheckRecord
{
    const CImage* image; // whose storage is looked at when the check is asked
    bool accept;
    uint32_t calls = 0;
    int32_t format = ZTI_PF_NONE;
    uint32_t width = 0, height = 0;
    uint64_t storedBytes = 0; // of the image's levels when the check was asked
};

bool RecordCheck(void* context, int32_t format, uint32_t width, uint32_t height)
{
    CheckRecord& record = *static_cast<CheckRecord*>(context);
    ++record.calls;
    record.format = format;
    record.width = width;
    record.height = height;
    record.storedBytes = record.image->m_Pixels.GetSize() + record.image->m_MipLevels.GetSize();
    return record.accept;
}

uint32_t FileSize(const zttest::Bytes& file)
{
    return static_cast<uint32_t>(file.size());
}

// Each reader alone on the image's own fields, as CImage::LoadFromMemory calls it.
uint32_t ReadBmpInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return ReadBmp(f.data(), FileSize(f), i.m_Width, i.m_Height, i.m_Format, i.m_Pixels, c);
}

uint32_t ReadGifInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return ReadGif(f.data(), FileSize(f), i.m_Width, i.m_Height, i.m_Format, i.m_Pixels, c);
}

uint32_t ReadTgaInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return ReadTga(f.data(), FileSize(f), i.m_Width, i.m_Height, i.m_Format, i.m_Pixels, c);
}

uint32_t ReadDdsInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return ReadDds(f.data(), FileSize(f), i.m_Width, i.m_Height, i.m_Format, i.m_Pixels, i.m_MipLevels, c);
}

uint32_t ReadNativeInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return i.LoadNative(f.data(), FileSize(f), c);
}

uint32_t ReadFreeImageInto(CImage& i, const zttest::Bytes& f, const ImageSizeCheck* c)
{
    return i.LoadFreeImage(f.data(), FileSize(f), c);
}

// Every reader asks the caller's check about the top level's format and size,
// once, before it stores a pixel, and a refusal ends the whole load with an
// empty image: the reader answers broken (the native reader, the last one,
// fails) and no other decoder is offered the file. The last row is a native
// file of a few kilobytes whose runs describe 32768 x 32768 pixels: refused,
// it fails before its runs are decoded (they are 8 MiB), as a caller that
// could never write such an image needs.
TEST_F(ImageLoadTest, ReadersAskTheSizeCheckBeforeStoringPixels)
{
    struct Case
    {
        const char* name;
        zttest::Bytes file;
        uint32_t (*read)(CImage& image, const zttest::Bytes& file, const ImageSizeCheck* check);
        uint32_t refusal; // the reader's answer when the check refuses
        int32_t format;
        uint32_t width, height;
        bool affordable; // loaded too when the check accepts
    };
    const auto magick =
        [&](const std::string& arguments, const std::string& name, const std::string& outputPrefix = "")
    { return zttest::ReadFileBytes(Convert("-size 5x3 xc:red " + arguments, name, outputPrefix)); };
    const Case cases[] = {
        {"BMP", magick("-type truecolor", "check.bmp", "bmp3:"), ReadBmpInto, ZTI_READ_BROKEN, ZTI_PF_R8G8B8,
         5, 3, true},
        {"GIF", magick("", "check.gif"), ReadGifInto, ZTI_READ_BROKEN, ZTI_PF_R8G8B8A8, 5, 3, true},
        {"TGA", magick("", "check.tga"), ReadTgaInto, ZTI_READ_BROKEN, ZTI_PF_R8G8B8, 5, 3, true},
        {"DDS", magick("-define dds:compression=dxt1 -define dds:mipmaps=2", "check.dds"), ReadDdsInto,
         ZTI_READ_BROKEN, ZTI_PF_DXT1, 5, 3, true},
        {"native", zttest::UniformAlphaFile(5, 3, 0x80), ReadNativeInto, 0, ZTI_PF_A8, 5, 3, true},
        {"FreeImage PNG, from the header", magick("", "check.png", "png24:"), ReadFreeImageInto,
         ZTI_READ_BROKEN, ZTI_PF_R8G8B8, 5, 3, true},
        {"FreeImage DDS, once decoded",
         magick("-define dds:compression=none -define dds:mipmaps=0", "flat.dds"), ReadFreeImageInto,
         ZTI_READ_BROKEN, ZTI_PF_R8G8B8, 5, 3, true},
        {"native runs of 32768 x 32768", zttest::UniformAlphaFile(32768, 32768, 0x80), ReadNativeInto, 0,
         ZTI_PF_A8, 32768, 32768, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool accept : {false, true})
        {
            if (accept && !c.affordable)
                continue;
            SCOPED_TRACE(accept ? "accepted" : "refused");
            const auto expectAskedOnce = [&](const CheckRecord& record)
            {
                EXPECT_EQ(record.calls, 1u);
                EXPECT_EQ(record.format, c.format);
                EXPECT_EQ(record.width, c.width);
                EXPECT_EQ(record.height, c.height);
                EXPECT_EQ(record.storedBytes, 0u);
            };
            // The reader alone.
            CImage image;
            UseMallocStorage(image);
            CheckRecord record{&image, accept};
            const ImageSizeCheck check = {RecordCheck, &record};
            EXPECT_EQ(c.read(image, c.file, &check), accept ? ZTI_READ_LOADED : c.refusal);
            expectAskedOnce(record);
            if (!accept)
            {
                EXPECT_EQ(image.m_Pixels.GetSize(), 0u);
            }

            // The whole load, which nothing after a refusal takes up again.
            CImage loaded;
            CheckRecord loadRecord{&loaded, accept};
            const ImageSizeCheck loadCheck = {RecordCheck, &loadRecord};
            uint32_t result = 2;
            const uint64_t largest = zttest::LargestHeapRequestDuring(
                [&] { result = loaded.LoadFromMemory(c.file.data(), FileSize(c.file), &loadCheck); });
            EXPECT_EQ(result, accept ? 1u : 0u);
            expectAskedOnce(loadRecord);
            if (accept)
            {
                EXPECT_EQ(loaded.m_Format, c.format);
                EXPECT_EQ(loaded.m_Width, c.width);
                EXPECT_EQ(loaded.m_Height, c.height);
            }
            else
            {
                EXPECT_EQ(loaded.m_Format, ZTI_PF_NONE);
                EXPECT_EQ(loaded.m_Pixels.GetSize(), 0u);
                EXPECT_LT(largest, 1u << 20);
            }
        }
    }
}
} // namespace
