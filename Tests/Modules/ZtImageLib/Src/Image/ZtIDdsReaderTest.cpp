// The DDS reader on files built here: every accepted four-character code and
// extension code, mip chains level by level, the refusals, and the unsafe
// headers (short extension, sizes past 32 bits, absurd mip counts).
#include "Image/ZtIDdsLayout.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct DdsFile
{
    // The default flags leave out DDSD_MIPMAPCOUNT, so the reader ignores mipCount unless a test
    // adds that flag. The mip chain case "without the count flag" declares 9 levels and still
    // reads one.
    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t mipCount = 0;
    // The pixel format's own size field; the refusal test shows 31 is treated as broken, so the
    // reader expects this value.
    uint32_t pixelSize = 32;
    uint32_t pixelFlags = DDPF_FOURCC;
    uint32_t fourCC = DDS_FOURCC_DXT1;
    uint32_t dxgiFormat = 0;
    // One 8-byte DXT1 block, which covers the default 4 x 4 image exactly.
    uint32_t dataBytes = 8;

    // The header, then dataBytes of data whose byte i is (i * 7 + 3) mod 256.
    Bytes Build() const
    {
        DDS_HEADER header = {};
        header.dwSize = sizeof(DDS_HEADER);
        header.dwFlags = flags;
        header.dwHeight = height;
        header.dwWidth = width;
        header.dwMipMapCount = mipCount;
        header.ddspf.dwSize = pixelSize;
        header.ddspf.dwFlags = pixelFlags;
        header.ddspf.dwFourCC = fourCC;
        header.dwCaps = DDSCAPS_TEXTURE;
        // The four-byte magic followed by the header, with the data appended after it; the refusal
        // test treats any file one byte shorter than this as broken.
        Bytes file(4 + sizeof(header));
        std::memcpy(file.data(), &DDS_MAGIC, 4);
        std::memcpy(file.data() + 4, &header, sizeof(header));
        // The extension sits between the header and the data, so a cut taken from the end reaches
        // it only after all dataBytes are gone. A cut of 8 + 18 removes the 8 default data bytes
        // and 18 extension bytes.
        if (fourCC == DDS_FOURCC_DX10)
        {
            // The fields are the format code, a 2D resource, no misc flags, an array size of 1 and
            // no further flags.
            DDS_HEADER_DXT10 extension = {dxgiFormat, D3D10_RESOURCE_DIMENSION_TEXTURE2D, 0, 1, 0};
            const size_t at = file.size();
            file.resize(at + sizeof(extension));
            std::memcpy(file.data() + at, &extension, sizeof(extension));
        }
        // Each byte depends on its position: byte 0 is 3, byte 1 is 10, byte 2 is 17. A level
        // copied from the wrong offset therefore fails ExpectLevels.
        for (uint32_t i = 0; i < dataBytes; ++i)
            file.push_back((uint8_t)(i * 7 + 3));
        return file;
    }
};

// ReadDds fills the image's own fields. It gives 1 on success, ZTI_READ_DECLINED when the data is
// not a block-compressed DDS, or ZTI_READ_BROKEN when the file is damaged.
uint32_t Read(CImage& image, const Bytes& file)
{
    return ReadDds(file.data(), (uint32_t)file.size(), image.m_Width, image.m_Height, image.m_Format,
                   image.m_Pixels, image.m_MipLevels);
}

// Each level holds exactly its blocks, copied in order from the file's data.
void ExpectLevels(const CImage& image, const std::vector<uint32_t>& levelBytes)
{
    // Checking the count first stops the loop below from indexing past the image's level list.
    ASSERT_EQ(GetImageLevelCount(image), levelBytes.size());
    // This is the data offset where level k starts. For the 256 x 256 DXT1 chain, level 1 starts
    // at 32768, so its byte 0 is expected to be (32768 * 7 + 3) mod 256.
    uint32_t offset = 0;
    for (uint32_t k = 0; k < levelBytes.size(); ++k)
    {
        const CByteVector& level = GetImageLevel(image, k);
        ASSERT_EQ(level.GetSize(), levelBytes[k]) << "level " << k;
        for (uint32_t i = 0; i < levelBytes[k]; ++i)
            ASSERT_EQ(level.GetData()[i], (uint8_t)((offset + i) * 7 + 3)) << "level " << k << " byte " << i;
        offset += levelBytes[k];
    }
}

