// Four-lane helpers of the kernels: selects, integer minimum and maximum,
// 32-bit multiply, conversions, reciprocal estimates and per-lane table
// lookups. Included inside the per-version namespace, so each compiled
// version has its own copies. Where the unit is built for SSE4.1 the helpers
// use its instructions; the SSE2 sequences give bit-identical results. The
// first helpers of the body: it takes nothing from another file.

static inline LaneMask MaskAllOn()
{
    return _mm_set1_epi32(-1);
}

static inline bool AnyLaneOn(LaneMask mask)
{
    return _mm_movemask_ps(_mm_castsi128_ps(mask)) != 0;
}

static inline LaneMask MaskOfF(LaneF comparison)
{
    return _mm_castps_si128(comparison);
}

// mask ? onValue : offValue, per lane.
static inline LaneI SelectI(LaneMask mask, LaneI onValue, LaneI offValue)
{
#ifdef __SSE4_1__
    return _mm_blendv_epi8(offValue, onValue, mask);
#else
    return _mm_or_si128(_mm_and_si128(mask, onValue), _mm_andnot_si128(mask, offValue));
#endif
}

static inline LaneF SelectF(LaneMask mask, LaneF onValue, LaneF offValue)
{
#ifdef __SSE4_1__
    return _mm_blendv_ps(offValue, onValue, _mm_castsi128_ps(mask));
#else
    const __m128 m = _mm_castsi128_ps(mask);
    return _mm_or_ps(_mm_and_ps(m, onValue), _mm_andnot_ps(m, offValue));
#endif
}

// Writes value into the lanes of *target that are on.
static inline void StoreMaskedI(LaneI* target, LaneI value, LaneMask mask)
{
    *target = SelectI(mask, value, *target);
}

static inline void StoreMaskedF(LaneF* target, LaneF value, LaneMask mask)
{
    *target = SelectF(mask, value, *target);
}

static inline LaneI MinI(LaneI a, LaneI b)
{
#ifdef __SSE4_1__
    return _mm_min_epi32(a, b);
#else
    return SelectI(_mm_cmplt_epi32(a, b), a, b);
#endif
}

static inline LaneI MaxI(LaneI a, LaneI b)
{
#ifdef __SSE4_1__
    return _mm_max_epi32(a, b);
#else
    return SelectI(_mm_cmpgt_epi32(a, b), a, b);
#endif
}

static inline LaneI ClampI(LaneI value, int32_t low, int32_t high)
{
    return MinI(MaxI(value, _mm_set1_epi32(low)), _mm_set1_epi32(high));
}

// Low 32 bits of the per-lane product.
static inline LaneI MulLowI(LaneI a, LaneI b)
{
#ifdef __SSE4_1__
    return _mm_mullo_epi32(a, b);
#else
    const __m128i evens = _mm_mul_epu32(a, b);
    const __m128i odds = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(evens, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odds, _MM_SHUFFLE(0, 0, 2, 0)));
#endif
}

// Clamps to 0..255; max first, so a value that is not a number becomes 0.
static inline LaneF ClampTo255(LaneF value)
{
    return _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
}

// Truncation toward zero to int32; NaN and values out of range give INT32_MIN.
static inline LaneI TruncI(LaneF value)
{
    return _mm_cvttps_epi32(value);
}

static inline LaneF ToF(LaneI value)
{
    return _mm_cvtepi32_ps(value);
}

// Truncation toward zero that stays in float: values of 2^31 and more keep
// their (already integral) value instead of wrapping, NaN stays NaN.
static inline LaneF TruncateTowardZero(LaneF value)
{
#ifdef __SSE4_1__
    return _mm_round_ps(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#else
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), value);
    const __m128 inRange = _mm_cmplt_ps(magnitude, _mm_set1_ps(2147483648.0f));
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(value));
    // Keep the sign of a value truncated to zero, as the rounding instruction does.
    const __m128 signedTruncated = _mm_or_ps(truncated, _mm_and_ps(_mm_set1_ps(-0.0f), value));
    return SelectF(_mm_castps_si128(inRange), signedTruncated, value);
#endif
}

// Reciprocal: the processor's estimate refined by one Newton-Raphson step.
static inline LaneF ReciprocalNR(LaneF x)
{
    const __m128 r = _mm_rcp_ps(x);
    return _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, r)));
}

// Reciprocal square root: the processor's estimate refined by one
// Newton-Raphson step.
static inline LaneF ReciprocalSqrtNR(LaneF x)
{
    const __m128 r = _mm_rsqrt_ps(x);
    const __m128 xrr = _mm_mul_ps(_mm_mul_ps(x, r), r);
    return _mm_mul_ps(_mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(3.0f), xrr)), _mm_set1_ps(0.5f));
}

static inline int32_t LaneValueI(LaneI value, int lane)
{
    alignas(16) int32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), value);
    return values[lane];
}

// table[index] per lane; the caller keeps every index inside the table.
static inline LaneI GatherI(const int32_t* table, LaneI index)
{
#ifdef __SSE4_1__
    __m128i result = _mm_cvtsi32_si128(table[_mm_cvtsi128_si32(index)]);
    result = _mm_insert_epi32(result, table[_mm_extract_epi32(index, 1)], 1);
    result = _mm_insert_epi32(result, table[_mm_extract_epi32(index, 2)], 2);
    return _mm_insert_epi32(result, table[_mm_extract_epi32(index, 3)], 3);
#else
    const int32_t i0 = _mm_cvtsi128_si32(index);
    const int32_t i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    const int32_t i2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)));
    const int32_t i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_set_epi32(table[i3], table[i2], table[i1], table[i0]);
#endif
}

static inline LaneI GatherU(const uint32_t* table, LaneI index)
{
    return GatherI(reinterpret_cast<const int32_t*>(table), index);
}

// The kernels encode 3 channels (alpha ignored) or 4; any other count is
// taken as 4, which also keeps every channel loop inside its arrays.
static inline int ChannelsOf(int channelCount)
{
    return channelCount == 3 ? 3 : 4;
}
