// The DDS layout: structure sizes and field offsets as files hold them.
#include "Image/ZtIDdsLayout.h"

#include <cstring>

#include <gtest/gtest.h>

namespace
{
TEST(DdsLayout, HeaderSizesAndOffsets)
{
    // The four-byte magic that opens the file comes before the header, so 4 plus the header size
    // gives 128, where the data starts.
    EXPECT_EQ(sizeof(uint32_t) + sizeof(DDS_HEADER), 128u);
    // The extended header adds 20 bytes (148 - 128), and the data then starts after it.
    EXPECT_EQ(sizeof(uint32_t) + sizeof(DDS_HEADER) + sizeof(DDS_HEADER_DXT10), 148u);
    EXPECT_EQ(DDS_DATA_OFFSET, 128u);
    EXPECT_EQ(DDS_DATA_OFFSET_DXT10, 148u);

    // File offsets of the fields, as the magic shifts them by 4.
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwSize), 4u);
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwHeight), 12u);
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwWidth), 16u);
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwMipMapCount), 28u);
    // The pixel format is nested in the header, so its field offset adds to the offset of the
    // nested structure.
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, ddspf) + offsetof(DDS_PIXELFORMAT, dwFourCC), 84u);
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, ddspf) + offsetof(DDS_PIXELFORMAT, dwABitMask), 104u);
    EXPECT_EQ(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwCaps2), 112u);
    EXPECT_EQ(DDS_DXT10_OFFSET + offsetof(DDS_HEADER_DXT10, miscFlags2), 144u);
}

TEST(DdsLayout, FourCharacterCodesLieInReadingOrder)
{
    uint8_t bytes[4];
    // Copying the constant's bytes shows its order in memory, which must spell the code as it is
    // read.
    std::memcpy(bytes, &DDS_MAGIC, 4);
    EXPECT_EQ(std::memcmp(bytes, "DDS ", 4), 0);
    std::memcpy(bytes, &DDS_FOURCC_DXT1, 4);
    EXPECT_EQ(std::memcmp(bytes, "DXT1", 4), 0);
    // The lowest byte, 0x41, is the first character, so the code reads left to right from the low
    // end.
    EXPECT_EQ(DDS_FOURCC_ATI2, 0x32495441u);
    EXPECT_EQ(DDS_MAGIC, 0x20534444u);
}
} // namespace