// The number of data bytes a whole chain needs; the tests use it to size dataBytes.
uint32_t Sum(const std::vector<uint32_t>& values)
{
    uint32_t total = 0;
    for (uint32_t v : values)
        total += v;
    return total;
}

TEST(DdsReader, EveryAcceptedCodeGivesItsBlockFormat)
{
    struct Case
    {
        uint32_t fourCC, dxgiFormat;
        int32_t format;
        uint32_t blockBytes;
    };
    // Each row gives a four-character code (plus a DXGI code after DX10), the pixel format it must
    // give, and that format's bytes per 4 x 4 block.
    const Case cases[] = {
        {DDS_FOURCC_DXT1, 0, ZTI_PF_DXT1, 8},
        {DDS_FOURCC_DXT2, 0, ZTI_PF_DXT2, 16},
        {DDS_FOURCC_DXT3, 0, ZTI_PF_DXT3, 16},
        {DDS_FOURCC_DXT4, 0, ZTI_PF_DXT4, 16},
        {DDS_FOURCC_DXT5, 0, ZTI_PF_DXT5, 16},
        {DDS_FOURCC_ATI1, 0, ZTI_PF_BC4U, 8},
        {DDS_FOURCC_ATI2, 0, ZTI_PF_BC5U, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC1_UNORM, ZTI_PF_DXT1, 8},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC2_UNORM, ZTI_PF_DXT3, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC3_UNORM, ZTI_PF_DXT5, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC4_UNORM, ZTI_PF_BC4U, 8},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC4_SNORM, ZTI_PF_BC4S, 8},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC5_UNORM, ZTI_PF_BC5U, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC5_SNORM, ZTI_PF_BC5S, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC6H_UF16, ZTI_PF_BC6HU, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC6H_SF16, ZTI_PF_BC6HS, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC7_UNORM, ZTI_PF_BC7, 16},
        {DDS_FOURCC_DX10, DXGI_FORMAT_BC7_UNORM_SRGB, ZTI_PF_BC7_SRGB, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.format);
        DdsFile dds;
        dds.width = 8;
        // The height rounds up to whole blocks: 5 rows need 2 block rows, and 8 columns make 2
        // block columns, so 4 blocks in all.
        dds.height = 5; // 2 x 2 blocks
        dds.fourCC = c.fourCC;
        dds.dxgiFormat = c.dxgiFormat;
        dds.dataBytes = 4 * c.blockBytes;
        CImage image;
        ASSERT_EQ(Read(image, dds.Build()), 1u);
        EXPECT_EQ(image.m_Format, c.format);
        EXPECT_EQ(image.m_Width, 8u);
        EXPECT_EQ(image.m_Height, 5u);
        ExpectLevels(image, {4 * c.blockBytes});
    }
}

