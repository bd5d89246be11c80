// BC7 endpoint and index quantisation: float endpoints to the stored integer
// values (with the two p-bit schemes), back to the 8-bit values a decoder
// reconstructs, the index choice against those values, and the least-squares
// refit of endpoints to a choice of indices. Part of the kernel body:
// included inside the per-version namespace. Takes the four-lane helpers of
// ZtIKernelLanes.inl, ExpandedEndpointBits (ZtIBc7Tables.inl) and
// PixelBitMask (ZtIBc7Estimate.inl).

// The single-precision value nearest to 1/255.
static const float kOneOver255 = 0.0039215689f;

// N-bit replication to 8 bits: the value shifted up by 8 - N with its top
// 8 - N bits repeated below. N = 8 leaves the value unchanged.
static inline LaneI ReplicateBits(LaneI value, int bits)
{
    if (bits >= 8)
        return value;
    return _mm_or_si128(_mm_sll_epi32(value, _mm_cvtsi32_si128(8 - bits)),
                        _mm_srl_epi32(value, _mm_cvtsi32_si128(2 * bits - 8)));
}

// 2 * trunc(x * 0.5 + 0.5) + pbit, clamped to low..high. The doubling wraps
// like 32-bit integer arithmetic (a truncated value that is not a number is
// INT32_MIN and doubles to 0).
static inline LaneI QuantizeWithPbit(LaneF x, int pbit, int32_t low, int32_t high)
{
    const LaneF shifted = pbit != 0 ? _mm_sub_ps(x, _mm_set1_ps(static_cast<float>(pbit))) : x;
    const LaneI half = TruncI(_mm_add_ps(_mm_mul_ps(shifted, _mm_set1_ps(0.5f)), _mm_set1_ps(0.5f)));
    return ClampI(_mm_add_epi32(_mm_add_epi32(half, half), _mm_set1_epi32(pbit)), low, high);
}

// An 8-bit scale value at `bits` bits without a p-bit: trunc(value / 255 *
// (2^bits - 1) + 0.5) clamped to 0..2^bits - 1.
static inline LaneI QuantizeToBits(LaneF value, int bits)
{
    const int32_t largest = (1 << bits) - 1;
    const LaneF x =
        _mm_mul_ps(_mm_mul_ps(value, _mm_set1_ps(kOneOver255)), _mm_set1_ps(static_cast<float>(largest)));
    return ClampI(TruncI(_mm_add_ps(x, _mm_set1_ps(0.5f))), 0, largest);
}

static inline LaneF SquaredDifference(LaneF a, LaneF b)
{
    const LaneF d = _mm_sub_ps(a, b);
    return _mm_mul_ps(d, d);
}

void QuantizeEndpointsPbit(LaneI qep[8], const LaneF endpoints[8], int mode, int channelCount,
                           LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    ZTI_KERNEL_ASSERT(mode == 0 || mode == 3 || mode == 6 || mode == 7);
    const int expandedBits = ExpandedEndpointBits(mode);
    const int32_t largest = (1 << expandedBits) - 1;
    const LaneF scale = _mm_set1_ps(static_cast<float>(largest));
    for (int e = 0; e < 2; ++e)
    {
        LaneI even[4];
        LaneI odd[4];
        LaneF evenError = _mm_setzero_ps();
        LaneF oddError = _mm_setzero_ps();
        for (int c = 0; c < 4; ++c)
        {
            const LaneF value = endpoints[4 * e + c];
            const LaneF x = _mm_mul_ps(_mm_mul_ps(value, _mm_set1_ps(kOneOver255)), scale);
            even[c] = QuantizeWithPbit(x, 0, 0, largest - 1);
            odd[c] = QuantizeWithPbit(x, 1, 1, largest);
            if (c < channelCount)
            {
                evenError = _mm_add_ps(evenError,
                                       SquaredDifference(value, ToF(ReplicateBits(even[c], expandedBits))));
                oddError =
                    _mm_add_ps(oddError, SquaredDifference(value, ToF(ReplicateBits(odd[c], expandedBits))));
            }
        }
        // A tie gives p-bit 1; a comparison that is not a number gives 0.
        const LaneMask takeOdd = MaskOfF(_mm_cmple_ps(oddError, evenError));
        for (int c = 0; c < 4; ++c)
            StoreMaskedI(&qep[4 * e + c], SelectI(takeOdd, odd[c], even[c]), execMask);
    }
}

