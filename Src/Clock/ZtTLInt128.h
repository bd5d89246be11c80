// Signed 128-bit integer in two's complement, four 32-bit words least
// significant first, with the multiplication and division the clock needs to
// convert tick totals to microseconds without overflow.
#pragma once

#include <cstdint>

class CInt128
{
public:
    CInt128() : m_Words{0, 0, 0, 0} {}

    static CInt128 FromUInt64(uint64_t value);
    static CInt128 FromInt64(int64_t value);
    static CInt128 FromParts(uint64_t high, uint64_t low);

    uint64_t Low64() const { return (static_cast<uint64_t>(m_Words[1]) << 32) | m_Words[0]; }
    uint64_t High64() const { return (static_cast<uint64_t>(m_Words[3]) << 32) | m_Words[2]; }
    bool IsNegative() const { return (m_Words[3] & 0x80000000u) != 0; }
    bool operator==(const CInt128& other) const;

    // Two's-complement negation (the most negative value stays itself).
    CInt128 Negated() const;

    // The low 128 bits of the product.
    CInt128 operator*(const CInt128& other) const;

    // The quotient truncated toward zero; a divisor of 0 gives 0.
    CInt128 operator/(const CInt128& other) const;

    uint32_t m_Words[4];
};
