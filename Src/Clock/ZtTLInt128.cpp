// CInt128 arithmetic on sign and magnitude: schoolbook multiplication, short
// division for one-word divisors and Knuth's Algorithm D otherwise.
#include "Clock/ZtTLInt128.h"

namespace
{
// Four 32-bit words make up the 128 bits, and every loop in this file walks them least significant
// first.
constexpr int kWords = 4;

// Counts the words up to the highest nonzero one. For example, {5, 0, 7, 0} gives 3, and all zeros
// give 0, which is how operator/ detects a zero divisor.
int SignificantWords(const uint32_t words[kWords])
{
    int count = kWords;
    while (count > 0 && words[count - 1] == 0)
        --count;
    return count;
}

// Compares unsigned magnitudes from the top word down. Equal values give false, so a dividend
// equal to its divisor goes on to be divided and yields 1.
bool MagnitudeBelow(const uint32_t a[kWords], const uint32_t b[kWords])
{
    for (int i = kWords - 1; i >= 0; --i)
    {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

// Short division. Each step brings the previous remainder, which is below the divisor, down as the
// high half of part, so part / divisor fits in 32 bits. Quotient words above the dividend's
// significant words are not written; the caller's quotient starts zeroed. Example: 2^32 + 5 over 3
// gives 0 with remainder 1 from the top word, then 4294967301 / 3 = 1431655767 with remainder 0.
void DivideByWord(const uint32_t dividend[kWords], uint32_t divisor, uint32_t quotient[kWords])
{
    uint64_t remainder = 0;
    for (int i = SignificantWords(dividend) - 1; i >= 0; --i)
    {
        const uint64_t part = (remainder << 32) | dividend[i];
        quotient[i] = static_cast<uint32_t>(part / divisor);
        remainder = part % divisor;
    }
}

// Algorithm D for a divisor of n >= 2 significant words not above the
// dividend's m + n words.
void DivideLong(const uint32_t dividend[kWords], const uint32_t divisor[kWords], int n,
                uint32_t quotient[kWords])
{
    const int total = SignificantWords(dividend);
    // The loop below produces m + 1 quotient words, from index m down to 0.
    const int m = total - n;

    // Normalise so the divisor's top word has its high bit set; the dividend
    // gains one word.
    const int shift = __builtin_clz(divisor[n - 1]);
    uint32_t v[kWords] = {};
    // u has one word more than the dividend, so the bits shifted out of the dividend's top word
    // land in u[total].
    uint32_t u[kWords + 1] = {};
    // A shift of 0 would make the right shift by 32 undefined, so the words are then copied
    // unchanged.
    for (int i = n - 1; i > 0; --i)
        v[i] = shift ? (divisor[i] << shift) | (divisor[i - 1] >> (32 - shift)) : divisor[i];
    v[0] = divisor[0] << shift;
    u[total] = shift ? dividend[total - 1] >> (32 - shift) : 0;
    for (int i = total - 1; i > 0; --i)
        u[i] = shift ? (dividend[i] << shift) | (dividend[i - 1] >> (32 - shift)) : dividend[i];
    u[0] = dividend[0] << shift;

    constexpr uint64_t kBase = 1ull << 32;
    for (int j = m; j >= 0; --j)
    {
        // Estimate the quotient word from the top two words, then correct it
        // so it is at most one too large.
        const uint64_t top = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
        // The top two words of the current window over the divisor's top word; after normalisation
        // this estimate is at most two above the true quotient word.
        uint64_t estimate = top / v[n - 1];
        uint64_t rest = top % v[n - 1];
        // Once rest reaches 2^32, the second-word test can no longer be formed in 64 bits, and the
        // estimate is then at most one too large.
        while (estimate >= kBase || estimate * v[n - 2] > ((rest << 32) | u[j + n - 2]))
        {
            --estimate;
            rest += v[n - 1];
            if (rest >= kBase)
                break;
        }

        // Multiply and subtract.
        int64_t borrow = 0;
        int64_t difference = 0;
        for (int i = 0; i < n; ++i)
        {
            const uint64_t product = estimate * v[i];
            difference = static_cast<int64_t>(u[i + j]) - borrow - static_cast<int64_t>(product & 0xFFFFFFFF);
            u[i + j] = static_cast<uint32_t>(difference);
            // When the low-half subtraction went negative, difference >> 32 is -1, so the borrow
            // carries the product's high half plus one.
            borrow = static_cast<int64_t>(product >> 32) - (difference >> 32);
        }
        // The top word takes the last borrow; a negative result means the estimate overshot by
        // one.
        difference = static_cast<int64_t>(u[j + n]) - borrow;
        u[j + n] = static_cast<uint32_t>(difference);

        quotient[j] = static_cast<uint32_t>(estimate);
        if (difference < 0)
        {
            // The estimate was one too large: add the divisor back.
            --quotient[j];
            uint64_t carry = 0;
            for (int i = 0; i < n; ++i)
            {
                const uint64_t sum = static_cast<uint64_t>(u[i + j]) + v[i] + carry;
                u[i + j] = static_cast<uint32_t>(sum);
                carry = sum >> 32;
            }
            // The carry out of the top word is dropped: it cancels the borrow taken there before.
            u[j + n] = static_cast<uint32_t>(u[j + n] + carry);
        }
    }
}
} // namespace

CInt128 CInt128::FromUInt64(uint64_t value)
{
    return FromParts(0, value);
}

CInt128 CInt128::FromInt64(int64_t value)
{
    // Sign-extends into the high half, so -1 becomes all words 0xFFFFFFFF.
    return FromParts(value < 0 ? ~0ull : 0, static_cast<uint64_t>(value));
}

CInt128 CInt128::FromParts(uint64_t high, uint64_t low)
{
    CInt128 result;
    result.m_Words[0] = static_cast<uint32_t>(low);
    result.m_Words[1] = static_cast<uint32_t>(low >> 32);
    result.m_Words[2] = static_cast<uint32_t>(high);
    result.m_Words[3] = static_cast<uint32_t>(high >> 32);
    return result;
}

bool CInt128::operator==(const CInt128& other) const
{
    for (int i = 0; i < kWords; ++i)
    {
        if (m_Words[i] != other.m_Words[i])
            return false;
    }
    return true;
}

CInt128 CInt128::Negated() const
{
    CInt128 result;
    // Inverting each word and adding 1 through the carry chain; for example, 1 becomes all ones,
    // which is -1.
    uint64_t carry = 1;
    for (int i = 0; i < kWords; ++i)
    {
        const uint64_t sum = static_cast<uint64_t>(~m_Words[i]) + carry;
        result.m_Words[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    return result;
}

CInt128 CInt128::operator*(const CInt128& other) const
{
    // Multiplies the magnitudes and reapplies the sign at the end.
    const bool negative = IsNegative() != other.IsNegative();
    const CInt128 a = IsNegative() ? Negated() : *this;
    const CInt128 b = other.IsNegative() ? other.Negated() : other;

    CInt128 product;
    for (int i = 0; i < kWords; ++i)
    {
        uint64_t carry = 0;
        // Only word pairs with i + j < 4 reach the low 128 bits, so higher partial products are
        // never formed.
        for (int j = 0; i + j < kWords; ++j)
        {
            const uint64_t partial =
                static_cast<uint64_t>(a.m_Words[i]) * b.m_Words[j] + product.m_Words[i + j] + carry;
            product.m_Words[i + j] = static_cast<uint32_t>(partial);
            carry = partial >> 32;
        }
    }
    return negative ? product.Negated() : product;
}

CInt128 CInt128::operator/(const CInt128& other) const
{
    CInt128 quotient;
    if (SignificantWords(other.m_Words) == 0)
        return quotient;

    const bool negative = IsNegative() != other.IsNegative();
    const CInt128 a = IsNegative() ? Negated() : *this;
    const CInt128 b = other.IsNegative() ? other.Negated() : other;
    // A magnitude below the divisor's gives 0. This also keeps DivideLong's m at 0 or above.
    if (MagnitudeBelow(a.m_Words, b.m_Words))
        return quotient;

    const int divisorWords = SignificantWords(b.m_Words);
    // A single significant divisor word takes short division; DivideLong needs at least two words.
    if (divisorWords == 1)
        DivideByWord(a.m_Words, b.m_Words[0], quotient.m_Words);
    else
        DivideLong(a.m_Words, b.m_Words, divisorWords, quotient.m_Words);
    return negative ? quotient.Negated() : quotient;
}
