// BC6H encoder: the block loop, the mode trials in the slow or quick order,
// and the two-subset and one-subset searches. Part of the kernel body:
// included inside the per-version namespace, after the BC6H back end.
// Takes the four-lane helpers of ZtIKernelLanes.inl, EncodeBlockGroups
// (ZtIKernelGroups.inl), SplitSubsetMasks (ZtIBc7Tables.inl), and
// PowerOfTwo and QuantizeToPrecision (ZtIBc6hQuantize.inl).
//
// Each block's mode, precision and value window are per lane: a mode's span
// test switches off the blocks whose range it cannot cover, and every
// candidate and pack then touches only the blocks that take part.
//
// What a block's searches compute from its pixels alone (the partition
// ranking and the axis-fit endpoints of each ranked partition and of the
// whole block) is the same in every mode, so a group works it out once and
// the trials of all modes share it.

// Per mode 0..13: the widest range of scaled samples the mode's window may
// cover (used truncated to an integer) and the endpoint precision; -1 marks
// the modes reached only as variants of modes 2 and 6.
static const float kBc6hModeSpans[14] = {921.5859375f, 14745.375f,  204.796875f,   -1.0f, -1.0f,
                                         1843.171875f, 3686.34375f, -1.0f,         -1.0f, 65535.0f,
                                         65535.0f,     7782.28125f, 1945.5703125f, 6.0f};
static const int kBc6hModeBits[14] = {10, 7, 11, -1, -1, 9, 8, -1, -1, 6, 10, 11, 12, 16};

static inline int CandidateCount(const Bc6hBlockState* state)
{
    const int count = state->settings.fastSkipThreshold;
    return count < 0 ? 0 : count > kBc6hPartitions ? kBc6hPartitions : count;
}

// Axis-fit endpoints of both subsets of each lane's partition.
static void FitTwoSubsetAxisEndpoints(LaneF endpoints[16], const Bc6hBlockState* state, LaneI partition)
{
    LaneI subsetMasks[3];
    SplitSubsetMasks(subsetMasks, GatherU(g_Bc7SubsetMasks, partition));
    FitAxisEndpoints(endpoints, state->pixels, subsetMasks[0], 3, MaskAllOn());
    FitAxisEndpoints(endpoints + 8, state->pixels, subsetMasks[1], 3, MaskAllOn());
}

static inline LaneI PartitionOfKey(LaneI key)
{
    return _mm_and_si128(key, _mm_set1_epi32(kBc6hPartitions - 1));
}

// The ranking and the fits of the first `count` ranked candidates. They are
// worked out for every lane alike, so later trials may use them under any mask.
static void PrepareCandidates(Bc6hSharedFits* fits, const Bc6hBlockState* state, int count)
{
    if (!fits->ranked)
    {
        RankPartitions(state->pixels, 3, kBc6hPartitions, CandidateCount(state), fits->keys, MaskAllOn());
        fits->ranked = true;
    }
    for (int i = fits->fittedCandidates; i < count; ++i)
    {
        for (LaneF& value : fits->candidateFits[i])
            value = _mm_setzero_ps();
        FitTwoSubsetAxisEndpoints(fits->candidateFits[i], state, PartitionOfKey(fits->keys[i]));
    }
    if (count > fits->fittedCandidates)
        fits->fittedCandidates = count;
}

LaneF EstimateBc6hPartition(const Bc6hBlockState* state, LaneI qep[16], LaneI qblock[2], const LaneF fit[16],
                            LaneI partition, LaneMask execMask)
{
    LaneF endpoints[16];
    for (int i = 0; i < 16; ++i)
        endpoints[i] = fit[i];
    QuantizeBc6hEndpoints(state, qep, endpoints, 2, execMask);
    return QuantizeIndices(qblock, state->pixels, 3, endpoints, GatherU(g_Bc7PartitionMap, partition), 3,
                           execMask);
}

// One two-subset encoding of each block: its error, endpoints, indices and partition.
struct Bc6hTwoSubsetCandidate
{
    LaneF error;
    LaneI qep[16];
    LaneI qblock[2];
    LaneI partition;
};

// Takes the candidate into the blocks where its error is strictly lower than
// the best's (so of equal errors the earlier stays); returns those blocks.
static LaneMask KeepIfBetter(Bc6hTwoSubsetCandidate* best, const Bc6hTwoSubsetCandidate& candidate,
                             LaneMask execMask)
{
    const LaneMask better = _mm_and_si128(execMask, MaskOfF(_mm_cmplt_ps(candidate.error, best->error)));
    if (!AnyLaneOn(better))
        return better;
    StoreMaskedF(&best->error, candidate.error, better);
    for (int k = 0; k < 16; ++k)
        StoreMaskedI(&best->qep[k], candidate.qep[k], better);
    StoreMaskedI(&best->qblock[0], candidate.qblock[0], better);
    StoreMaskedI(&best->qblock[1], candidate.qblock[1], better);
    StoreMaskedI(&best->partition, candidate.partition, better);
    return better;
}

