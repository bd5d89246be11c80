// Checked sizes of image levels. Every byte count, pitch and block count of a
// level is formed in 64 bits and refused when it does not fit the 32-bit fields
// that hold it, so that a width or height taken from a file can never make a
// buffer smaller than the pixels later written into it.
#pragma once

#include "Image/ZtIPixelFormats.h"

#include <cstddef>
#include <cstdint>

// The largest byte count of one level (the limit of the 32-bit size fields).
inline constexpr uint64_t ZTI_MAX_LEVEL_BYTES = 0xFFFFFFFFu;

// Spare bytes after every uncompressed level, for the 64-bit word of its last pixel.
inline constexpr uint32_t ZTI_LEVEL_SPARE_BYTES = 8;

// Bytes of one 4x4 block: 8 for DXT1, BC4U and BC4S, 16 for the other block
// formats, 0 for formats without blocks.
uint32_t GetBlockBytes(int32_t format);

// The checked computations: false when the format does not fit the question or a
// result exceeds ZTI_MAX_LEVEL_BYTES; bytes is written only on success.
//   ComputeBlockRowBytes:    ceil(width / 4) blocks of the block format.
//   ComputeBlockSurfaceSize: ceil(width / 4) x ceil(height / 4) blocks of blockBytes.
//   ComputeRowPitch:         width x BytesPerPixel (formats 0-9) or the block row bytes.
//   ComputeSurfaceSize:      pitch x height + 8 (formats 0-9) or the block surface;
//                            the row pitch must fit as well, also for a height of 0.
bool ComputeBlockRowBytes(uint32_t width, int32_t format, uint32_t& bytes);
bool ComputeBlockSurfaceSize(uint32_t width, uint32_t height, uint32_t blockBytes, uint32_t& bytes);
bool ComputeRowPitch(int32_t format, uint32_t width, uint32_t& bytes);
bool ComputeSurfaceSize(int32_t format, uint32_t width, uint32_t height, uint32_t& bytes);

// The same as plain values, 0 where the checked form fails. A block surface of a
// zero width or height is 0 too, so callers that must tell the cases apart use
// the checked forms.
uint32_t GetBlockRowBytes(uint32_t width, int32_t format);
uint32_t GetBlockSurfaceSize(uint32_t width, uint32_t height, uint32_t blockBytes);
uint32_t GetSurfaceSize(int32_t format, uint32_t width, uint32_t height);

// Side of level k of a chain whose top level has this side: the side itself for
// the top level, max(1, side >> k) below it.
constexpr uint32_t GetLevelSide(uint32_t side, uint32_t level)
{
    if (level == 0)
        return side;
    const uint32_t halved = level < 32 ? side >> level : 0;
    return halved > 0 ? halved : 1;
}

// Levels of the full halving chain, the top level included: it stops at the first
// level at which both halved sides are 0 (a 4x1 image: 4x1, 2x1, 1x1).
constexpr uint32_t GetFullChainLevelCount(uint32_t width, uint32_t height)
{
    uint32_t count = 1;
    for (uint32_t w = width >> 1, h = height >> 1; w != 0 || h != 0; w >>= 1, h >>= 1)
        ++count;
    return count;
}

// Byte offset of row y of a level with the given pitch, in the width of addresses.
constexpr size_t RowOffset(uint32_t pitch, uint32_t y)
{
    return static_cast<size_t>(pitch) * y;
}
