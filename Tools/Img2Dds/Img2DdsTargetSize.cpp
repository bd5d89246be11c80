// Sizing rules. Everything is computed in 64 bits so that no factor or
// power-of-two search can wrap or loop forever; the results that do not fit
// in 32 bits are refused.
#include "Img2DdsTargetSize.h"

#include "Image/ZtIImageSize.h"
#include "Img2DdsDdsWriter.h"

#include <bit>
#include <cmath>

namespace
{
constexpr uint64_t kLargestSide = 0xFFFFFFFFull;

// float(side) x scale, truncated toward zero as the float product.
bool ScaleSide(uint64_t side, float scale, uint64_t& result)
{
    if (!std::isfinite(scale) || scale <= 0.0f)
        return false;
    const float product = float(side) * scale;
    if (!(product < 18446744073709551616.0f)) // 2^64, also catches an infinite product
        return false;
    result = uint64_t(product);
    return true;
}

uint64_t LowerPowerOfTwo(uint64_t v)
{
    return std::bit_floor(v);
}

// Above 2^63 there is no power of two in 64 bits: the result saturates, so that
// a clamp can still bring the side back and no side wraps to 0.
uint64_t UpperPowerOfTwo(uint64_t v)
{
    if (std::has_single_bit(v))
        return v;
    const uint64_t lower = std::bit_floor(v);
    return lower == (uint64_t(1) << 63) ? UINT64_MAX : lower << 1;
}

uint64_t ApplyRescaleMode(int32_t mode, uint64_t v)
{
    if (v == 0)
        return 0;
    switch (mode)
    {
    case RESCALE_NEAREST:
    {
        const uint64_t upper = UpperPowerOfTwo(v);
        const uint64_t lower = LowerPowerOfTwo(v);
        return upper - v < v - lower ? upper : lower;
    }
    case RESCALE_LO:
        return LowerPowerOfTwo(v);
    case RESCALE_HI:
        return UpperPowerOfTwo(v);
    default:
        return v;
    }
}

// Bytes of one level of the file at this size: encoded blocks, or pixels
// packed into the layout.
bool FileLevelBytes(const ConvertOptions& options, uint32_t width, uint32_t height, uint64_t& bytes)
{
    if (!IsBlockOutputFormat(options.format))
    {
        const uint64_t pixels = uint64_t(width) * height;
        if (pixels > ZTI_MAX_LEVEL_BYTES)
            return false;
        bytes = pixels * MakeLayoutPacking(FindUncompressedRow(options.format)).bytesPerPixel;
        return true;
    }
    uint32_t blockBytes;
    if (!ComputeSurfaceSize(int32_t(FindFourCcRow(options.format).internalFormat), width, height, blockBytes))
        return false;
    bytes = blockBytes;
    return true;
}

uint64_t ApplyClamp(int32_t clamp, uint64_t v)
{
    const uint64_t limit = uint32_t(clamp);
    return limit != 0 && v > limit ? limit : v;
}
} // namespace

bool ComputeTargetSize(const ConvertOptions& options, uint32_t sourceWidth, uint32_t sourceHeight,
                       uint32_t& targetWidth, uint32_t& targetHeight)
{
    uint64_t width = sourceWidth;
    uint64_t height = sourceHeight;
    if (options.prescaleWidth != 0 && options.prescaleHeight != 0)
    {
        if (options.prescaleWidth < 0 || options.prescaleHeight < 0)
            return false;
        width = uint64_t(options.prescaleWidth);
        height = uint64_t(options.prescaleHeight);
    }

    if (!ScaleSide(width, options.relScaleX, width) || !ScaleSide(height, options.relScaleY, height))
        return false;

    width = ApplyClamp(options.clampWidth, ApplyRescaleMode(options.rescaleMode, width));
    height = ApplyClamp(options.clampHeight, ApplyRescaleMode(options.rescaleMode, height));

    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
        return false;
    targetWidth = uint32_t(width);
    targetHeight = uint32_t(height);
    return true;
}

bool ComputeDdsFileBytes(const ConvertOptions& options, uint32_t width, uint32_t height, uint32_t& bytes)
{
    uint64_t fileBytes = sizeof(uint32_t) + sizeof(DDS_HEADER);
    if (TakesDx10Header(options.format))
        fileBytes += sizeof(DDS_HEADER_DXT10);
    const uint32_t levels = MipLevelCount(options, width, height);
    for (uint32_t k = 0; k < levels; ++k)
    {
        uint64_t levelBytes;
        if (!FileLevelBytes(options, GetLevelSide(width, k), GetLevelSide(height, k), levelBytes))
            return false;
        fileBytes += levelBytes;
    }
    if (fileBytes > ZTI_MAX_LEVEL_BYTES)
        return false;
    bytes = uint32_t(fileBytes);
    return true;
}

bool FitsConversionLimits(const ConvertOptions& options, int32_t sourceFormat, uint32_t width,
                          uint32_t height)
{
    uint32_t levelBytes, fileBytes;
    return ComputeSurfaceSize(sourceFormat, width, height, levelBytes) &&
           ComputeDdsFileBytes(options, width, height, fileBytes);
}
