// The pieces every colour endpoint fit shares: the set of distinct colours of a
// block, the fit interface, grid snapping, and packing of the 8-byte colour
// block with its 5:6:5 endpoints and 2-bit indices.
#pragma once

#include "Compression/ZtIDxtBlock.h"

#include <cstdint>

// Distinct colours of one block. Colours match by exact float equality; each
// point's weight is the square root of the summed weights of its pixels.
struct CBlockColorSet
{
    int32_t count;
    float points[16][3];
    float weights[16];
    int32_t remap[16]; // point of each pixel, or -1 when the pixel takes no part
    bool transparent;  // a valid pixel fell below the DXT1 threshold

    CBlockColorSet(const float pixels[16][4], uint32_t mask, int32_t word, const ColorMetric* metric);

    // Spreads per-point indices to the 16 pixels; pixels without a point get 3
    // (transparent black in the 3-colour mode).
    void RemapIndices(const uint8_t* pointIndices, uint8_t pixelIndices[16]) const;
};

// A colour endpoint fit. Compress runs the 3-colour attempt (DXT1 only) and the
// 4-colour attempt (unless DXT1 has transparent pixels); an attempt writes the
// block only when it beats the fit's best error so far.
class CEndpointFit
{
public:
    CEndpointFit(const CBlockColorSet* colors, int32_t word);

    void Compress(uint8_t* block);

    // False when no attempt produced a comparable error (non-finite input),
    // so the block was never written.
    bool WroteBlock() const { return m_WroteBlock; }

protected:
    virtual void Compress3Color(uint8_t* block) = 0;
    virtual void Compress4Color(uint8_t* block) = 0;

    // Spreads the per-point indices to the pixels and writes the 3-colour
    // (codeCount 3) or 4-colour block.
    void WriteBlock(int codeCount, const float start[3], const float end[3], const uint8_t* pointIndices,
                    uint8_t* block);

    const CBlockColorSet* m_Colors;
    int32_t m_Word;

private:
    bool m_WroteBlock;
};

// The 5:6:5 grid: the largest code of red, green and blue, and its
// reciprocal in single precision.
inline constexpr float kGrid565[3] = {31.0f, 63.0f, 31.0f};
inline constexpr float kGrid565Inverse[3] = {0.032258064f, 0.015873017f, 0.032258064f};

// Rounds each component toward zero; a component too large for a 32-bit
// integer is returned unchanged.
void FloorVec3(const float in[3], float out[3]);

// Clamps an endpoint to 0..1 and moves it to the nearest 5:6:5 grid point.
void SnapToGrid565(float endpoint[3]);

// value x levels rounded to the nearest integer in 0..levels; the clamp is
// done in float so that NaN and huge values saturate instead of wrapping.
int QuantizeChannel(float value, float levels);

uint16_t FloatTo565(const float color[3]);

// 3-colour block: the smaller 5:6:5 value is written first (marks the mode).
void WriteColorBlock3(const float start[3], const float end[3], const uint8_t indices[16], uint8_t* out);
// 4-colour block: the larger value first; equal values give all indices 0.
void WriteColorBlock4(const float start[3], const float end[3], const uint8_t indices[16], uint8_t* out);
