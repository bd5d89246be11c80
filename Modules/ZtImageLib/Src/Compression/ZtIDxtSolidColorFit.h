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
    void FitEndpoints(const SolidColorTable& red, const SolidColorTable& green, const SolidColorTable& blue);

    uint8_t m_Color[3];
    float m_Start[3];
    float m_End[3];
    uint8_t m_Index;
    int32_t m_Error;
    int32_t m_BestError;
};