void EncodeBc6hCandidates(Bc6hBlockState* state, const LaneI* keys, const LaneF (*candidateFits)[16],
                          int count, LaneMask execMask)
{
    if (count <= 0)
        return;
    Bc6hTwoSubsetCandidate best = {};
    best.error = _mm_set1_ps(__builtin_inff());
    for (int i = 0; i < count; ++i)
    {
        Bc6hTwoSubsetCandidate candidate = {};
        candidate.partition = PartitionOfKey(keys[i]);
        candidate.error = EstimateBc6hPartition(state, candidate.qep, candidate.qblock, candidateFits[i],
                                                candidate.partition, execMask);
        KeepIfBetter(&best, candidate, execMask);
    }

    LaneI subsetMasks[3];
    SplitSubsetMasks(subsetMasks, GatherU(g_Bc7SubsetMasks, best.partition));
    const LaneI partitionWord = GatherU(g_Bc7PartitionMap, best.partition);
    for (int pass = 0; pass < state->settings.refineTwoSubset; ++pass)
    {
        LaneF endpoints[16] = {};
        RefineEndpointsLeastSquares(endpoints, state->pixels, 3, best.qblock, subsetMasks[0], 3, execMask);
        RefineEndpointsLeastSquares(endpoints + 8, state->pixels, 3, best.qblock, subsetMasks[1], 3,
                                    execMask);
        Bc6hTwoSubsetCandidate refined = {};
        refined.partition = best.partition;
        QuantizeBc6hEndpoints(state, refined.qep, endpoints, 2, execMask);
        refined.error =
            QuantizeIndices(refined.qblock, state->pixels, 3, endpoints, partitionWord, 3, execMask);
        // A pass that improves no block leaves every block the same input:
        // the passes after it would repeat it exactly.
        if (!AnyLaneOn(KeepIfBetter(&best, refined, execMask)))
            break;
    }

    const LaneMask improves = _mm_and_si128(execMask, MaskOfF(_mm_cmplt_ps(best.error, state->bestError)));
    if (!AnyLaneOn(improves))
        return;
    StoreMaskedF(&state->bestError, best.error, improves);
    PackBc6hTwoSubset(state->bestData, best.qep, best.qblock, best.partition, state->mode, improves);
}

void EncodeBc6hTwoSubset(Bc6hBlockState* state, Bc6hSharedFits* fits, LaneMask execMask)
{
    const int count = CandidateCount(state);
    // With no candidate to encode the ranking would serve nothing.
    if (count == 0)
        return;
    PrepareCandidates(fits, state, count);
    EncodeBc6hCandidates(state, fits->keys, fits->candidateFits, count, execMask);
}

void EncodeBc6hOneSubset(Bc6hBlockState* state, Bc6hSharedFits* fits, LaneMask execMask)
{
    const LaneI allPixels = _mm_set1_epi32(0xFFFF);
    if (!fits->wholeBlockFitted)
    {
        for (LaneF& value : fits->wholeBlockFit)
            value = _mm_setzero_ps();
        FitAxisEndpoints(fits->wholeBlockFit, state->pixels, allPixels, 3, MaskAllOn());
        fits->wholeBlockFitted = true;
    }
    LaneF endpoints[8];
    for (int i = 0; i < 8; ++i)
        endpoints[i] = fits->wholeBlockFit[i];
    LaneI qep[8] = {};
    LaneI qblock[2] = {};
    QuantizeBc6hEndpoints(state, qep, endpoints, 1, execMask);
    LaneF error = QuantizeIndices(qblock, state->pixels, 4, endpoints, _mm_setzero_si128(), 3, execMask);
    // Each pass replaces the previous result, better or not.
    for (int pass = 0; pass < state->settings.refineOneSubset; ++pass)
    {
        RefineEndpointsLeastSquares(endpoints, state->pixels, 4, qblock, allPixels, 3, execMask);
        QuantizeBc6hEndpoints(state, qep, endpoints, 1, execMask);
        error = QuantizeIndices(qblock, state->pixels, 4, endpoints, _mm_setzero_si128(), 3, execMask);
    }

    const LaneMask improves = _mm_and_si128(execMask, MaskOfF(_mm_cmplt_ps(error, state->bestError)));
    if (!AnyLaneOn(improves))
        return;
    StoreMaskedF(&state->bestError, error, improves);
    PackBc6hOneSubset(state->bestData, qep, qblock, state->mode, improves);
}

