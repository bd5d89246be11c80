// CInt128 multiplication and division against the compiler's 128-bit
// integers: a table of sign and size cases, inputs that take the division's
// add-back step, and random operands of every word length.
#include "Clock/ZtTLInt128.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
using Signed = __int128;
using Unsigned = unsigned __int128;

// Make splits a compiler 128-bit value into its high and low 64-bit words, and Value joins them
// back. Results are therefore compared as raw bit patterns.
CInt128 Make(Unsigned value)
{
    return CInt128::FromParts(static_cast<uint64_t>(value >> 64), static_cast<uint64_t>(value));
}

Unsigned Value(const CInt128& value)
{
    return (static_cast<Unsigned>(value.High64()) << 64) | value.Low64();
}

// -2^127, the one value without a positive counterpart.
constexpr Signed kMin = static_cast<Signed>(Unsigned{1} << 127);

void ExpectQuotient(Unsigned a, Unsigned b)
{
    const Signed dividend = static_cast<Signed>(a), divisor = static_cast<Signed>(b);
    // The rules CInt128 division must follow: dividing by zero gives 0, and kMin / -1 wraps to
    // kMin instead of hitting the compiler's undefined overflow. Every other quotient truncates
    // toward zero, as C++ does.
    const Signed expected =
        divisor == 0 ? 0 : (dividend == kMin && divisor == -1 ? kMin : dividend / divisor);
    // ASSERT stops at the first mismatch and prints both operands as high:low hex words.
    ASSERT_EQ(Value(Make(a) / Make(b)), static_cast<Unsigned>(expected))
        << std::hex << static_cast<uint64_t>(a >> 64) << ":" << static_cast<uint64_t>(a) << " / "
        << static_cast<uint64_t>(b >> 64) << ":" << static_cast<uint64_t>(b);
}

void ExpectProduct(Unsigned a, Unsigned b)
{
    // Unsigned multiplication keeps the low 128 bits of the product, the same bits a wrapping
    // signed product has, without signed overflow.
    ASSERT_EQ(Value(Make(a) * Make(b)), a * b);
}

TEST(Int128, ConstructionAndNegation)
{
    EXPECT_EQ(Value(CInt128::FromInt64(-7)), static_cast<Unsigned>(Signed{-7}));
    EXPECT_EQ(Value(CInt128::FromUInt64(~0ull)), Unsigned{~0ull});
    EXPECT_TRUE(CInt128::FromInt64(-1).IsNegative());
    EXPECT_EQ(Value(CInt128::FromInt64(5).Negated()), static_cast<Unsigned>(Signed{-5}));
    // Negating zero gives zero, and negating kMin gives kMin again.
    EXPECT_EQ(Value(CInt128().Negated()), Unsigned{0});
    EXPECT_EQ(Value(Make(static_cast<Unsigned>(kMin)).Negated()), static_cast<Unsigned>(kMin));
    EXPECT_TRUE(CInt128::FromInt64(3) == CInt128::FromUInt64(3));
}