void QuantizeEndpointsSharedPbit(LaneI qep[8], const LaneF endpoints[8], LaneMask execMask)
{
    LaneI candidate[2][8];
    LaneF error[2];
    for (int pbit = 0; pbit < 2; ++pbit)
    {
        error[pbit] = _mm_setzero_ps();
        for (int i = 0; i < 8; ++i)
        {
            const LaneF x =
                _mm_mul_ps(_mm_mul_ps(endpoints[i], _mm_set1_ps(kOneOver255)), _mm_set1_ps(127.0f));
            candidate[pbit][i] = QuantizeWithPbit(x, pbit, pbit, 126 + pbit);
            // Red, green and blue of both endpoints count; alpha does not.
            if ((i & 3) != 3)
                error[pbit] = _mm_add_ps(
                    error[pbit], SquaredDifference(endpoints[i], ToF(ReplicateBits(candidate[pbit][i], 7))));
        }
    }
    const LaneMask takeOne = MaskOfF(_mm_cmple_ps(error[1], error[0]));
    for (int i = 0; i < 8; ++i)
        StoreMaskedI(&qep[i], SelectI(takeOne, candidate[1][i], candidate[0][i]), execMask);
}

void QuantizeEndpoints(LaneI* qep, const LaneF* endpoints, int mode, int channelCount, LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    // Two checks, not one: a mode above 7 prints "mode <= 7" and a negative
    // one "false", and the printed text is program output.
    ZTI_KERNEL_ASSERT(mode <= 7);
    if (mode < 0)
        ZTI_KERNEL_ASSERT(false);
    const Bc7ModeLayout& layout = g_Bc7Modes[mode];
    for (int s = 0; s < layout.subsets; ++s)
    {
        LaneI* subsetQep = qep + 8 * s;
        const LaneF* subsetEndpoints = endpoints + 8 * s;
        if (layout.pbits == kBc7PbitPerEndpoint)
            QuantizeEndpointsPbit(subsetQep, subsetEndpoints, mode, channelCount, execMask);
        else if (layout.pbits == kBc7PbitPerSubset)
            QuantizeEndpointsSharedPbit(subsetQep, subsetEndpoints, execMask);
        else
        {
            for (int i = 0; i < 8; ++i)
                StoreMaskedI(&subsetQep[i], QuantizeToBits(subsetEndpoints[i], layout.endpointBits),
                             execMask);
        }
    }
}

void DequantizeEndpoints(LaneF* endpoints, const LaneI* qep, int mode, LaneMask execMask)
{
    // Split like the check of QuantizeEndpoints, for the same printed texts.
    ZTI_KERNEL_ASSERT(mode <= 7);
    if (mode < 0)
        ZTI_KERNEL_ASSERT(false);
    const int bits = ExpandedEndpointBits(mode);
    const int values = 8 * g_Bc7Modes[mode].subsets;
    for (int i = 0; i < values; ++i)
        StoreMaskedF(&endpoints[i], ToF(ReplicateBits(qep[i], bits)), execMask);
}

// Number of subsets the partition words of the active lanes use (1 to 3), so
// that only endpoints of subsets that exist are read.
static inline int SubsetsInUse(LaneI partitionWord, LaneMask execMask)
{
    const LaneI active = _mm_and_si128(partitionWord, execMask);
    LaneI merged = _mm_or_si128(active, _mm_shuffle_epi32(active, _MM_SHUFFLE(1, 0, 3, 2)));
    merged = _mm_or_si128(merged, _mm_shuffle_epi32(merged, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(merged));
    if ((bits & 0xAAAAAAAAu) != 0)
        return 3;
    return (bits & 0x55555555u) != 0 ? 2 : 1;
}

// The interpolation weight (out of 64) of each lane's index: the values of
// g_Bc7IndexWeights2/3/4, computed with uniform shifts instead of a per-lane
// table lookup, which SSE has no instruction for.
static inline LaneI IndexWeight(LaneI index, int bits)
{
    if (bits == 2) // 21 i + (i >> 1)
        return _mm_add_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(index, 4), _mm_slli_epi32(index, 2)), index),
            _mm_srli_epi32(index, 1));
    if (bits == 3) // 9 i + (i >> 2)
        return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(index, 3), index), _mm_srli_epi32(index, 2));
    // 4 i + (i >> 2) + ((i >> 1) & 1)
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(index, 2), _mm_srli_epi32(index, 2)),
                         _mm_and_si128(_mm_srli_epi32(index, 1), _mm_set1_epi32(1)));
}