TEST(DdsReader, MipChainsAreReadLevelByLevel)
{
    struct Case
    {
        const char* name;
        uint32_t fourCC, dxgiFormat, width, height, flags, mipCount;
        std::vector<uint32_t> levelBytes;
    };
    // This set has no DDSD_CAPS or DDSD_PIXELFORMAT; NeedsNoOtherHeaderFlags shows the reader does
    // not require them.
    const uint32_t mips = DDSD_HEIGHT | DDSD_WIDTH | DDSD_MIPMAPCOUNT;
    // Levels halve and round up to whole blocks, never below one. For example, 1 x 16 BC3 gives 4
    // blocks (64 bytes), then 2 blocks (32 bytes), then one 16-byte block each for 1 x 4, 1 x 2
    // and 1 x 1. BC7 at 12 x 8 gives 6 blocks, then 2, then 1.
    const Case cases[] = {
        {"256x256 DXT1 without the count flag",
         DDS_FOURCC_DXT1,
         0,
         256,
         256,
         DDSD_HEIGHT | DDSD_WIDTH,
         9,
         {32768}},
        {"256x256 DXT1 with 9 levels",
         DDS_FOURCC_DXT1,
         0,
         256,
         256,
         mips,
         9,
         {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
        {"1x16 BC3 with 5 levels", DDS_FOURCC_DXT5, 0, 1, 16, mips, 5, {64, 32, 16, 16, 16}},
        {"BC7 with 3 levels", DDS_FOURCC_DX10, DXGI_FORMAT_BC7_UNORM, 12, 8, mips, 3, {96, 32, 16}},
        {"levels past 1x1 stay one block each", DDS_FOURCC_ATI1, 0, 2, 2, mips, 4, {8, 8, 8, 8}},
        {"a count of 0 is one level", DDS_FOURCC_DXT3, 0, 4, 4, mips, 0, {16}},
        {"a count of 1 is one level", DDS_FOURCC_DXT3, 0, 4, 4, mips, 1, {16}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DdsFile dds;
        dds.fourCC = c.fourCC;
        dds.dxgiFormat = c.dxgiFormat;
        dds.width = c.width;
        dds.height = c.height;
        dds.flags = c.flags;
        dds.mipCount = c.mipCount;
        dds.dataBytes = Sum(c.levelBytes);
        CImage image;
        ASSERT_EQ(Read(image, dds.Build()), 1u);
        ExpectLevels(image, c.levelBytes);
        // Through the whole road, the image passes the load-time check.
        Bytes file = dds.Build();
        CImage loaded;
        ASSERT_EQ(loaded.LoadFromMemory(file.data(), (uint32_t)file.size()), 1u);
        ExpectLevels(loaded, c.levelBytes);
        // The pitch is the block row size of the top level's width, not of a smaller level.
        EXPECT_EQ(loaded.m_Pitch, GetBlockRowBytes(c.width, loaded.m_Format));
        EXPECT_EQ(loaded.m_BytesPerPixel, GetBlockBytes(loaded.m_Format));
    }
}

// Files that are not block-compressed DDS, or are broken, are refused.
TEST(DdsReader, RefusesWhatIsNotABlockCompressedDds)
{
    struct Case
    {
        const char* name;
        DdsFile dds;
        int32_t cut;     // bytes removed from the end
        uint32_t result; // declined: left to FreeImage; broken: the load ends
    };
    std::vector<Case> cases;
    // Each case starts from a default DdsFile changed by its lambda; a case is taken as broken
    // unless it says otherwise.
    const auto add = [&](const char* name, auto change, int32_t cut = 0, uint32_t result = ZTI_READ_BROKEN)
    {
        DdsFile dds;
        change(dds);
        cases.push_back({name, dds, cut, result});
    };
    const auto declined = [&](const char* name, auto change) { add(name, change, 0, ZTI_READ_DECLINED); };
    declined("uncompressed RGB", [](DdsFile& d) { d.pixelFlags = DDPF_RGB; });
    add("no width flag", [](DdsFile& d) { d.flags = DDSD_HEIGHT; });
    add("no height flag", [](DdsFile& d) { d.flags = DDSD_WIDTH; });
    add("pixel format size 31", [](DdsFile& d) { d.pixelSize = 31; });
    declined("unknown four-character code", [](DdsFile& d) { d.fourCC = MakeFourCC('D', 'X', 'T', '6'); });
    declined("uncompressed extension code 28",
             [](DdsFile& d)
             {
                 d.fourCC = DDS_FOURCC_DX10;
                 d.dxgiFormat = 28;
                 d.dataBytes = 64;
             });
    // The tenth level of 256 x 256 DXT1 is one block that the data lacks, so the file is broken
    // rather than read as 9 levels.
    add("10 levels declared, data of 9",
        [](DdsFile& d)
        {
            d.width = d.height = 256;
            d.flags |= DDSD_MIPMAPCOUNT;
            d.mipCount = 10;
            d.dataBytes = 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8;
        });
    // One byte short of the single DXT1 block the 4 x 4 top level needs.
    add("top level one byte short", [](DdsFile& d) { d.dataBytes = 7; });
    add("header only", [](DdsFile& d) { d.dataBytes = 0; });
    add("zero width", [](DdsFile& d) { d.width = 0; });
    add("zero height", [](DdsFile& d) { d.height = 0; });
    add(
        "extension cut inside its format code", [](DdsFile& d) { d.fourCC = DDS_FOURCC_DX10; }, 8 + 18);
    add(
        "extension cut before its data", [](DdsFile& d) { d.fourCC = DDS_FOURCC_DX10; }, 8 + 1);
    // The top level's byte count no longer fits in 32 bits, while the file holds only the 8
    // default data bytes.
    add("top level of 2^34 bytes",
        [](DdsFile& d)
        {
            d.fourCC = DDS_FOURCC_DXT5;
            d.width = d.height = 262144;
        });
    add("width 0xFFFFFFFF", [](DdsFile& d) { d.width = 0xFFFFFFFF; });
    // There is data for every level, yet the count is refused: it exceeds the 65536 levels the
    // level list can hold.
    add("70000 levels",
        [](DdsFile& d)
        {
            d.flags |= DDSD_MIPMAPCOUNT;
            d.mipCount = 70000;
            d.dataBytes = 8 * 70000;
        });
    // An accepted count, but the data covers only 1000 one-block levels.
    add("65536 levels, data of fewer",
        [](DdsFile& d)
        {
            d.flags |= DDSD_MIPMAPCOUNT;
            d.mipCount = 65536;
            d.dataBytes = 8 * 1000;
        });
    add("the largest count",
        [](DdsFile& d)
        {
            d.flags |= DDSD_MIPMAPCOUNT;
            d.mipCount = 0xFFFFFFFF;
        });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = c.dds.Build();
        // Bytes are removed after Build, so the header still claims the full file.
        file.resize(file.size() - c.cut);
        // An exact-size copy, so that the address sanitizer sees any read past the end.
        std::vector<uint8_t> exact(file);
        CImage image;
        EXPECT_EQ(Read(image, exact), c.result);
        // No level is kept from a refused file.
        EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
    }
    // Without the magic the data is no DDS file; the 128-byte header is required.
    Bytes file = DdsFile().Build();
    // The last byte of the magic is damaged: the file is declined, not broken, so another reader
    // can try it.
    file[3] = 'X';
    CImage image;
    EXPECT_EQ(Read(image, file), (uint32_t)ZTI_READ_DECLINED);
    file = DdsFile().Build();
    // One byte short of the magic plus header, which is broken rather than declined.
    file.resize(127);
    EXPECT_EQ(Read(image, file), (uint32_t)ZTI_READ_BROKEN);
}

// The most levels the list can count: 65,535 further one-block levels.
TEST(DdsReader, AcceptsTheLongestChainTheLevelListHolds)
{
    DdsFile dds;
    dds.flags |= DDSD_MIPMAPCOUNT;
    // A 4 x 4 DXT1 file: every level is one 8-byte block, so the data is 8 bytes per level.
    dds.mipCount = 65536;
    dds.dataBytes = 8 * 65536;
    CImage image;
    ASSERT_EQ(Read(image, dds.Build()), 1u);
    EXPECT_EQ(GetImageLevelCount(image), 65536u);
    // The level just below the last is checked, so a chain truncated near the end would fail.
    EXPECT_EQ(image.m_MipLevels[65534].GetSize(), 8u);
}

// Only the header flags HEIGHT and WIDTH are required.
TEST(DdsReader, NeedsNoOtherHeaderFlags)
{
    DdsFile dds;
    dds.flags = DDSD_HEIGHT | DDSD_WIDTH;
    CImage image;
    EXPECT_EQ(Read(image, dds.Build()), 1u);
}
// A cube map (six faces with their chains, one after the other) reads as its
// first face; the data after the first chain is not looked at.
TEST(DdsReader, CubeMapGivesItsFirstFace)
{
    DdsFile dds;
    dds.width = dds.height = 8;
    dds.flags |= DDSD_MIPMAPCOUNT;
    dds.mipCount = 4;
    // An 8 x 8 DXT1 chain is 4 blocks (32 bytes), then 8 bytes each for 4 x 4, 2 x 2 and 1 x 1, so
    // 56 bytes per face for six faces.
    dds.dataBytes = 6 * (32 + 8 + 8 + 8);
    Bytes file = dds.Build();
    const uint32_t cubeCaps2 = 0xFE00; // every face present
    // Build leaves dwCaps2 at zero, so the cube flags are written into the built file's header
    // directly.
    std::memcpy(file.data() + DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwCaps2), &cubeCaps2, 4);
    CImage image;
    ASSERT_EQ(Read(image, file), 1u);
    // Only the first face's 56 bytes become levels; the other five faces are left unread.
    ExpectLevels(image, {32, 8, 8, 8});
}
} // namespace