// Quantisation of a window end at each block's precision, as the endpoint
// quantiser rounds and clamps.
static inline LaneI QuantizeWindowEnd(LaneF value, LaneI bits)
{
    const LaneF topF = _mm_sub_ps(PowerOfTwo(bits), _mm_set1_ps(1.0f));
    return QuantizeToPrecision(value, topF, TruncI(topF));
}

// Window of half-width `half[c]` around the centre of each channel's range,
// at each block's precision endpointBits.
static void SetCentredWindow(Bc6hBlockState* state, const LaneF half[3], LaneMask execMask)
{
    for (int c = 0; c < 3; ++c)
    {
        const LaneF centre =
            _mm_mul_ps(_mm_add_ps(state->channelMax[c], state->channelMin[c]), _mm_set1_ps(0.5f));
        StoreMaskedI(&state->quantBounds[c],
                     QuantizeWindowEnd(_mm_sub_ps(centre, half[c]), state->endpointBits), execMask);
        StoreMaskedI(&state->quantBounds[4 + c],
                     QuantizeWindowEnd(_mm_add_ps(centre, half[c]), state->endpointBits), execMask);
    }
}

void FitBc6hModeEndpoints(Bc6hBlockState* state, float span, LaneI widerChannel, LaneMask execMask)
{
    const LaneF normalHalf = _mm_mul_ps(_mm_set1_ps(span), _mm_set1_ps(0.5f));
    const LaneF widerHalf = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_set1_ps(span)), _mm_set1_ps(0.5f));
    LaneF half[3];
    for (int c = 0; c < 3; ++c)
        half[c] = SelectF(_mm_cmpeq_epi32(widerChannel, _mm_set1_epi32(c)), widerHalf, normalHalf);
    SetCentredWindow(state, half, execMask);
}

void TestBc6hMode(Bc6hBlockState* state, Bc6hSharedFits* fits, int mode, bool encode, float margin,
                  LaneMask execMask)
{
    ZTI_KERNEL_ASSERT(mode >= 0 && mode <= 13);
    // Named mode_bits because an assertion prints its expression as written:
    // the text is program output.
    const int mode_bits = kBc6hModeBits[mode];
    const int span = static_cast<int>(kBc6hModeSpans[mode]);
    ZTI_KERNEL_ASSERT(mode_bits > 0);
    ZTI_KERNEL_ASSERT(span > 0);

    const LaneF spanF = _mm_set1_ps(static_cast<float>(span));
    const LaneMask takesPart = _mm_and_si128(
        execMask, MaskOfF(_mm_cmple_ps(_mm_mul_ps(_mm_set1_ps(margin), state->maxSpan), spanF)));
    if (!AnyLaneOn(takesPart))
        return;

    StoreMaskedI(&state->endpointBits, _mm_set1_epi32(mode_bits), takesPart);
    if (mode == 2 || mode == 6)
    {
        // The channel with the widest range gets the wider delta: modes 2..4 and 6..8.
        StoreMaskedI(&state->mode, _mm_add_epi32(_mm_set1_epi32(mode), state->maxSpanChannel), takesPart);
        FitBc6hModeEndpoints(state, static_cast<float>(span), state->maxSpanChannel, takesPart);
    }
    else
    {
        StoreMaskedI(&state->mode, _mm_set1_epi32(mode), takesPart);
        const LaneF half = _mm_mul_ps(spanF, _mm_set1_ps(0.5f));
        const LaneF halves[3] = {half, half, half};
        SetCentredWindow(state, halves, takesPart);
    }
    if (!encode)
        return;
    if (mode >= 10)
        EncodeBc6hOneSubset(state, fits, takesPart);
    else
        EncodeBc6hTwoSubset(state, fits, takesPart);
}

