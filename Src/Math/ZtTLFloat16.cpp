// Branch-free float <-> half conversions: every case is computed and the
// result picked with masks made from comparisons.
#include "Math/ZtTLFloat16.h"

#include <bit>

namespace
{
uint32_t MaskOf(bool condition)
{
    return 0u - static_cast<uint32_t>(condition);
}

uint32_t Select(uint32_t mask, uint32_t ifSet, uint32_t ifClear)
{
    return (ifSet & mask) | (ifClear & ~mask);
}

constexpr uint32_t kSmallestNormalHalf = 0x38800000; // 2^-14 as float bits
constexpr uint32_t kLargestFiniteHalf = 0x477FE000;  // 65504
constexpr uint32_t kFloatInfinity = 0x7F800000;
constexpr uint32_t kNaNWithHalfPayload = 0x7F802000; // lowest NaN with a non-zero half mantissa
constexpr float kTwoToThe37 = 137438953472.0f;
constexpr float kTwoToTheMinus24 = 5.9604644775390625e-8f;
} // namespace

void CFloat16::FromFloat(uint16_t* half, float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000;
    uint32_t magnitude = bits & 0x7FFFFFFF;

    // Subnormal result: the magnitude x 2^24 truncated, computed as x 2^37 and
    // shifted by 13. The magnitude is clamped to 2^-14 first so the float-to-
    // integer conversion stays in range for every input (large values,
    // infinities and NaNs included); the clamped cases are not selected.
    const uint32_t isSubnormal = MaskOf(magnitude < kSmallestNormalHalf);
    const float clamped = std::bit_cast<float>(Select(isSubnormal, magnitude, kSmallestNormalHalf));
    const uint32_t subnormal = static_cast<uint32_t>(clamped * kTwoToThe37) >> 13;

    magnitude = Select(MaskOf(magnitude > kLargestFiniteHalf && magnitude < kFloatInfinity), kFloatInfinity,
                       magnitude);
    magnitude = Select(MaskOf(magnitude > kFloatInfinity && magnitude < kNaNWithHalfPayload),
                       kNaNWithHalfPayload, magnitude);
    uint32_t shifted = magnitude >> 13;
    shifted -= 0x1C000 & MaskOf(shifted > 0x23BFF);
    const uint32_t normal = Select(MaskOf(shifted > 0x3FF), (shifted + 0x4000) & 0xFFFF, shifted);

    *half = static_cast<uint16_t>(Select(isSubnormal, subnormal, normal) | sign);
}

float CFloat16::ToFloat(const uint16_t* half)
{
    const uint32_t sign = static_cast<uint32_t>(*half & 0x8000) << 16;
    uint32_t magnitude = *half & 0x7FFF;
    magnitude += 0x1C000 & MaskOf(magnitude > 0x3FF);
    magnitude += 0x1C000 & MaskOf(magnitude > 0x23BFF);
    const uint32_t subnormal = std::bit_cast<uint32_t>(static_cast<float>(magnitude) * kTwoToTheMinus24);
    return std::bit_cast<float>(Select(MaskOf(magnitude < 0x400), subnormal, magnitude << 13) | sign);
}