// A decoder's integer interpolation between e0 and e1 with weights w0 and
// w1 (w0 + w1 = 64), truncated like the decoder's.
static inline LaneF Interpolate(LaneF e0, LaneF e1, LaneF w0, LaneF w1)
{
    const LaneF interpolated =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(e0, w0), _mm_mul_ps(e1, w1)), _mm_set1_ps(32.0f));
    return ToF(TruncI(_mm_mul_ps(interpolated, _mm_set1_ps(1.0f / 64.0f))));
}

// Weighted squared error of one pixel reconstructed with the weight (out of
// 64) in each lane.
static inline LaneF ReconstructionError(const LaneF e0[4], const LaneF e1[4], LaneI weight,
                                        const LaneF pixels[4][16], int pixel, int channelCount)
{
    const LaneF w1 = ToF(weight);
    const LaneF w0 = ToF(_mm_sub_epi32(_mm_set1_epi32(64), weight));
    LaneF error = _mm_setzero_ps();
    for (int c = 0; c < channelCount; ++c)
    {
        const LaneF reconstruction = Interpolate(e0[c], e1[c], w0, w1);
        const LaneF channelWeight = _mm_load_ps(g_ChannelErrorWeights[c]);
        error =
            _mm_add_ps(error, _mm_mul_ps(SquaredDifference(reconstruction, pixels[c][pixel]), channelWeight));
    }
    return error;
}

