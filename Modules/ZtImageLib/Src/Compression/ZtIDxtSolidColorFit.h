// Endpoint fit for a block of one colour: an exact lookup, per channel, of the
// endpoint pair whose first or interpolated code comes closest to the colour.
#pragma once

#include "Compression/ZtIDxtColorBlock.h"

#include <array>
#include <cstdint>

// For each target byte t: two entries {start, end, error} (code slot 0 uses the
// start itself, slot 1 the first interpolant), at offsets 6t and 6t + 3.
using SolidColorTable = std::array<uint8_t, 1536>;

extern const SolidColorTable g_SolidColorTable5x3;
extern const SolidColorTable g_SolidColorTable6x3;
extern const SolidColorTable g_SolidColorTable5x4;
extern const SolidColorTable g_SolidColorTable6x4;

class CSolidColorFit : public CEndpointFit
{
public:
    CSolidColorFit(const CBlockColorSet* colors, int32_t word);

protected:
    void Compress3Color(uint8_t* block) override;
    void Compress4Color(uint8_t* block) override;

private:
    // Looks up, per channel, the endpoints of one colour mode (the 5-bit table
    // for red and blue, the 6-bit one for green) and writes the block when
    // their error beats the best so far.
    void CompressMode(int codeCount, const SolidColorTable& fiveBit, const SolidColorTable& sixBit,
                      uint8_t* block);

    uint8_t m_Color[3];
    int32_t m_BestError;
};
