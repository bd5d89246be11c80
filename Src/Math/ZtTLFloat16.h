// IEEE 754 half-precision value (the RGBA half pixel format). Floats convert
// to it by truncating the mantissa: magnitudes below 2^-14 become subnormals,
// finite magnitudes above 65504 become infinity, NaNs stay NaNs. Halves
// convert back to floats exactly. Both conversions are branch-free and use no
// tables, since they run per channel over whole images.
#pragma once

#include <cstdint>

class CFloat16
{
public:
    CFloat16() = default;
    explicit CFloat16(float value) { FromFloat(&m_Bits, value); }

    static void FromFloat(uint16_t* half, float value);
    static float ToFloat(const uint16_t* half);

    // Bit 15 sign, bits 10-14 exponent (bias 15), bits 0-9 mantissa.
    uint16_t m_Bits;
};

static_assert(sizeof(CFloat16) == 2, "CFloat16 is stored in pixel data");
