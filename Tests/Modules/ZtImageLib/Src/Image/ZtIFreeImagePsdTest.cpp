// Grey PSD files with alpha through the FreeImage bridge, written by
// ImageMagick at test time: the alpha channel FreeImage leaves out comes out
// with the grey, stored or run-length coded, at 8 and 16 bits; a file whose
// alpha rows do not hold their pixels fails.
#include "Image/ZtIImage.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using zttest::Bytes;

// Grey and alpha of pixel (x, y) at 16 bits, as the script below writes them.
uint32_t Grey16(uint32_t x, uint32_t y)
{
    return (x * 3001 + y * 21011) & 0xFFFF;
}

uint32_t Alpha16(uint32_t x, uint32_t y)
{
    return (x * 6007 + y * 911 + 4321) & 0xFFFF;
}

class PsdBridgeTest : public zttest::ImageFilesTest
{
protected:
    void SetUp() override
    {
        zttest::RunPython(R"(
import zlib
width, height = 29, 11
samples = [((x * 3001 + y * 21011) & 0xFFFF, (x * 6007 + y * 911 + 4321) & 0xFFFF)
           for y in range(height) for x in range(width)]
def png(name, depth):
    pack = '>HH' if depth == 16 else '>BB'
    raw = b''.join(b'\0' + b''.join(struct.pack(pack, *(v >> (16 - depth) for v in s))
                                     for s in samples[y * width:(y + 1) * width]) for y in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    open(f'{out}/{name}', 'wb').write(b'\x89PNG\r\n\x1a\n'
        + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, 4, 0, 0, 0))
        + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png('eight.png', 8)
png('sixteen.png', 16)
)",
                          m_Scratch.Path());
        for (const auto& [source, options, name] : {std::tuple{"eight.png", "", "eight.psd"},
                                                    {"eight.png", "-compress none", "eight_stored.psd"},
                                                    {"sixteen.png", "", "sixteen.psd"}})
        {
            const std::string command = "/usr/bin/convert '" + m_Scratch.PathOf(source) +
                                        "' -type grayscalealpha " + options + " '" + m_Scratch.PathOf(name) +
                                        "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }

    zttest::CScratchDirectory m_Scratch;
};

TEST_F(PsdBridgeTest, GreyImagesKeepTheirAlpha)
{
    for (const auto& [name, format] : {std::pair{"eight.psd", ZTI_PF_R8G8B8A8},
                                       {"eight_stored.psd", ZTI_PF_R8G8B8A8},
                                       {"sixteen.psd", ZTI_PF_R16G16B16A16}})
    {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_EQ(zttest::LoadBytes(image, zttest::ReadFileBytes(m_Scratch.PathOf(name))), 1u);
        ASSERT_EQ(image.m_Format, format);
        ASSERT_EQ(image.m_Width, 29u);
        ASSERT_EQ(image.m_Height, 11u);
        const bool sixteen = format == ZTI_PF_R16G16B16A16;
        const uint32_t bits = sixteen ? 16 : 8;
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                const uint64_t grey = Grey16(x, y) >> (16 - bits), alpha = Alpha16(x, y) >> (16 - bits);
                EXPECT_EQ(WordAt(image, x, y) & (sixteen ? ~0ull : 0xFFFFFFFFull),
                          grey << 3 * bits | grey << 2 * bits | grey << bits | alpha)
                    << x << "," << y;
            }
    }
}

// The run-length rows of the alpha channel come after a table of every row's
// byte count, the grey channel's first: a last alpha row of 4 bytes of codes
// cannot give its 29 pixels (whatever bytes follow it).
TEST_F(PsdBridgeTest, AlphaRowsMustHoldTheirPixels)
{
    Bytes file = zttest::ReadFileBytes(m_Scratch.PathOf("eight.psd"));
    // The merged image follows the three sections after the 26-byte header.
    size_t at = 26;
    for (int section = 0; section < 3; ++section)
        at += 4 + (size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 |
                   file[at + 3]);
    ASSERT_EQ(file[at + 1], 1) << "run-length coded";
    const size_t lastAlphaCount = at + 2 + 2 * (2 * 11 - 1);
    const size_t lastRowBytes = size_t(file[lastAlphaCount]) << 8 | file[lastAlphaCount + 1];
    ASSERT_GT(lastRowBytes, 4u);
    ASSERT_EQ(file.size(), at + 2 + 2 * 2 * 11 + 2 * 11 * lastRowBytes)
        << "rows of one length, the last at the end";
    CImage image;
    ASSERT_EQ(zttest::LoadBytes(image, file), 1u);
    file[lastAlphaCount] = 0;
    file[lastAlphaCount + 1] = 4;
    EXPECT_EQ(zttest::LoadBytes(image, file), 0u);
}
} // namespace
