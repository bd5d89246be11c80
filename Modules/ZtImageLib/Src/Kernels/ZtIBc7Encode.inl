// BC7 encoder: the block loop, the search over partitioned candidates shared
// by modes 0, 1, 2, 3 and 7, and the searches of the one-subset modes 4, 5
// and 6. Every search compares its candidates' totals with the block's best
// error and packs only a candidate that is strictly better, so of equal
// totals the one searched first stays (mode order 0, 2, 1, 3, 7, 4, 5, 6).
// Part of the kernel body: included inside the per-version namespace. Takes
// the four-lane helpers of ZtIKernelLanes.inl, EncodeBlockGroups and
// ScaleSamples (ZtIKernelGroups.inl), the mode table and SplitSubsetMasks
// (ZtIBc7Tables.inl), FitAxisEndpoints and RankPartitions
// (ZtIBc7Estimate.inl), the quantisation helpers of ZtIBc7Quantize.inl
// (QuantizeToBits, ReplicateBits, IndexWeight, Interpolate,
// SquaredDifference, IndexOfPixel and the least-squares solve) and PartitionEntry
// (ZtIKernelPack.inl).

static const int kBc7PartitionsPerHalf = 64;

// The rule of the partitioned search: a candidate replaces the best unless
// the best is less than or equal to it (so also where either is not a
// number).
static inline LaneMask Improves(LaneF candidate, LaneF best)
{
    return MaskOfF(_mm_cmpnle_ps(best, candidate));
}

