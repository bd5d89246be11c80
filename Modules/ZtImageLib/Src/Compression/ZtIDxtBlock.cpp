// Block encoder entry: flag normalisation, choice of the endpoint fit, and the
// placement of the colour and alpha blocks in the output.
#include "Compression/ZtIDxtBlock.h"

#include "Compression/ZtIDxtAlpha.h"
#include "Compression/ZtIDxtClusterFit.h"
#include "Compression/ZtIDxtColorBlock.h"
#include "Compression/ZtIDxtRangeFit.h"
#include "Compression/ZtIDxtSolidColorFit.h"

namespace
{

// Encodes the colour block with the fit the colour set calls for. Returns
// false when no attempt produced a comparable error (NaN or overflowing input).
bool CompressColorBlock(const float pixels[16][4], uint32_t mask, uint8_t* block, int32_t word,
                        const ColorMetric* metric)
{
    const CBlockColorSet colors(pixels, mask, word, metric);
    if (colors.count == 1)
    {
        CSolidColorFit fit(&colors, word);
        fit.Compress(block);
        return fit.WroteBlock();
    }
    if ((word & ZTI_DXT_RANGE_FIT) || colors.count == 0)
    {
        CAxisRangeFit fit(&colors, word, metric);
        fit.Compress(block);
        return fit.WroteBlock();
    }
    COrderedClusterFit fit(&colors, word, metric);
    fit.Compress(block);
    return fit.WroteBlock();
}

// Replaces NaN by 0 and clamps every channel to 0..1, the range a block can
// represent, so the errors of every fit stay finite.
void SanitizePixels(const float pixels[16][4], float out[16][4])
{
    for (int p = 0; p < 16; ++p)
    {
        for (int c = 0; c < 4; ++c)
        {
            const float x = pixels[p][c] > 0.0f ? pixels[p][c] : 0.0f;
            out[p][c] = x < 1.0f ? x : 1.0f;
        }
    }
}

} // namespace

int32_t NormalizeDxtFlags(int32_t word)
{
    int32_t method = word & ZTI_DXT_FORMAT_BITS;
    if (method != ZTI_DXT_DXT3 && method != ZTI_DXT_DXT5 && method != ZTI_DXT_BC4 && method != ZTI_DXT_BC5)
        method = ZTI_DXT_DXT1;
    const int32_t fit =
        (word & ZTI_DXT_FIT_BITS) == ZTI_DXT_RANGE_FIT ? ZTI_DXT_RANGE_FIT : ZTI_DXT_CLUSTER_FIT;
    const int32_t colorMetric =
        (word & ZTI_DXT_METRIC_BITS) == ZTI_DXT_UNIFORM ? ZTI_DXT_UNIFORM : ZTI_DXT_PERCEPTUAL;
    return method | fit | colorMetric | (word & ZTI_DXT_WEIGHT_BY_ALPHA);
}

void CompressDxtBlock(const float pixels[16][4], uint32_t mask, uint8_t* out, int32_t word,
                      const ColorMetric* metric)
{
    word = NormalizeDxtFlags(word);
    if (word & ZTI_DXT_BC4)
    {
        CompressChannelDxt5(pixels, mask, out, 0);
        return;
    }
    if (word & ZTI_DXT_BC5)
    {
        CompressChannelDxt5(pixels, mask, out, 0);
        CompressChannelDxt5(pixels, mask, out + 8, 1);
        return;
    }
    uint8_t* colorBlock = (word & (ZTI_DXT_DXT3 | ZTI_DXT_DXT5)) ? out + 8 : out;
    if (!CompressColorBlock(pixels, mask, colorBlock, word, metric))
    {
        // Non-finite or huge colours left every candidate without a comparable
        // error; encode the representable part of the block instead of leaving
        // the bytes unwritten. The range fit with unit weights always writes on
        // finite input, whatever weights the caller passed.
        float sanitized[16][4];
        SanitizePixels(pixels, sanitized);
        const int32_t rangeWord =
            (word & ~(ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL)) | ZTI_DXT_RANGE_FIT | ZTI_DXT_UNIFORM;
        CompressColorBlock(sanitized, mask, colorBlock, rangeWord, metric);
    }
    if (word & ZTI_DXT_DXT3)
        CompressAlphaDxt3(pixels, mask, out);
    else if (word & ZTI_DXT_DXT5)
        CompressChannelDxt5(pixels, mask, out, 3);
}
