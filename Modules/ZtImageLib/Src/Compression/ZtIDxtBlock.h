// Entry point of the DXT1-DXT5, BC4 and BC5 block encoder: one 4x4 block of
// float RGBA pixels in, one 8- or 16-byte block out. The request word selects
// the format, the endpoint fit and the colour error metric.
#pragma once

#include <cstdint>

enum ZTI_DXT_FLAGS : int32_t
{
    ZTI_DXT_DXT1 = 0x1,
    ZTI_DXT_DXT3 = 0x2,
    ZTI_DXT_DXT5 = 0x4,
    ZTI_DXT_CLUSTER_FIT = 0x8,
    ZTI_DXT_RANGE_FIT = 0x10,
    ZTI_DXT_PERCEPTUAL = 0x20,
    ZTI_DXT_UNIFORM = 0x40,
    ZTI_DXT_WEIGHT_BY_ALPHA = 0x80,
    ZTI_DXT_ITERATIVE_FIT = 0x100,
    ZTI_DXT_BC4 = 0x200,
    ZTI_DXT_BC5 = 0x400,
};

// The bits of a request word that choose the format, the endpoint fit and the
// colour error metric.
inline constexpr int32_t ZTI_DXT_FORMAT_BITS =
    ZTI_DXT_DXT1 | ZTI_DXT_DXT3 | ZTI_DXT_DXT5 | ZTI_DXT_BC4 | ZTI_DXT_BC5;
inline constexpr int32_t ZTI_DXT_FIT_BITS = ZTI_DXT_CLUSTER_FIT | ZTI_DXT_RANGE_FIT | ZTI_DXT_ITERATIVE_FIT;
inline constexpr int32_t ZTI_DXT_METRIC_BITS = ZTI_DXT_PERCEPTUAL | ZTI_DXT_UNIFORM;

// Colour error weights and the DXT1 transparency threshold (a fraction; a
// pixel whose alpha is below it is transparent).
struct ColorMetric
{
    float weightR;
    float weightG;
    float weightB;
    float alphaThreshold;
};

// Reduces a request word to exactly one format, one fit and one metric, plus
// the alpha-weighting bit; every other bit is dropped.
int32_t NormalizeDxtFlags(int32_t word);

// pixels: red, green, blue, alpha of pixel p = 4 * row + column; mask bit p set
// for each pixel that takes part. Writes 8 bytes (DXT1, BC4) or 16 bytes (DXT3,
// DXT5: alpha block then colour block; BC5: red block then green block).
void CompressDxtBlock(const float pixels[16][4], uint32_t mask, uint8_t* out, int32_t word,
                      const ColorMetric* metric);
