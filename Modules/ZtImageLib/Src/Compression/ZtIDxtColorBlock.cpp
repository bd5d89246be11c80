// Colour set construction, the shared driver of the endpoint fits, grid
// snapping and 5:6:5 colour block packing.
#include "Compression/ZtIDxtColorBlock.h"

#include <cmath>

CBlockColorSet::CBlockColorSet(const float pixels[16][4], uint32_t mask, int32_t word,
                               const ColorMetric* metric)
{
    const bool dxt1 = (word & ZTI_DXT_DXT1) != 0;
    const bool weightByAlpha = (word & ZTI_DXT_WEIGHT_BY_ALPHA) != 0;
    const float threshold = metric->alphaThreshold;
    count = 0;
    transparent = false;
    for (int i = 0; i < 16; ++i)
    {
        if (!(mask & (1u << i)))
        {
            remap[i] = -1;
            continue;
        }
        // A NaN alpha fails the comparison and counts as opaque; only DXT1 drops pixels below the
        // threshold.
        if (dxt1 && threshold > pixels[i][3])
        {
            remap[i] = -1;
            transparent = true;
            continue;
        }
        // Alpha 0 gives weight 1/256 and alpha 1 gives weight 1, so transparent pixels still count
        // a little.
        const float weight = weightByAlpha ? (pixels[i][3] * 255.0f + 1.0f) * 0.00390625f : 1.0f;
        bool matched = false;
        for (int j = 0; j < i; ++j)
        {
            if (remap[j] < 0) // outside the mask or transparent
                continue;
            // Exact equality means NaN colours never match, so each NaN pixel becomes its own
            // point.
            if (pixels[j][0] == pixels[i][0] && pixels[j][1] == pixels[i][1] && pixels[j][2] == pixels[i][2])
            {
                weights[remap[j]] += weight;
                remap[i] = remap[j];
                matched = true;
                break;
            }
        }
        if (!matched)
        {
            points[count][0] = pixels[i][0];
            points[count][1] = pixels[i][1];
            points[count][2] = pixels[i][2];
            weights[count] = weight;
            remap[i] = count;
            ++count;
        }
    }
    // Square roots of the summed weights: two matching pixels of unit weight give sqrt 2, about
    // 1.414.
    for (int k = 0; k < count; ++k)
        weights[k] = std::sqrt(weights[k]);
}

void CBlockColorSet::RemapIndices(const uint8_t* pointIndices, uint8_t pixelIndices[16]) const
{
    for (int i = 0; i < 16; ++i)
        pixelIndices[i] = remap[i] < 0 ? 3 : pointIndices[remap[i]];
}

CEndpointFit::CEndpointFit(const CBlockColorSet* colors, int32_t word)
    : m_Colors(colors), m_Word(word), m_WroteBlock(false)
{
}

void CEndpointFit::Compress(uint8_t* block)
{
    // Transparent DXT1 pixels need code 3, which is transparent black only in the 3-colour mode,
    // so the 4-colour attempt is skipped for them; other formats try only 4 colours.
    if (m_Word & ZTI_DXT_DXT1)
    {
        Compress3Color(block);
        if (!m_Colors->transparent)
            Compress4Color(block);
    }
    else
    {
        Compress4Color(block);
    }
}

void CEndpointFit::WriteBlock(int codeCount, const float start[3], const float end[3],
                              const uint8_t* pointIndices, uint8_t* block)
{
    uint8_t indices[16];
    m_Colors->RemapIndices(pointIndices, indices);
    if (codeCount == 3)
        WriteColorBlock3(start, end, indices, block);
    else
        WriteColorBlock4(start, end, indices, block);
    m_WroteBlock = true;
}

void FloorVec3(const float in[3], float out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = std::fabs(in[c]) < 2147483648.0f ? static_cast<float>(static_cast<int32_t>(in[c])) : in[c];
}

void SnapToGrid565(float endpoint[3])
{
    float scaled[3];
    for (int c = 0; c < 3; ++c)
    {
        float x = endpoint[c] > 0.0f ? endpoint[c] : 0.0f;
        x = x < 1.0f ? x : 1.0f;
        // Green 0.5 gives 63 x 0.5 + 0.5 = 32, truncated to 32, so the endpoint becomes 32/63; the
        // clamp before it sends NaN to 0.
        scaled[c] = kGrid565[c] * x + 0.5f;
    }
    float floored[3];
    FloorVec3(scaled, floored);
    for (int c = 0; c < 3; ++c)
        endpoint[c] = floored[c] * kGrid565Inverse[c];
}

namespace
{

void PackColorBlock(uint16_t color0, uint16_t color1, const uint8_t indices[16], uint8_t indexXor,
                    uint8_t* out)
{
    // Endpoints are stored low byte first, then one byte per row with column 0 in the low two
    // bits; indexXor 1 swaps codes 0 with 1 and 2 with 3.
    out[0] = static_cast<uint8_t>(color0);
    out[1] = static_cast<uint8_t>(color0 >> 8);
    out[2] = static_cast<uint8_t>(color1);
    out[3] = static_cast<uint8_t>(color1 >> 8);
    for (int row = 0; row < 4; ++row)
    {
        uint8_t packed = 0;
        for (int column = 0; column < 4; ++column)
            packed |= static_cast<uint8_t>(((indices[4 * row + column] ^ indexXor) & 3) << (2 * column));
        out[4 + row] = packed;
    }
}

} // namespace

int QuantizeChannel(float value, float levels)
{
    // Example: 0.5 with 31 levels gives 16. Clamping after adding the half keeps every result in
    // 0..levels.
    float x = value * levels + 0.5f;
    x = x > 0.0f ? x : 0.0f;
    x = x < levels ? x : levels;
    return static_cast<int>(x);
}

uint16_t FloatTo565(const float color[3])
{
    const int r = QuantizeChannel(color[0], kGrid565[0]);
    const int g = QuantizeChannel(color[1], kGrid565[1]);
    const int b = QuantizeChannel(color[2], kGrid565[2]);
    // Red goes in bits 11-15, green in bits 5-10 and blue in bits 0-4.
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

void WriteColorBlock3(const float start[3], const float end[3], const uint8_t indices[16], uint8_t* out)
{
    const uint16_t a = FloatTo565(start);
    const uint16_t b = FloatTo565(end);
    // A first value no larger than the second selects the 3-colour mode, and equal values keep it
    // too.
    if (a <= b)
    {
        PackColorBlock(a, b, indices, 0, out);
        return;
    }
    uint8_t swapped[16];
    for (int i = 0; i < 16; ++i)
        swapped[i] = indices[i] < 2 ? static_cast<uint8_t>(indices[i] ^ 1) : indices[i];
    PackColorBlock(b, a, swapped, 0, out);
}

void WriteColorBlock4(const float start[3], const float end[3], const uint8_t indices[16], uint8_t* out)
{
    const uint16_t a = FloatTo565(start);
    const uint16_t b = FloatTo565(end);
    // The 4-colour mode needs the first value to be strictly larger.
    if (a > b)
    {
        PackColorBlock(a, b, indices, 0, out);
    }
    else if (a < b)
    {
        // XOR 1 turns start codes into end codes and swaps the one-third and two-thirds codes to
        // match the swapped endpoints.
        PackColorBlock(b, a, indices, 1, out);
    }
    else
    {
        // Equal values can't be ordered strictly, so the block decodes in the 3-colour mode; index
        // 0 gives every pixel the single colour and avoids code 3.
        static constexpr uint8_t kZero[16] = {};
        PackColorBlock(a, a, kZero, 0, out);
    }
}
