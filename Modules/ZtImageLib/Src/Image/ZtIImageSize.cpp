// Checked level sizes: 64-bit arithmetic, refused above the 32-bit fields.
#include "Image/ZtIImageSize.h"

namespace
{
// Narrows a 64-bit count to the 32-bit field; on refusal result is left as it was, which is how
// every checked form writes bytes only on success.
bool FitsLevel(uint64_t bytes, uint32_t& result)
{
    if (bytes > ZTI_MAX_LEVEL_BYTES)
        return false;
    result = static_cast<uint32_t>(bytes);
    return true;
}

uint64_t BlocksAcross(uint32_t side)
{
    // Rounds up to whole blocks in 64 bits so the largest side cannot wrap: a side of 5 gives (5 +
    // 3) >> 2 = 2.
    return (static_cast<uint64_t>(side) + 3) >> 2;
}
} // namespace

uint32_t GetBlockBytes(int32_t format)
{
    if (!IsBlockFormat(format))
        return 0;
    return format == ZTI_PF_DXT1 || format == ZTI_PF_BC4U || format == ZTI_PF_BC4S ? 8 : 16;
}

bool ComputeBlockRowBytes(uint32_t width, int32_t format, uint32_t& bytes)
{
    const uint32_t blockBytes = GetBlockBytes(format);
    return blockBytes != 0 && FitsLevel(BlocksAcross(width) * blockBytes, bytes);
}

bool ComputeBlockSurfaceSize(uint32_t width, uint32_t height, uint32_t blockBytes, uint32_t& bytes)
{
    const uint64_t rowBytes = BlocksAcross(width) * blockBytes;
    // Refusing a long row first also bounds the product below: at most 0xFFFFFFFF times 2^30
    // blocks, which stays within 64 bits.
    if (rowBytes > ZTI_MAX_LEVEL_BYTES)
        return false;
    return FitsLevel(rowBytes * BlocksAcross(height), bytes);
}

bool ComputeRowPitch(int32_t format, uint32_t width, uint32_t& bytes)
{
    if (IsUncompressedFormat(format))
        return FitsLevel(static_cast<uint64_t>(width) * BytesPerPixel[format], bytes);
    return ComputeBlockRowBytes(width, format, bytes);
}

bool ComputeSurfaceSize(int32_t format, uint32_t width, uint32_t height, uint32_t& bytes)
{
    // Block surfaces get no spare bytes; only the uncompressed path adds them.
    if (IsBlockFormat(format))
        return ComputeBlockSurfaceSize(width, height, GetBlockBytes(format), bytes);
    uint32_t pitch;
    if (!IsUncompressedFormat(format) || !ComputeRowPitch(format, width, pitch))
        return false;
    // A pitch of 12 and a height of 2 give 24 + 8 = 32 bytes; a height of 0 still gives 8.
    return FitsLevel(static_cast<uint64_t>(pitch) * height + ZTI_LEVEL_SPARE_BYTES, bytes);
}

uint32_t GetBlockRowBytes(uint32_t width, int32_t format)
{
    uint32_t bytes;
    // bytes stays unset on failure and is read only when the check passed.
    return ComputeBlockRowBytes(width, format, bytes) ? bytes : 0;
}

uint32_t GetBlockSurfaceSize(uint32_t width, uint32_t height, uint32_t blockBytes)
{
    uint32_t bytes;
    return ComputeBlockSurfaceSize(width, height, blockBytes, bytes) ? bytes : 0;
}

uint32_t GetSurfaceSize(int32_t format, uint32_t width, uint32_t height)
{
    uint32_t bytes;
    return ComputeSurfaceSize(format, width, height, bytes) ? bytes : 0;
}