// The index choice for a fixed channel count, so that the channel loops have
// a known trip count and the per-subset endpoints can stay in registers.
template <int channelCount>
static LaneF QuantizeIndicesOfChannels(LaneI qblock[2], const LaneF pixels[4][16], int bits,
                                       const LaneF* endpoints, LaneI partitionWord, LaneMask execMask)
{
    const int levels = 1 << bits;
    const int subsets = SubsetsInUse(partitionWord, execMask);

    // Per subset: the endpoints, their difference and its squared length.
    LaneF low[3][4];
    LaneF high[3][4];
    LaneF span[3][4];
    LaneF spanLength[3];
    for (int s = 0; s < subsets; ++s)
    {
        spanLength[s] = _mm_setzero_ps();
        for (int c = 0; c < channelCount; ++c)
        {
            low[s][c] = endpoints[8 * s + c];
            high[s][c] = endpoints[8 * s + 4 + c];
            span[s][c] = _mm_sub_ps(high[s][c], low[s][c]);
            spanLength[s] = _mm_add_ps(spanLength[s], _mm_mul_ps(span[s][c], span[s][c]));
        }
    }

    LaneI words[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    LaneF total = _mm_setzero_ps();
    LaneI subsetBits = partitionWord;
    for (int p = 0; p < 16; ++p)
    {
        const LaneI subset = _mm_and_si128(subsetBits, _mm_set1_epi32(3));
        subsetBits = _mm_srli_epi32(subsetBits, 2);
        LaneF e0[4];
        LaneF e1[4];
        LaneF d[4];
        LaneF den = spanLength[0];
        for (int c = 0; c < channelCount; ++c)
        {
            e0[c] = low[0][c];
            e1[c] = high[0][c];
            d[c] = span[0][c];
        }
        for (int s = 1; s < subsets; ++s)
        {
            const LaneMask inSubset = _mm_cmpeq_epi32(subset, _mm_set1_epi32(s));
            for (int c = 0; c < channelCount; ++c)
            {
                e0[c] = SelectF(inSubset, low[s][c], e0[c]);
                e1[c] = SelectF(inSubset, high[s][c], e1[c]);
                d[c] = SelectF(inSubset, span[s][c], d[c]);
            }
            den = SelectF(inSubset, spanLength[s], den);
        }

        LaneF num = _mm_setzero_ps();
        for (int c = 0; c < channelCount; ++c)
            num = _mm_add_ps(num, _mm_mul_ps(_mm_sub_ps(pixels[c][p], e0[c]), d[c]));
        // Scaled by the number of levels, not levels - 1. Coinciding
        // endpoints give 0/0: not a number, which clamps to index 1.
        const LaneF position = _mm_add_ps(
            _mm_mul_ps(_mm_div_ps(num, den), _mm_set1_ps(static_cast<float>(levels))), _mm_set1_ps(0.5f));
        const LaneI upper = ClampI(TruncI(position), 1, levels - 1);
        const LaneI lower = _mm_sub_epi32(upper, _mm_set1_epi32(1));

        const LaneF upperError =
            ReconstructionError(e0, e1, IndexWeight(upper, bits), pixels, p, channelCount);
        const LaneF lowerError =
            ReconstructionError(e0, e1, IndexWeight(lower, bits), pixels, p, channelCount);
        // A tie keeps the higher index.
        const LaneMask keepUpper = MaskOfF(_mm_cmple_ps(upperError, lowerError));
        const LaneI chosen = SelectI(keepUpper, upper, lower);
        const LaneF error = SelectF(keepUpper, upperError, lowerError);

        const LaneMask outside = _mm_or_si128(_mm_cmplt_epi32(chosen, _mm_setzero_si128()),
                                              _mm_cmpgt_epi32(chosen, _mm_set1_epi32(levels - 1)));
        if (AnyLaneOn(_mm_and_si128(outside, execMask)))
            for (int lane = 0; lane < 4; ++lane)
                if (LaneValueI(execMask, lane) != 0)
                {
                    // The name and the spacing are those the assertion
                    // prints: its text is program output.
                    const int best_q = LaneValueI(chosen, lane);
                    // clang-format off
                    ZTI_KERNEL_ASSERT(best_q>=0 && best_q<=levels-1);
                    // clang-format on
                }

        words[p / 8] = _mm_or_si128(words[p / 8], _mm_sll_epi32(chosen, _mm_cvtsi32_si128(4 * (p % 8))));
        // Each pixel's error counts truncated toward zero, kept in float so
        // that an error of 2^31 or more cannot wrap to a negative total. A
        // sample that is not a number fails every candidate alike: its error
        // counts 0 (max returns its second operand for a NaN), so the other
        // pixels still decide and the total stays a comparable number.
        total = _mm_add_ps(total, _mm_max_ps(TruncateTowardZero(error), _mm_setzero_ps()));
    }
    StoreMaskedI(&qblock[0], words[0], execMask);
    StoreMaskedI(&qblock[1], words[1], execMask);
    return total;
}

LaneF QuantizeIndices(LaneI qblock[2], const LaneF pixels[4][16], int bits, const LaneF* endpoints,
                      LaneI partitionWord, int channelCount, LaneMask execMask)
{
    // Unformatted: the assertion prints its expression as written, and the
    // text is program output.
    // clang-format off
    ZTI_KERNEL_ASSERT(bits>=2 && bits<=4);
    // clang-format on
    if (ChannelsOf(channelCount) == 3)
        return QuantizeIndicesOfChannels<3>(qblock, pixels, bits, endpoints, partitionWord, execMask);
    return QuantizeIndicesOfChannels<4>(qblock, pixels, bits, endpoints, partitionWord, execMask);
}

// Index of pixel p (0..15) of an index block.
static inline LaneI IndexOfPixel(const LaneI qblock[2], int p)
{
    return _mm_and_si128(_mm_srli_epi32(qblock[p >> 3], 4 * (p & 7)), _mm_set1_epi32(15));
}

// The normal equations of a least-squares endpoint pair. Pixels with index
// weights w (0..top) are reconstructed as (e0 (top - w) + e1 w) / top; with
// r = the sum of w^2, p = the sum of (top - w)^2 (top^2 count - 2 top sum(w)
// + r) and q = the sum of w (top - w), each channel's pair solves a 2x2
// system by Cramer's rule.
struct EndpointNormalEquations
{
    LaneF p;
    LaneF q;
    LaneF r;
    LaneF det;
    LaneF scale; // top / det
};

static inline EndpointNormalEquations NormalEquationsOf(LaneF count, LaneF sumW, LaneF sumW2, float top)
{
    EndpointNormalEquations equations;
    const LaneF d = _mm_set1_ps(top);
    equations.p = _mm_add_ps(
        _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(top * top), count), _mm_mul_ps(_mm_set1_ps(2.0f * top), sumW)),
        sumW2);
    equations.q = _mm_sub_ps(_mm_mul_ps(d, sumW), sumW2);
    equations.r = sumW2;
    equations.det = _mm_sub_ps(_mm_mul_ps(equations.r, equations.p), _mm_mul_ps(equations.q, equations.q));
    equations.scale = _mm_mul_ps(d, ReciprocalNR(equations.det));
    return equations;
}