static inline int ClampCount(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

// The endpoint pair of one subset along its principal axis, clamped to
// 0..255. Channels past channelCount are 0, and so are the lanes that are off.
static inline void FitClampedEndpoints(LaneF endpoints[8], const LaneF pixels[4][16], LaneI subsetMask,
                                       int channelCount, LaneMask execMask)
{
    for (int v = 0; v < 8; ++v)
        endpoints[v] = _mm_setzero_ps();
    FitAxisEndpoints(endpoints, pixels, subsetMask, channelCount, execMask);
    for (int v = 0; v < 8; ++v)
        endpoints[v] = ClampTo255(endpoints[v]);
}

LaneF FitQuantizeAndScorePartition(LaneI qep[kBc7MaxEndpointValues], LaneI qblock[2],
                                   const LaneF pixels[4][16], LaneI partition, int mode, LaneMask execMask)
{
    const int subsets = g_Bc7Modes[mode].subsets;
    const int channels = g_Bc7Modes[mode].channels;
    LaneI masks[3];
    SplitSubsetMasks(masks, PartitionEntry(g_Bc7SubsetMasks, partition));
    LaneF endpoints[kBc7MaxEndpointValues];
    for (int s = 0; s < subsets; ++s)
        FitClampedEndpoints(endpoints + 8 * s, pixels, masks[s], channels, execMask);
    QuantizeEndpoints(qep, endpoints, mode, channels, execMask);
    DequantizeEndpoints(endpoints, qep, mode, execMask);
    return QuantizeIndices(qblock, pixels, g_Bc7Modes[mode].indexBits, endpoints,
                           PartitionEntry(g_Bc7PartitionMap, partition), channels, execMask);
}

// The best candidate of a partitioned search so far, per lane.
struct Bc7PartitionedBest
{
    LaneI qep[kBc7MaxEndpointValues];
    LaneI qblock[2];
    LaneI partition;
    LaneF error;
};

// Takes the candidate in the lanes where it improves on the best (and that are on).
static inline void KeepWhereBetter(Bc7PartitionedBest* best, const LaneI* qep, const LaneI qblock[2],
                                   LaneI partition, LaneF error, int values, LaneMask execMask)
{
    const LaneMask better = _mm_and_si128(Improves(error, best->error), execMask);
    if (!AnyLaneOn(better))
        return;
    for (int v = 0; v < values; ++v)
        StoreMaskedI(&best->qep[v], qep[v], better);
    StoreMaskedI(&best->qblock[0], qblock[0], better);
    StoreMaskedI(&best->qblock[1], qblock[1], better);
    StoreMaskedI(&best->partition, partition, better);
    StoreMaskedF(&best->error, error, better);
}

void EncodeBc7Candidates(Bc7BlockState* state, int mode, const LaneI* candidates, int count,
                         LaneMask execMask)
{
    if (count <= 0)
        return;
    const int values = 8 * g_Bc7Modes[mode].subsets;
    const int channels = g_Bc7Modes[mode].channels;
    const int indexBits = g_Bc7Modes[mode].indexBits;
    const LaneI halfOffset = _mm_set1_epi32(mode == 0 || mode == 2 ? kBc7PartitionsPerHalf : 0);

    Bc7PartitionedBest best;
    for (LaneI& value : best.qep)
        value = _mm_setzero_si128();
    best.qblock[0] = best.qblock[1] = _mm_setzero_si128();
    // A partition of the mode's own half even before any candidate is kept.
    best.partition = halfOffset;
    best.error = _mm_set1_ps(__builtin_inff());

    for (int i = 0; i < count; ++i)
    {
        const LaneI partition = _mm_add_epi32(
            _mm_and_si128(candidates[i], _mm_set1_epi32(kBc7PartitionsPerHalf - 1)), halfOffset);
        LaneI qep[kBc7MaxEndpointValues];
        for (LaneI& value : qep)
            value = _mm_setzero_si128();
        LaneI qblock[2];
        const LaneF error =
            FitQuantizeAndScorePartition(qep, qblock, state->pixels, partition, mode, execMask);
        KeepWhereBetter(&best, qep, qblock, partition, error, values, execMask);
    }

    // Refinement: each pass refits the endpoints to the best indices and is
    // kept only where it improves; a pass that does not leaves the next one
    // starting from the same indices.
    LaneI masks[3];
    SplitSubsetMasks(masks, PartitionEntry(g_Bc7SubsetMasks, best.partition));
    const LaneI partitionWord = PartitionEntry(g_Bc7PartitionMap, best.partition);
    for (int pass = 0; pass < state->settings.refineCount[mode]; ++pass)
    {
        LaneF endpoints[kBc7MaxEndpointValues];
        LaneI qep[kBc7MaxEndpointValues];
        for (int v = 0; v < kBc7MaxEndpointValues; ++v)
        {
            endpoints[v] = _mm_setzero_ps();
            qep[v] = _mm_setzero_si128();
        }
        for (int s = 0; s < values / 8; ++s)
            RefineEndpointsLeastSquares(endpoints + 8 * s, state->pixels, indexBits, best.qblock, masks[s],
                                        channels, execMask);
        QuantizeEndpoints(qep, endpoints, mode, channels, execMask);
        DequantizeEndpoints(endpoints, qep, mode, execMask);
        LaneI qblock[2];
        const LaneF error =
            QuantizeIndices(qblock, state->pixels, indexBits, endpoints, partitionWord, channels, execMask);
        KeepWhereBetter(&best, qep, qblock, best.partition, error, values, execMask);
    }

    // Modes 0 to 3 carry no alpha: they pay for the distance of alpha from opaque.
    const LaneF total = mode == 7 ? best.error : _mm_add_ps(best.error, state->opaqueError);
    const LaneMask pack = _mm_and_si128(Improves(total, state->bestError), execMask);
    if (!AnyLaneOn(pack))
        return;
    StoreMaskedF(&state->bestError, total, pack);
    PackBc7Partitioned(state->block, best.qep, best.qblock, best.partition, mode, pack);
}

void EncodeBc7Mode13(Bc7BlockState* state, LaneMask execMask)
{
    // Counts beyond the 64 ranked partitions would read past the keys.
    const int keepMode1 = ClampCount(state->settings.fastSkipMode1, 0, kBc7PartitionsPerHalf);
    const int keepMode3 = ClampCount(state->settings.fastSkipMode3, 0, kBc7PartitionsPerHalf);
    if (keepMode1 == 0 && keepMode3 == 0)
        return;
    LaneI keys[kBc7PartitionsPerHalf];
    for (LaneI& key : keys)
        key = _mm_setzero_si128();
    RankPartitions(state->pixels, 3, kBc7PartitionsPerHalf, keepMode1 > keepMode3 ? keepMode1 : keepMode3,
                   keys, execMask);
    EncodeBc7Candidates(state, 1, keys, keepMode1, execMask);
    EncodeBc7Candidates(state, 3, keys, keepMode3, execMask);
}

void EncodeBc7Mode7(Bc7BlockState* state, LaneMask execMask)
{
    const int keep = ClampCount(state->settings.fastSkipMode7, 0, kBc7PartitionsPerHalf);
    if (keep == 0)
        return;
    LaneI keys[kBc7PartitionsPerHalf];
    for (LaneI& key : keys)
        key = _mm_setzero_si128();
    // The ranking includes alpha with four channels; the fits always use four.
    RankPartitions(state->pixels, ChannelsOf(state->settings.channelCount), kBc7PartitionsPerHalf, keep, keys,
                   execMask);
    EncodeBc7Candidates(state, 7, keys, keep, execMask);
}

// --- Scalar channel of modes 4 and 5 ---------------------------------------------------

// e-bit quantisation of scalar endpoints and their replication back to 8 bits.
static inline void QuantizeChannelEndpoints(LaneI qep[2], LaneF endpoints[2], int endpointBits)
{
    for (int e = 0; e < 2; ++e)
    {
        qep[e] = QuantizeToBits(endpoints[e], endpointBits);
        endpoints[e] = ToF(ReplicateBits(qep[e], endpointBits));
    }
}

LaneF QuantizeChannelIndices(LaneI qblock[2], const LaneF values[16], int indexBits, const LaneF endpoints[2],
                             LaneMask execMask)
{
    // A copy named bits, and no spaces: the assertion prints its expression
    // as written, and the text is program output.
    const int bits = indexBits;
    // clang-format off
    ZTI_KERNEL_ASSERT(bits>=2 && bits<=4);
    // clang-format on
    const int levels = 1 << bits;
    const LaneF e0 = endpoints[0];
    const LaneF e1 = endpoints[1];
    const LaneF scale = ReciprocalNR(_mm_add_ps(_mm_sub_ps(e1, e0), _mm_set1_ps(0.001f)));
    LaneI words[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    LaneF total = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        const LaneF x = values[p];
        const LaneF position = _mm_add_ps(
            _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(x, e0), scale), _mm_set1_ps(float(levels))), _mm_set1_ps(0.5f));
        const LaneI upper = ClampI(TruncI(position), 1, levels - 1);
        const LaneI lower = _mm_sub_epi32(upper, _mm_set1_epi32(1));
        LaneF error[2];
        const LaneI candidates[2] = {upper, lower};
        for (int k = 0; k < 2; ++k)
        {
            const LaneI weight = IndexWeight(candidates[k], bits);
            const LaneF w1 = ToF(weight);
            const LaneF w0 = ToF(_mm_sub_epi32(_mm_set1_epi32(64), weight));
            error[k] = SquaredDifference(Interpolate(e0, e1, w0, w1), x);
        }
        // A tie keeps the higher index.
        const LaneMask keepUpper = MaskOfF(_mm_cmple_ps(error[0], error[1]));
        const LaneI chosen = SelectI(keepUpper, upper, lower);
        words[p / 8] = _mm_or_si128(words[p / 8], _mm_slli_epi32(chosen, 4 * (p % 8)));
        // Truncated toward zero in float, as the colour error is, so that a
        // huge error never wraps to a negative total; a value that is not a
        // number counts 0.
        total = _mm_add_ps(
            total, _mm_max_ps(TruncateTowardZero(SelectF(keepUpper, error[0], error[1])), _mm_setzero_ps()));
    }
    StoreMaskedI(&qblock[0], words[0], execMask);
    StoreMaskedI(&qblock[1], words[1], execMask);
    return total;
}

