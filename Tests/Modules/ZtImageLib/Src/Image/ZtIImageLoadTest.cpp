// Loading from files: the whole-file read, the order in which the readers are
// offered a file (DDS block files by the DDS reader, everything else FreeImage
// knows through FreeImage), and clean failures for missing, empty and unknown files.
// Fixtures are made by ImageMagick at test time.
#include "Image/ZtIImageLoad.h"
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "ImageTestSupport.h"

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

    void TearDown() override
    {
        for (const std::string& path : m_Paths)
            std::remove(path.c_str());
    }

    // A file in the test's temporary directory, removed after the test.
    std::string TempPath(const std::string& name)
    {
        m_Paths.push_back(testing::TempDir() + "zti_load_" + name);
        return m_Paths.back();
    }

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

    std::vector<std::string> m_Paths;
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
    const std::string directory = testing::TempDir();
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
} // namespace