// |det| below 0.001, or not a number: the fits that test it take the mean instead.
static inline LaneMask NearlySingular(const EndpointNormalEquations& equations)
{
    return MaskOfF(_mm_cmpnge_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), equations.det), _mm_set1_ps(0.001f)));
}

// One channel's endpoint 0 and 1, from t = the sum of x (top - w) and u = the sum of x w.
static inline LaneF SolveLowEndpoint(const EndpointNormalEquations& equations, LaneF t, LaneF u)
{
    return _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(equations.r, t), _mm_mul_ps(equations.q, u)), equations.scale);
}

static inline LaneF SolveHighEndpoint(const EndpointNormalEquations& equations, LaneF t, LaneF u)
{
    return _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(u, equations.p), _mm_mul_ps(t, equations.q)), equations.scale);
}

void RefineEndpointsLeastSquares(LaneF endpoints[8], const LaneF pixels[4][16], int bits,
                                 const LaneI qblock[2], LaneI subsetMask, int channelCount, LaneMask execMask)
{
    channelCount = ChannelsOf(channelCount);
    const float top = static_cast<float>((1 << bits) - 1);
    const LaneF d = _mm_set1_ps(top);
    LaneF n = _mm_setzero_ps();
    LaneF sumW = _mm_setzero_ps();
    LaneF sumW2 = _mm_setzero_ps();
    LaneF s[4];
    LaneF t[4];
    for (int c = 0; c < channelCount; ++c)
        s[c] = t[c] = _mm_setzero_ps();

    for (int p = 0; p < 16; ++p)
    {
        const LaneF inSubset = _mm_castsi128_ps(PixelBitMask(subsetMask, p));
        const LaneF w = ToF(IndexOfPixel(qblock, p));
        // Pixels outside the subset add 0 (their values, even when not
        // numbers, never reach the sums).
        n = _mm_add_ps(n, _mm_and_ps(inSubset, _mm_set1_ps(1.0f)));
        sumW = _mm_add_ps(sumW, _mm_and_ps(inSubset, w));
        sumW2 = _mm_add_ps(sumW2, _mm_and_ps(inSubset, _mm_mul_ps(w, w)));
        const LaneF complement = _mm_sub_ps(d, w);
        for (int c = 0; c < channelCount; ++c)
        {
            s[c] = _mm_add_ps(s[c], _mm_and_ps(inSubset, pixels[c][p]));
            t[c] = _mm_add_ps(t[c], _mm_and_ps(inSubset, _mm_mul_ps(pixels[c][p], complement)));
        }
    }

    const EndpointNormalEquations equations = NormalEquationsOf(n, sumW, sumW2, top);
    const LaneF reciprocalCount = ReciprocalNR(n);
    // Both endpoints become the mean where the system is nearly singular.
    const LaneMask singular = NearlySingular(equations);

    for (int c = 0; c < channelCount; ++c)
    {
        const LaneF u = _mm_sub_ps(_mm_mul_ps(d, s[c]), t[c]);
        const LaneF end0 = SolveLowEndpoint(equations, t[c], u);
        const LaneF end1 = SolveHighEndpoint(equations, t[c], u);
        const LaneF mean = _mm_mul_ps(s[c], reciprocalCount);
        StoreMaskedF(&endpoints[c], SelectF(singular, mean, end0), execMask);
        StoreMaskedF(&endpoints[4 + c], SelectF(singular, mean, end1), execMask);
    }
}