void RefineChannelLeastSquares(LaneF endpoints[2], const LaneF values[16], int indexBits,
                               const LaneI qblock[2], LaneMask execMask)
{
    const float top = float((1 << indexBits) - 1);
    const LaneF d = _mm_set1_ps(top);
    LaneF sumX = _mm_setzero_ps();
    LaneF sumW = _mm_setzero_ps();
    LaneF sumW2 = _mm_setzero_ps();
    LaneF t = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        const LaneF w = ToF(IndexOfPixel(qblock, p));
        sumX = _mm_add_ps(sumX, values[p]);
        sumW = _mm_add_ps(sumW, w);
        sumW2 = _mm_add_ps(sumW2, _mm_mul_ps(w, w));
        t = _mm_add_ps(t, _mm_mul_ps(values[p], _mm_sub_ps(d, w)));
    }
    const LaneF u = _mm_sub_ps(_mm_mul_ps(d, sumX), t);
    const EndpointNormalEquations equations = NormalEquationsOf(_mm_set1_ps(16.0f), sumW, sumW2, top);
    const LaneF end0 = ClampTo255(SolveLowEndpoint(equations, t, u));
    const LaneF end1 = ClampTo255(SolveHighEndpoint(equations, t, u));
    // Both endpoints become the mean where the system is nearly singular.
    const LaneMask singular = NearlySingular(equations);
    const LaneF mean = _mm_mul_ps(sumX, _mm_set1_ps(0.0625f));
    StoreMaskedF(&endpoints[0], SelectF(singular, mean, end0), execMask);
    StoreMaskedF(&endpoints[1], SelectF(singular, mean, end1), execMask);
}