void SetupBc6hBlock(Bc6hBlockState* state, LaneMask execMask)
{
    for (int c = 0; c < 3; ++c)
    {
        LaneF low = _mm_set1_ps(65535.0f);
        LaneF high = _mm_setzero_ps();
        for (int p = 0; p < 16; ++p)
        {
            // About h * 64/31 for a half pattern h: the factor 1/31 first.
            const LaneF v =
                _mm_mul_ps(_mm_mul_ps(state->pixels[c][p], _mm_set1_ps(0.032258064f)), _mm_set1_ps(64.0f));
            StoreMaskedF(&state->pixels[c][p], v, execMask);
            low = _mm_min_ps(low, v);
            high = _mm_max_ps(high, v);
        }
        StoreMaskedF(&state->channelMin[c], low, execMask);
        StoreMaskedF(&state->channelMax[c], high, execMask);
    }
    LaneF maxSpan = _mm_setzero_ps();
    LaneI maxSpanChannel = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c)
    {
        const LaneF range = _mm_sub_ps(state->channelMax[c], state->channelMin[c]);
        // Strictly greater: of equal ranges the lowest channel wins.
        const LaneMask wider = MaskOfF(_mm_cmpgt_ps(range, maxSpan));
        maxSpan = SelectF(wider, range, maxSpan);
        maxSpanChannel = SelectI(wider, _mm_set1_epi32(c), maxSpanChannel);
    }
    StoreMaskedF(&state->maxSpan, maxSpan, execMask);
    StoreMaskedI(&state->maxSpanChannel, maxSpanChannel, execMask);
}

// The mode trials of one group in the order the settings choose.
static void SearchBc6hModes(Bc6hBlockState* state, LaneMask execMask)
{
    Bc6hSharedFits fits;
    if (state->settings.slowMode != 0)
    {
        static const int kSlowOrder[10] = {0, 1, 2, 5, 6, 9, 10, 11, 12, 13};
        for (int mode : kSlowOrder)
            TestBc6hMode(state, &fits, mode, true, 0.0f, execMask);
        return;
    }
    const float fiveSixths = 0.8333333f;
    if (state->settings.fastSkipThreshold > 0)
    {
        TestBc6hMode(state, &fits, 9, false, 0.0f, execMask);
        TestBc6hMode(state, &fits, 6, false, 0.0f, execMask);
        TestBc6hMode(state, &fits, 5, false, fiveSixths, execMask);
        TestBc6hMode(state, &fits, 0, false, fiveSixths, execMask);
        TestBc6hMode(state, &fits, 2, false, 1.0f, execMask);
        if (state->settings.fastMode != 0)
        {
            TestBc6hMode(state, &fits, 1, false, 1.0f, execMask);
            EncodeBc6hTwoSubset(state, &fits, execMask);
        }
        else
        {
            EncodeBc6hTwoSubset(state, &fits, execMask);
            TestBc6hMode(state, &fits, 1, true, 0.0f, execMask);
        }
    }
    TestBc6hMode(state, &fits, 10, false, 0.0f, execMask);
    TestBc6hMode(state, &fits, 11, false, 1.0f, execMask);
    TestBc6hMode(state, &fits, 12, false, 1.0f, execMask);
    TestBc6hMode(state, &fits, 13, false, 1.0f, execMask);
    EncodeBc6hOneSubset(state, &fits, execMask);
}

// A sample as a non-negative finite half pattern: patterns of negative values
// (0x8000 and up, negative zero included) and of not-a-number, and floats that
// are not numbers, become 0; infinity becomes the largest finite half. The
// unsigned format has no negatives, and without this they would scale past
// every window and come back as the brightest value.
static inline LaneF SanitizeHalfPattern(LaneF value)
{
    const LaneF largestFinite = _mm_set1_ps(31743.0f);
    const LaneMask finite =
        MaskOfF(_mm_and_ps(_mm_cmpge_ps(value, _mm_setzero_ps()), _mm_cmple_ps(value, largestFinite)));
    const LaneMask infinite =
        MaskOfF(_mm_and_ps(_mm_cmpgt_ps(value, largestFinite), _mm_cmple_ps(value, _mm_set1_ps(31744.0f))));
    return SelectF(finite, value, SelectF(infinite, largestFinite, _mm_setzero_ps()));
}

void EncodeBc6hBlocks(const KernelSurface* surface, uint8_t* output, const Bc6hSettings* settings)
{
    EncodeBlockGroups(surface, output, 16,
                      [settings](const LaneF samples[4][16], LaneMask execMask, LaneI words[4])
                      {
                          Bc6hBlockState state = {};
                          state.settings = *settings;
                          state.bestError = _mm_set1_ps(__builtin_inff());
                          // Red, green and blue; the fourth channel stays 0.
                          for (int c = 0; c < 3; ++c)
                              for (int p = 0; p < 16; ++p)
                                  state.pixels[c][p] = SanitizeHalfPattern(samples[c][p]);
                          SetupBc6hBlock(&state, execMask);
                          SearchBc6hModes(&state, execMask);
                          for (int w = 0; w < 4; ++w)
                              words[w] = state.bestData[w];
                      });
}
