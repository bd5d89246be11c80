// The DDS reader: block-compressed DDS files (the DXT and ATI four-character codes,
// and the block formats of the DX10 extension) are copied into the image as they
// stand, the top level and the mip chain the file declares. Uncompressed DDS
// layouts and codes the library does not know are left to FreeImage; a DDS
// file that is malformed or cut short is broken. Every size is formed in 64 bits and checked
// against the bytes the file holds before anything is allocated or copied.
#include "Image/ZtIDdsLayout.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"

#include <cstring>

namespace
{
bool IsAcceptedFourCC(uint32_t fourCC)
{
    switch (fourCC)
    {
    case DDS_FOURCC_DXT1:
    case DDS_FOURCC_DXT2:
    case DDS_FOURCC_DXT3:
    case DDS_FOURCC_DXT4:
    case DDS_FOURCC_DXT5:
    case DDS_FOURCC_ATI1:
    case DDS_FOURCC_ATI2:
    case DDS_FOURCC_DX10:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t FieldOffset(size_t headerOffset)
{
    return DDS_HEADER_OFFSET + static_cast<uint32_t>(headerOffset);
}
} // namespace

uint32_t ReadDds(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, CMipLevelList& levels, const ImageSizeCheck* sizeCheck)
{
    if (size < 4 || ReadU32(data, 0) != DDS_MAGIC)
        return ZTI_READ_DECLINED;
    if (size < DDS_DATA_OFFSET ||
        ReadU32(data, FieldOffset(offsetof(DDS_HEADER, ddspf) + offsetof(DDS_PIXELFORMAT, dwSize))) != 32)
        return ZTI_READ_BROKEN;
    const uint32_t flags = ReadU32(data, FieldOffset(offsetof(DDS_HEADER, dwFlags)));
    if ((flags & (DDSD_HEIGHT | DDSD_WIDTH)) != (DDSD_HEIGHT | DDSD_WIDTH))
        return ZTI_READ_BROKEN;
    width = ReadU32(data, FieldOffset(offsetof(DDS_HEADER, dwWidth)));
    height = ReadU32(data, FieldOffset(offsetof(DDS_HEADER, dwHeight)));

    const uint32_t pixelFlags =
        ReadU32(data, FieldOffset(offsetof(DDS_HEADER, ddspf) + offsetof(DDS_PIXELFORMAT, dwFlags)));
    const uint32_t fourCC =
        ReadU32(data, FieldOffset(offsetof(DDS_HEADER, ddspf) + offsetof(DDS_PIXELFORMAT, dwFourCC)));
    if ((pixelFlags & DDPF_FOURCC) == 0 || !IsAcceptedFourCC(fourCC))
        return ZTI_READ_DECLINED;

    // The extension's format code lies at 128-131 and its data at 148: a file too
    // short for the whole extension is broken.
    const bool extended = fourCC == DDS_FOURCC_DX10;
    const uint32_t dataOffset = extended ? DDS_DATA_OFFSET_DXT10 : DDS_DATA_OFFSET;
    if (size < dataOffset)
        return ZTI_READ_BROKEN;
    format = DdsCodeToFormat(extended ? ReadU32(data, DDS_DXT10_OFFSET) : fourCC);
    if (format == ZTI_PF_NONE)
        return ZTI_READ_DECLINED;
    // A level without pixels is no texture, and nothing downstream expects one.
    if (width == 0 || height == 0)
        return ZTI_READ_BROKEN;

    // Writers that set the mip-count flag with a count of 0 mean a single level.
    // Block images may go on past the 1x1 level (further one-block levels), but
    // never beyond what the level list can count.
    uint32_t levelCount = 1;
    if (flags & DDSD_MIPMAPCOUNT)
    {
        const uint32_t declared = ReadU32(data, FieldOffset(offsetof(DDS_HEADER, dwMipMapCount)));
        levelCount = declared != 0 ? declared : 1;
        if (levelCount - 1 > CMipLevelList::kMaxCount)
            return ZTI_READ_BROKEN;
    }

    // Every level's size is checked, and their sum compared with the bytes after
    // the header, before the caller's size check is asked and any storage is
    // taken.
    const uint32_t blockBytes = GetBlockBytes(format);
    uint64_t totalBytes = 0;
    for (uint32_t k = 0; k < levelCount; ++k)
    {
        uint32_t levelBytes;
        if (!ComputeBlockSurfaceSize(GetLevelSide(width, k), GetLevelSide(height, k), blockBytes, levelBytes))
            return ZTI_READ_BROKEN;
        totalBytes += levelBytes;
        if (totalBytes > size - dataOffset)
            return ZTI_READ_BROKEN;
    }

    if (!AcceptsImageSize(sizeCheck, format, width, height) ||
        (levelCount > 1 && !levels.Resize(static_cast<uint16_t>(levelCount - 1))))
        return ZTI_READ_BROKEN;
    const uint8_t* source = data + dataOffset;
    for (uint32_t k = 0; k < levelCount; ++k)
    {
        CByteVector& level = k == 0 ? pixels : levels[static_cast<uint16_t>(k - 1)];
        const uint32_t levelBytes =
            GetBlockSurfaceSize(GetLevelSide(width, k), GetLevelSide(height, k), blockBytes);
        if (!level.Resize(levelBytes))
            return ZTI_READ_BROKEN;
        std::memcpy(level.GetData(), source, levelBytes);
        source += levelBytes;
    }
    return ZTI_READ_LOADED;
}
