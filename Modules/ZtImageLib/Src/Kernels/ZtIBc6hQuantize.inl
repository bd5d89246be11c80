// BC6H endpoint quantisation: float endpoints (scaled half-float patterns,
// 0..65535) to the precision of each block's mode inside the value window its
// mode test chose, and back to the values a decoder unquantises them to.
// Part of the kernel body: included inside the per-version namespace. Takes
// the four-lane helpers of ZtIKernelLanes.inl.

// 2^exponent as a float, built from its bits (exact for exponents -126..127).
static inline LaneF PowerOfTwo(LaneI exponent)
{
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exponent, _mm_set1_epi32(127)), 23));
}

// The single-precision value nearest to 1/65535.
static const float kOneOver65535 = 1.5259022e-5f;

// A value of 0..65535 at the precision whose largest code is top (topF as a
// float): trunc(value / 65535 * top + 0.5) clamped to 0..top; a value that is
// not a number truncates to INT32_MIN, which the clamp turns into 0.
static inline LaneI QuantizeToPrecision(LaneF value, LaneF topF, LaneI top)
{
    const LaneF scaled =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(value, _mm_set1_ps(kOneOver65535)), topF), _mm_set1_ps(0.5f));
    return MinI(MaxI(TruncI(scaled), _mm_setzero_si128()), top);
}

void QuantizeBc6hEndpoints(const Bc6hBlockState* state, LaneI* qep, LaneF* endpoints, int subsets,
                           LaneMask execMask)
{
    const LaneI bits = state->endpointBits;
    const LaneF topF = _mm_sub_ps(PowerOfTwo(bits), _mm_set1_ps(1.0f));
    const LaneI top = TruncI(topF);
    // (2q + 1) * 2^(15 - bits) is the published unquantisation below 15 bits.
    const LaneF step = PowerOfTwo(_mm_sub_epi32(_mm_set1_epi32(15), bits));
    const LaneMask identity = _mm_cmpgt_epi32(bits, _mm_set1_epi32(14));
    for (int i = 0; i < 8 * subsets; ++i)
    {
        LaneI q = QuantizeToPrecision(endpoints[i], topF, top);
        const int channel = i & 3;
        if (channel < 3)
            q = MinI(MaxI(q, state->quantBounds[channel]), state->quantBounds[4 + channel]);
        const LaneF middle = _mm_mul_ps(ToF(_mm_add_epi32(_mm_add_epi32(q, q), _mm_set1_epi32(1))), step);
        LaneF unquantised = SelectF(_mm_cmpeq_epi32(q, top), _mm_set1_ps(65535.0f), middle);
        unquantised = SelectF(_mm_cmpeq_epi32(q, _mm_setzero_si128()), _mm_setzero_ps(), unquantised);
        unquantised = SelectF(identity, ToF(q), unquantised);
        StoreMaskedI(&qep[i], q, execMask);
        StoreMaskedF(&endpoints[i], unquantised, execMask);
    }
}
