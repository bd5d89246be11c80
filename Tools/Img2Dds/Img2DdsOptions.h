// The options record: what the command line asks of one run. wmain fills it,
// ConvertFiles and the DDS writer only read it.
#pragma once

#include "Compression/ZtICompress.h"
#include "Container/ZtTLVector.h"
#include "Resampler/ZtIResampleFilters.h"
#include "String/ZtTLString.h"

#include <cmath>
#include <cstdint>

enum OUTPUT_FORMAT : int32_t
{
    OUTPUT_FORMAT_DXT1C = 0,
    OUTPUT_FORMAT_DXT1A = 1,
    OUTPUT_FORMAT_DXT2 = 2,
    OUTPUT_FORMAT_DXT3 = 3,
    OUTPUT_FORMAT_DXT4 = 4,
    OUTPUT_FORMAT_DXT5 = 5,
    OUTPUT_FORMAT_BC4 = 6,
    OUTPUT_FORMAT_BC5 = 7,
    OUTPUT_FORMAT_BC6H = 8,
    OUTPUT_FORMAT_BC7 = 9,
    OUTPUT_FORMAT_A8B8G8R8 = 10,
    OUTPUT_FORMAT_G16R16 = 11,
    OUTPUT_FORMAT_A2B10G10R10 = 12,
    OUTPUT_FORMAT_A1R5G5B5 = 13,
    OUTPUT_FORMAT_R5G6B5 = 14,
    OUTPUT_FORMAT_A8 = 15,
    OUTPUT_FORMAT_A8R8G8B8 = 16,
    OUTPUT_FORMAT_X8R8G8B8 = 17,
    OUTPUT_FORMAT_X8B8G8R8 = 18,
    OUTPUT_FORMAT_A2R10G10B10 = 19,
    OUTPUT_FORMAT_R8G8B8 = 20,
    OUTPUT_FORMAT_X1R5G5B5 = 21,
    OUTPUT_FORMAT_A4R4G4B4 = 22,
    OUTPUT_FORMAT_X4R4G4B4 = 23,
    OUTPUT_FORMAT_A8R3G3B2 = 24,
    OUTPUT_FORMAT_A8L8 = 25,
    OUTPUT_FORMAT_L16 = 26,
    OUTPUT_FORMAT_L8 = 27,
    OUTPUT_FORMAT_A4L4 = 28,
    OUTPUT_FORMAT_COUNT = 29,
};

// Formats below this value are block-compressed; the rest are uncompressed layouts.
constexpr int32_t kFirstUncompressedOutputFormat = OUTPUT_FORMAT_A8B8G8R8;

enum QUALITY_LEVEL : int32_t
{
    QUALITY_QUICK = 0,
    QUALITY_NORMAL = 1,
    QUALITY_PRODUCTION = 2,
    QUALITY_HIGHEST = 3,
};

enum RESCALE_MODE : int32_t
{
    RESCALE_NONE = 0,
    RESCALE_NEAREST = 1,
    RESCALE_LO = 2,
    RESCALE_HI = 3,
};

using CPathList = CVector<CString, uint32_t, 32>;

struct ConvertOptions
{
    CPathList inputs;
    CPathList outputs;
    // Inputs whose default output name does not fit a platform path; their
    // outputs are stored empty and the conversion fails them. An explicit
    // empty -outfile is not listed: it is a name like any other.
    CVectorPoD<uint32_t, uint32_t, 32> unnamedOutputs;
    int32_t format = OUTPUT_FORMAT_DXT3;
    int32_t quality = QUALITY_NORMAL;
    int32_t prescaleWidth = 0;
    int32_t prescaleHeight = 0;
    int32_t rescaleMode = RESCALE_NONE;
    float relScaleX = 1.0f;
    float relScaleY = 1.0f;
    int32_t resizeFilter = ZTI_RF_BOX;
    int32_t mipFilter = ZTI_RF_KAISER;
    int32_t wrapMode = ZTI_WM_CLAMP;
    int32_t clampWidth = 0;
    int32_t clampHeight = 0;
    float clampScaleX = 0.0f;
    float clampScaleY = 0.0f;
    int32_t mipmaps = 1;
    int32_t mipCount = 32;
    int32_t rgbe = 0;
    int32_t flip = 0;
    int32_t swap = 0;
    int32_t normalize = 0;
    float weightR = ZTI_DEFAULT_COMPRESS_WEIGHTS.weightR;
    float weightG = ZTI_DEFAULT_COMPRESS_WEIGHTS.weightG;
    float weightB = ZTI_DEFAULT_COMPRESS_WEIGHTS.weightB;
    float gamma = -2.2f;
    uint8_t alphaThreshold = 0;
    int32_t dxt1Mode = 0;
    int32_t pause = 0;

    ConvertOptions() = default;
    ConvertOptions(const ConvertOptions&) = delete;
    ConvertOptions& operator=(const ConvertOptions&) = delete;
    // Members are destroyed in reverse order, so outputs go before inputs.
    ~ConvertOptions() = default;
};

inline bool IsBlockOutputFormat(int32_t format)
{
    return format >= 0 && format < kFirstUncompressedOutputFormat;
}

// The colour weights scaled to sum 1, as the encoder takes them, in the order
// R, G, B. False when the sum is not finite or a scaled weight is not a finite
// number (a sum of 0, or one too small to invert).
inline bool NormaliseWeights(float r, float g, float b, float normalised[3])
{
    // Green and red first, then blue: float addition is not associative, and
    // this order gives the scaled weights, and so the encoded blocks, that
    // files have always had. Do not reorder.
    const float sum = (g + r) + b;
    const float reciprocal = 1.0f / sum;
    normalised[0] = r * reciprocal;
    normalised[1] = g * reciprocal;
    normalised[2] = b * reciprocal;
    return std::isfinite(sum) && std::isfinite(normalised[0]) && std::isfinite(normalised[1]) &&
           std::isfinite(normalised[2]);
}