LaneF FitChannelEndpoints(const Bc7BlockState* state, LaneI qblock[2], LaneI qep[2], const LaneF values[16],
                          int indexBits, int endpointBits, LaneMask execMask)
{
    // A copy named bits: the assertion prints its expression as written, and
    // the text is program output.
    const int bits = endpointBits;
    ZTI_KERNEL_ASSERT(bits >= 4);
    LaneF low = _mm_set1_ps(255.0f);
    LaneF high = _mm_setzero_ps();
    for (int p = 0; p < 16; ++p)
    {
        // min/max return their second operand for a value that is not a number.
        low = _mm_min_ps(values[p], low);
        high = _mm_max_ps(values[p], high);
    }
    LaneF endpoints[2] = {low, high};
    LaneI quantized[2];
    LaneI indices[2];
    QuantizeChannelEndpoints(quantized, endpoints, endpointBits);
    LaneF error = QuantizeChannelIndices(indices, values, indexBits, endpoints, MaskAllOn());
    // Every pass replaces the previous one, better or not.
    for (int pass = 0; pass < state->settings.channelRefineCount; ++pass)
    {
        RefineChannelLeastSquares(endpoints, values, indexBits, indices, MaskAllOn());
        QuantizeChannelEndpoints(quantized, endpoints, endpointBits);
        error = QuantizeChannelIndices(indices, values, indexBits, endpoints, MaskAllOn());
    }
    for (int w = 0; w < 2; ++w)
    {
        StoreMaskedI(&qblock[w], indices[w], execMask);
        StoreMaskedI(&qep[w], quantized[w], execMask);
    }
    return error;
}

// --- Modes 4, 5 and 6 ----------------------------------------------------------------