TEST(Int128, DivisionTable)
{
    struct Case
    {
        Signed a, b, quotient;
    };
    // -7 / 2 = -3 shows truncation toward zero rather than the floor of -4. (2^100 + 12,345) /
    // 2^64 drops the remainder and gives 2^36. (kMin + 1) / -1 gives the largest positive value.
    const Case cases[] = {
        {-7, 2, -3},
        {7, -2, -3},
        {-7, -2, 3},
        {7, 0, 0},
        {0, 5, 0},
        {3, 4, 0},
        {-3, 4, 0},
        {Signed{25000000} * 1000000, 10000000, 2500000},
        {Signed{10} * 1000000, 3, 3333333},
        {(Signed{1} << 100) + 12345, Signed{1} << 64, Signed{1} << 36},
        {kMin + 1, -1, -(kMin + 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(Make(static_cast<Unsigned>(c.a)) / Make(static_cast<Unsigned>(c.b))),
                  static_cast<Unsigned>(c.quotient));
    ExpectQuotient(static_cast<Unsigned>(kMin), static_cast<Unsigned>(Signed{-1}));
}

// Each of these makes the quotient-word estimate one too large after its
// correction, so the division adds the divisor back.
TEST(Int128, DivisionAddBackCases)
{
    // Each row holds the high and low words of the dividend, then the high and low words of the
    // divisor.
    const uint64_t cases[][4] = {
        {0x5bdb728c80000000ull, 0x33020c8825e09c8bull, 0x0000000080000000ull, 0x00000000ffffffffull},
        {0x7fffffff00000001ull, 0x19285854c0198a21ull, 0x00000000fffffffeull, 0x00000002e3dc6180ull},
        {0x7ffffffffffffffeull, 0xb48457a8ce654aa6ull, 0x000000007fffffffull, 0xfffffffed7bce66aull},
        {0x7fffffffffffffffull, 0x000080004ef83964ull, 0x0000000080000001ull, 0x00000001ffffffffull},
        {0x7fffffff80000000ull, 0x9ce3fa9a671f86afull, 0x00000000ffffffffull, 0x00000001de1a6212ull},
        {0x7fffffff00000000ull, 0x00007fff00000000ull, 0x00000000fffffffeull, 0x00000000a6d19c91ull},
        {0x592b727200000000ull, 0x00000001fffffffeull, 0x0000000180000000ull, 0x00000000f36d5f9bull},
    };
    for (const auto& c : cases)
    {
        const Unsigned a = (static_cast<Unsigned>(c[0]) << 64) | c[1];
        const Unsigned b = (static_cast<Unsigned>(c[2]) << 64) | c[3];
        ExpectQuotient(a, b);
        // The negated dividend and the negated divisor test the same magnitudes through the sign
        // handling.
        ExpectQuotient(static_cast<Unsigned>(-static_cast<Signed>(a)), b);
        ExpectQuotient(a, static_cast<Unsigned>(-static_cast<Signed>(b)));
    }
}

TEST(Int128, MultiplicationTable)
{
    // The set includes 2^63, which does not fit in an int64, and 2^126 - 1, kMin, kMin + 1 and the
    // largest positive value. Every ordered pair is multiplied, 144 products in all.
    const Signed values[] = {0,
                             1,
                             -1,
                             2,
                             -7,
                             1000000,
                             Signed{1} << 63,
                             -(Signed{1} << 63),
                             (Signed{1} << 126) - 1,
                             kMin,
                             kMin + 1,
                             static_cast<Signed>(~Unsigned{0} >> 1)};
    for (Signed a : values)
        for (Signed b : values)
            ExpectProduct(static_cast<Unsigned>(a), static_cast<Unsigned>(b));
}

// Random operands whose words are drawn from edge values and random bits,
// with every combination of word lengths and signs.
TEST(Int128, RandomOperandsMatchTheCompiler)
{
    // The fixed seed makes every run draw the same operands.
    std::mt19937_64 random(2024);
    const uint32_t edges[] = {0,          1,          2,          3,      0x7FFFFFFF, 0x80000000,
                              0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x8000, 0xFFFF};
    auto operand = [&]()
    {
        // Operands have from one to four 32-bit words, so they range from small values to the full
        // 128 bits.
        const int words = 1 + static_cast<int>(random() % 4);
        Unsigned value = 0;
        for (int i = 0; i < words; ++i)
        {
            // Half the words come from the edge list, where carries and borrows turn, and the
            // other half are random bits.
            const uint32_t word = random() % 2 ? edges[random() % (sizeof(edges) / sizeof(edges[0]))]
                                               : static_cast<uint32_t>(random());
            value |= static_cast<Unsigned>(word) << (32 * i);
        }
        // One operand in four is negated, which sets the high bits and tests the signed paths.
        return random() % 4 == 0 ? static_cast<Unsigned>(-static_cast<Signed>(value)) : value;
    };
    // Each of the 2,000,000 rounds checks both the quotient and the product of one operand pair.
    for (int round = 0; round < 2000000; ++round)
    {
        const Unsigned a = operand(), b = operand();
        ExpectQuotient(a, b);
        ExpectProduct(a, b);
    }
}
} // namespace
