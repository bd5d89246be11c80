// Half-float conversions: exhaustive over all halves, the documented edge
// values, and a wide sweep of floats against a plain branching reference.
#include "Math/ZtTLFloat16.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

namespace
{
// The 0xDEAD pre-fill makes a FromFloat that leaves its output unwritten fail the comparison.
uint16_t ToHalf(float value)
{
    uint16_t half = 0xDEAD;
    CFloat16::FromFloat(&half, value);
    return half;
}

// Float to half written case by case: truncation, subnormals below 2^-14,
// infinity above 65504, NaN payload kept (or 1 when its top bits are 0).
uint16_t ReferenceToHalf(uint32_t bits)
{
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    // Magnitudes above infinity's bits are NaN. A zero truncated payload would read as infinity,
    // hence 1.
    if (magnitude > 0x7F800000)
    {
        const uint32_t payload = (magnitude >> 13) & 0x3FF;
        return sign | 0x7C00 | (payload != 0 ? payload : 1);
    }
    // 0x477FE000 is 65504.0f, the largest half, and anything above it, even 65505, becomes
    // infinity instead of truncating.
    if (magnitude > 0x477FE000)
        return sign | 0x7C00;
    // From 2^-14 up, halves are normal: the exponent is rebiased by 127 − 15 = 112 and the low 13
    // mantissa bits are dropped. For 1.0f (0x3F800000) this gives (127 − 112) << 10 = 0x3C00.
    if (magnitude >= 0x38800000)
        return static_cast<uint16_t>(sign |
                                     ((((magnitude >> 23) - 112) << 10) | ((magnitude >> 13) & 0x3FF)));
    // Below 2^-14, the value times 2^24, floored, counts steps of 2^-24. So 2^-24 gives 1 and
    // 2^-25 gives 0.
    return static_cast<uint16_t>(
        sign | static_cast<uint16_t>(std::floor(double(std::bit_cast<float>(magnitude)) * 16777216.0)));
}

// Half to float by its definition.
uint32_t ReferenceToFloatBits(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    const uint32_t exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    if (exponent == 31)
        return sign | 0x7F800000 | (mantissa << 13);
    if (exponent == 0)
        return sign | std::bit_cast<uint32_t>(std::ldexp(static_cast<float>(mantissa), -24));
    // Normal halves are rebiased by +112, and the mantissa moves 13 bits up.
    return sign | ((exponent + 112) << 23) | (mantissa << 13);
}

TEST(Float16, EveryHalfConvertsExactlyAndRoundTrips)
{
    // This covers all 65,536 halves, NaNs included. A NaN's payload survives because widening
    // shifts it up 13 bits and narrowing shifts it back.
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        const uint16_t half = static_cast<uint16_t>(h);
        const float value = CFloat16::ToFloat(&half);
        ASSERT_EQ(std::bit_cast<uint32_t>(value), ReferenceToFloatBits(half)) << std::hex << h;
        ASSERT_EQ(ToHalf(value), half) << std::hex << h;
    }
}

TEST(Float16, DocumentedAndBoundaryValues)
{
    struct Case
    {
        uint32_t floatBits;
        uint16_t half;
    };
    // For example, 0x7F800001 has no payload bits in the top ten and becomes 0x7C01, while
    // 0x7FFFFFFF keeps all ten and becomes 0x7FFF.
    const Case cases[] = {
        {std::bit_cast<uint32_t>(1.0f), 0x3C00},
        {std::bit_cast<uint32_t>(-2.0f), 0xC000},
        {std::bit_cast<uint32_t>(65504.0f), 0x7BFF},
        {std::bit_cast<uint32_t>(65505.0f), 0x7C00},
        {std::bit_cast<uint32_t>(65535.0f), 0x7C00},
        {std::bit_cast<uint32_t>(65536.0f), 0x7C00},
        {std::bit_cast<uint32_t>(1.0f + 0x1p-10f), 0x3C01},
        {std::bit_cast<uint32_t>(1.0f + 0x1p-10f) - 1, 0x3C00}, // just below: truncated
        {std::bit_cast<uint32_t>(0x1p-14f), 0x0400},
        {std::bit_cast<uint32_t>(0x1p-24f), 0x0001},
        {std::bit_cast<uint32_t>(0x1p-25f), 0x0000},
        {std::bit_cast<uint32_t>(-0.0f), 0x8000},
        {0x7F800001, 0x7C01},
        {0x7FC00000, 0x7E00},
        {0x7F800000, 0x7C00},
        {0xFF800000, 0xFC00},
        {0x387FFFFF, 0x03FF},
        {0x38800000, 0x0400},
        {0x477FE000, 0x7BFF},
        {0x477FE001, 0x7C00},
        {0x7F7FFFFF, 0x7C00},
        {0x7F801FFF, 0x7C01},
        {0x7F802000, 0x7C01},
        {0x7FFFFFFF, 0x7FFF},
        {0xB87FFFFF, 0x83FF},
        {0xC77FE001, 0xFC00},
        {0xFF7FFFFF, 0xFC00},
        {0xFF800001, 0xFC01},
        {0xFFC00000, 0xFE00},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToHalf(std::bit_cast<float>(c.floatBits)), c.half) << std::hex << c.floatBits;
        EXPECT_EQ(ReferenceToHalf(c.floatBits), c.half) << std::hex << c.floatBits;
    }
    const CFloat16 constructed(1.0f);
    // The float constructor stores the same bits that FromFloat writes.
    EXPECT_EQ(constructed.m_Bits, 0x3C00);
}

TEST(Float16, DocumentedHalfToFloatValues)
{
    const uint16_t smallest = 0x0001, largestSubnormal = 0x03FF, largest = 0x7BFF, infinity = 0x7C00,
                   negativeNaN = 0xFE00;
    EXPECT_EQ(CFloat16::ToFloat(&smallest), 0x1p-24f);
    EXPECT_EQ(CFloat16::ToFloat(&largestSubnormal), 1023 * 0x1p-24f);
    EXPECT_EQ(CFloat16::ToFloat(&largest), 65504.0f);
    EXPECT_EQ(CFloat16::ToFloat(&infinity), INFINITY);
    // A negative half NaN widens with its payload shifted up, giving 0xFFC00000.
    EXPECT_EQ(std::bit_cast<uint32_t>(CFloat16::ToFloat(&negativeNaN)), 0xFFC00000u);
}

// A sweep over the whole float range (every 4093rd pattern plus the patterns
// around each exponent step) against the reference.
TEST(Float16, FloatSweepMatchesTheReference)
{
    // The counter is 64-bit so the loop can pass 0xFFFFFFFF and stop. A 32-bit counter would wrap
    // and never end.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093)
        ASSERT_EQ(ToHalf(std::bit_cast<float>(static_cast<uint32_t>(bits))),
                  ReferenceToHalf(static_cast<uint32_t>(bits)))
            << std::hex << bits;
    // exponent runs to 511 so the sign bit is covered too. At exponent 0, the patterns below wrap
    // to 0xFFFFFFFF and just under it.
    for (uint32_t exponent = 0; exponent < 512; ++exponent)
        for (uint32_t low = 0; low < 16; ++low)
            for (uint32_t bits : {(exponent << 23) + low, (exponent << 23) - 1 - low})
                ASSERT_EQ(ToHalf(std::bit_cast<float>(bits)), ReferenceToHalf(bits)) << std::hex << bits;
}
} // namespace