void EncodeBc7Mode45Candidate(const Bc7BlockState* state, Bc7Mode45Candidate* best, LaneF* bestError,
                              int mode, int rotation, int indexSelection, LaneMask execMask)
{
    // Index selection 1 (mode 4 only) gives the colour the second index set.
    const Bc7ModeLayout& layout = g_Bc7Modes[mode];
    const int colourIndexBits = indexSelection != 0 ? layout.secondIndexBits : layout.indexBits;
    const int scalarIndexBits = indexSelection != 0 ? layout.indexBits : layout.secondIndexBits;
    const Bc7Settings& settings = state->settings;

    // The colour channels with channel `rotation` exchanged for alpha (or
    // for opaque 255 when alpha is ignored).
    LaneF colour[4][16];
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 16; ++p)
            colour[c][p] = state->pixels[c][p];
    for (int p = 0; p < 16; ++p)
        colour[3][p] = _mm_setzero_ps();
    if (rotation < 3)
        for (int p = 0; p < 16; ++p)
            colour[rotation][p] =
                ChannelsOf(settings.channelCount) == 4 ? state->pixels[3][p] : _mm_set1_ps(255.0f);

    const LaneI allPixels = _mm_set1_epi32(0xFFFF);
    const LaneI oneSubset = _mm_setzero_si128();
    LaneF endpoints[8];
    LaneI qep[8];
    for (LaneI& value : qep)
        value = _mm_setzero_si128();
    FitClampedEndpoints(endpoints, colour, allPixels, 3, execMask);
    LaneI colourIndices[2];
    QuantizeEndpoints(qep, endpoints, mode, 3, execMask);
    DequantizeEndpoints(endpoints, qep, mode, execMask);
    LaneF colourError =
        QuantizeIndices(colourIndices, colour, colourIndexBits, endpoints, oneSubset, 3, execMask);
    for (int pass = 0; pass < settings.refineCount[mode]; ++pass)
    {
        RefineEndpointsLeastSquares(endpoints, colour, colourIndexBits, colourIndices, allPixels, 3,
                                    execMask);
        QuantizeEndpoints(qep, endpoints, mode, 3, execMask);
        DequantizeEndpoints(endpoints, qep, mode, execMask);
        colourError =
            QuantizeIndices(colourIndices, colour, colourIndexBits, endpoints, oneSubset, 3, execMask);
    }

    LaneI scalarIndices[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    LaneI scalarQep[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const LaneF scalarError = FitChannelEndpoints(state, scalarIndices, scalarQep, state->pixels[rotation],
                                                  scalarIndexBits, layout.scalarEndpointBits, execMask);

    const LaneF total = _mm_add_ps(colourError, scalarError);
    const LaneMask better = _mm_and_si128(MaskOfF(_mm_cmplt_ps(total, *bestError)), execMask);
    if (!AnyLaneOn(better))
        return;
    StoreMaskedF(bestError, total, better);
    for (int v = 0; v < 8; ++v)
        StoreMaskedI(&best->colourEndpoints[v], qep[v], better);
    for (int w = 0; w < 2; ++w)
    {
        StoreMaskedI(&best->colourIndices[w], colourIndices[w], better);
        StoreMaskedI(&best->scalarEndpoints[w], scalarQep[w], better);
        StoreMaskedI(&best->scalarIndices[w], scalarIndices[w], better);
    }
    StoreMaskedI(&best->rotation, _mm_set1_epi32(rotation), better);
    StoreMaskedI(&best->indexSelection, _mm_set1_epi32(indexSelection), better);
}

// Packs the local best of modes 4 and 5 where it beats the block's best.
static inline void PackMode45WhereBetter(Bc7BlockState* state, const Bc7Mode45Candidate* best,
                                         LaneF bestError, int mode, LaneMask execMask)
{
    const LaneMask better = _mm_and_si128(MaskOfF(_mm_cmplt_ps(bestError, state->bestError)), execMask);
    if (!AnyLaneOn(better))
        return;
    StoreMaskedF(&state->bestError, bestError, better);
    PackBc7Mode45(state->block, best, mode, better);
}

void EncodeBc7Mode45(Bc7BlockState* state, LaneMask execMask)
{
    // A negative first rotation would name no channel.
    const int firstRotation = ClampCount(state->settings.firstRotationChannel, 0, 4);
    const int channels = ChannelsOf(state->settings.channelCount);
    if (firstRotation >= channels)
        return;
    Bc7Mode45Candidate best = {};
    LaneF bestError = state->bestError;
    for (int rotation = firstRotation; rotation < channels; ++rotation)
        for (int selection = 0; selection < 2; ++selection)
            EncodeBc7Mode45Candidate(state, &best, &bestError, 4, rotation, selection, execMask);
    PackMode45WhereBetter(state, &best, bestError, 4, execMask);
    // The best error carries over: a mode 5 candidate must beat mode 4's best too.
    for (int rotation = firstRotation; rotation < channels; ++rotation)
        EncodeBc7Mode45Candidate(state, &best, &bestError, 5, rotation, 0, execMask);
    PackMode45WhereBetter(state, &best, bestError, 5, execMask);
}

// Mode 6 values are stored at 8 bits: they convert to float unexpanded.
static inline void Mode6EndpointsOf(LaneF endpoints[8], const LaneI qep[8])
{
    for (int v = 0; v < 8; ++v)
        endpoints[v] = ToF(qep[v]);
}

void EncodeBc7Mode6(Bc7BlockState* state, LaneMask execMask)
{
    const int channels = ChannelsOf(state->settings.channelCount);
    const int indexBits = g_Bc7Modes[6].indexBits;
    const LaneI allPixels = _mm_set1_epi32(0xFFFF);
    const LaneI oneSubset = _mm_setzero_si128();
    LaneF endpoints[8];
    LaneI qep[8];
    for (LaneI& value : qep)
        value = _mm_setzero_si128();
    FitClampedEndpoints(endpoints, state->pixels, allPixels, channels, execMask);
    if (channels == 3)
        endpoints[3] = endpoints[7] = _mm_set1_ps(255.0f);
    LaneI qblock[2];
    QuantizeEndpointsPbit(qep, endpoints, 6, channels, execMask);
    Mode6EndpointsOf(endpoints, qep);
    LaneF error = QuantizeIndices(qblock, state->pixels, indexBits, endpoints, oneSubset, channels, execMask);
    // Every pass replaces the previous one; the quantiser clamps.
    for (int pass = 0; pass < state->settings.refineCount[6]; ++pass)
    {
        RefineEndpointsLeastSquares(endpoints, state->pixels, indexBits, qblock, allPixels, channels,
                                    execMask);
        QuantizeEndpointsPbit(qep, endpoints, 6, channels, execMask);
        Mode6EndpointsOf(endpoints, qep);
        error = QuantizeIndices(qblock, state->pixels, indexBits, endpoints, oneSubset, channels, execMask);
    }
    const LaneMask better = _mm_and_si128(MaskOfF(_mm_cmplt_ps(error, state->bestError)), execMask);
    if (!AnyLaneOn(better))
        return;
    StoreMaskedF(&state->bestError, error, better);
    PackBc7Mode6(state->block, qep, qblock, better);
}

// --- Block loop ---------------------------------------------------------------------

// Partition candidates 0..63 in every lane: the list of the exhaustive searches.
static inline void IdentityCandidates(LaneI candidates[kBc7PartitionsPerHalf])
{
    for (int i = 0; i < kBc7PartitionsPerHalf; ++i)
        candidates[i] = _mm_set1_epi32(i);
}

void EncodeBc7Group(Bc7BlockState* state, LaneMask execMask)
{
    const Bc7Settings& settings = state->settings;
    LaneF opaqueError = _mm_setzero_ps();
    if (ChannelsOf(settings.channelCount) == 4)
        for (int p = 0; p < 16; ++p)
            opaqueError =
                _mm_add_ps(opaqueError, SquaredDifference(state->pixels[3][p], _mm_set1_ps(255.0f)));
    StoreMaskedF(&state->opaqueError, opaqueError, execMask);
    StoreMaskedF(&state->bestError, _mm_set1_ps(__builtin_inff()), execMask);
    // A block that no search packs (every group off) is written as zeroes,
    // never as what an earlier group left.
    for (LaneI& word : state->block)
        StoreMaskedI(&word, _mm_setzero_si128(), execMask);

    LaneI identity[kBc7PartitionsPerHalf];
    IdentityCandidates(identity);
    if (settings.groupEnabled[0] != 0)
    {
        EncodeBc7Candidates(state, 0, identity, 16, execMask);
        if (settings.skipMode2 == 0)
            EncodeBc7Candidates(state, 2, identity, kBc7PartitionsPerHalf, execMask);
    }
    if (settings.groupEnabled[1] != 0)
    {
        EncodeBc7Mode13(state, execMask);
        EncodeBc7Mode7(state, execMask);
    }
    if (settings.groupEnabled[2] != 0)
        EncodeBc7Mode45(state, execMask);
    if (settings.groupEnabled[3] != 0)
        EncodeBc7Mode6(state, execMask);
}

void EncodeBc7Blocks(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings)
{
    Bc7BlockState state = {};
    EncodeBlockGroups(surface, output, 16,
                      [&state, settings](const LaneF samples[4][16], LaneMask execMask, LaneI words[4])
                      {
                          state.settings = *settings;
                          ScaleSamples(state.pixels, samples, 255.0f);
                          EncodeBc7Group(&state, execMask);
                          for (int w = 0; w < 4; ++w)
                              words[w] = state.block[w];
                      });
}
