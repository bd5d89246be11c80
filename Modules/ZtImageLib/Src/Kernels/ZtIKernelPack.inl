// Block bit packing: the five-word bit writer shared by the BC7 and BC6H
// encoders, the anchor rule both formats impose on indices, and the BC7
// packers of every mode. Part of the kernel body: included inside the
// per-version namespace. Takes the four-lane helpers of ZtIKernelLanes.inl,
// the BC7 tables with SplitSubsetMasks (ZtIBc7Tables.inl) and IndexOfPixel
// (ZtIBc7Quantize.inl).
//
// The bit position and the field widths are the same for the four lanes of a
// call; only the anchors differ between lanes, and they are dealt with after
// the indices are written, by masked shifts of words 2..4. The packers build
// the block in a local buffer and store it into the lanes that are on.

// The assertion texts are program output and name the values they check;
// these helpers give them scalar operands that stand for the worst lane.
static inline uint64_t pow2(int bits)
{
    return uint64_t(1) << bits;
}

static inline void CheckFitsInBits(uint64_t v, int bits)
{
    // clang-format off
    ZTI_KERNEL_ASSERT(v<pow2(bits));
    // clang-format on
}

static inline void CheckAnchorBelowHalf(const int32_t* qblock, int levels)
{
    // clang-format off
    ZTI_KERNEL_ASSERT((qblock[0]&15) < levels/2);
    // clang-format on
}

static inline void CheckAnchorBitPosition(int from)
{
    // clang-format off
    ZTI_KERNEL_ASSERT(from > 64+10);
    // clang-format on
}

static inline bool AnyBitSet(LaneI value)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(value, _mm_setzero_si128())) != 0xFFFF;
}

// The largest of the lanes that are on, compared as unsigned (0 when none is on).
static inline uint32_t LargestActiveLane(LaneI value, LaneMask execMask)
{
    uint32_t largest = 0;
    for (int lane = 0; lane < 4; ++lane)
        if (LaneValueI(execMask, lane) != 0 && uint32_t(LaneValueI(value, lane)) > largest)
            largest = uint32_t(LaneValueI(value, lane));
    return largest;
}

// The smallest of the lanes that are on, compared as signed (INT32_MAX when none is on).
static inline int32_t SmallestActiveLane(LaneI value, LaneMask execMask)
{
    int32_t smallest = INT32_MAX;
    for (int lane = 0; lane < 4; ++lane)
        if (LaneValueI(execMask, lane) != 0 && LaneValueI(value, lane) < smallest)
            smallest = LaneValueI(value, lane);
    return smallest;
}

// Index of a per-lane pixel.
static inline LaneI IndexAtPixel(const LaneI qblock[2], LaneI pixel)
{
    LaneI index = _mm_setzero_si128();
    for (int p = 0; p < 16; ++p)
    {
        const LaneI here = _mm_cmpeq_epi32(pixel, _mm_set1_epi32(p));
        index = _mm_or_si128(index, _mm_and_si128(here, IndexOfPixel(qblock, p)));
    }
    return index;
}

// Exchanges the first and second endpoint of `count` values in the lanes of swapMask.
static inline void SwapEndpoints(LaneI* qep, int count, LaneMask swapMask)
{
    for (int i = 0; i < count; ++i)
    {
        const LaneI first = qep[i];
        qep[i] = SelectI(swapMask, qep[count + i], first);
        qep[count + i] = SelectI(swapMask, first, qep[count + i]);
    }
}

static inline void ClearBuffer(LaneI buffer[5])
{
    for (int w = 0; w < 5; ++w)
        buffer[w] = _mm_setzero_si128();
}

static inline void StoreBlock(LaneI target[5], const LaneI buffer[5], LaneMask execMask)
{
    for (int w = 0; w < 5; ++w)
        StoreMaskedI(&target[w], buffer[w], execMask);
}

// Masks of the low n bits, n = 0..32, for per-lane shifts that SSE2 lacks.
alignas(16) static const uint32_t kLowBitMasks[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F,
    0x0000007F, 0x000000FF, 0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF,
    0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF,
    0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF,
    0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

// Removes bit `bit` (64..159, per lane) of words 2..4 and moves every bit
// above it down one place, in the lanes that are on.
static inline void RemoveBit(LaneI buffer[5], LaneI bit, LaneMask execMask)
{
    for (int w = 2; w < 5; ++w)
    {
        const LaneI keptBits = ClampI(_mm_sub_epi32(bit, _mm_set1_epi32(32 * w)), 0, 32);
        const LaneI keep =
            _mm_or_si128(GatherU(kLowBitMasks, keptBits), _mm_andnot_si128(execMask, _mm_set1_epi32(-1)));
        const LaneI above = w < 4 ? _mm_slli_epi32(buffer[w + 1], 31) : _mm_setzero_si128();
        const LaneI shifted = _mm_or_si128(_mm_srli_epi32(buffer[w], 1), above);
        buffer[w] = _mm_or_si128(_mm_and_si128(keep, buffer[w]), _mm_andnot_si128(keep, shifted));
    }
}

// table[partition] per lane for the 128-entry partition tables. The index is
// cut to the table, so a lane that is off may hold any value without a read
// beyond it.
static inline LaneI PartitionEntry(const uint32_t table[128], LaneI partition)
{
    return GatherU(table, _mm_and_si128(partition, _mm_set1_epi32(127)));
}

void PutBits(LaneI buffer[5], int32_t& position, int bitCount, LaneI value, LaneMask execMask)
{
    const LaneI beyond = _mm_and_si128(_mm_srl_epi32(value, _mm_cvtsi32_si128(bitCount)), execMask);
    if (AnyBitSet(beyond))
        CheckFitsInBits(LargestActiveLane(value, execMask), bitCount);
    const LaneI active = _mm_and_si128(value, execMask);
    const int word = position >> 5, shift = position & 31;
    buffer[word] = _mm_or_si128(buffer[word], _mm_sll_epi32(active, _mm_cvtsi32_si128(shift)));
    if (shift + bitCount > 32)
        buffer[word + 1] =
            _mm_or_si128(buffer[word + 1], _mm_srl_epi32(active, _mm_cvtsi32_si128(32 - shift)));
    position += bitCount;
}

void PutIndices(LaneI buffer[5], int32_t& position, const LaneI qblock[2], int indexBits, LaneI invertMask,
                LaneMask execMask)
{
    const LaneI top = _mm_set1_epi32((1 << indexBits) - 1);
    for (int p = 0; p < 16; ++p)
    {
        const LaneI inverted = _mm_sub_epi32(_mm_setzero_si128(),
                                             _mm_and_si128(_mm_srli_epi32(invertMask, p), _mm_set1_epi32(1)));
        const LaneI index = _mm_xor_si128(IndexOfPixel(qblock, p), _mm_and_si128(inverted, top));
        PutBits(buffer, position, p == 0 ? indexBits - 1 : indexBits, index, execMask);
    }
}

void DropAnchorBits(LaneI buffer[5], int mode, LaneI partition, LaneMask execMask)
{
    const int subsets = g_Bc7Modes[mode].subsets, indexBits = g_Bc7Modes[mode].indexBits;
    const int end = 128 + (subsets - 1);
    const LaneI anchors = PartitionEntry(g_Bc7Anchors, partition);
    LaneI later = _mm_and_si128(_mm_srli_epi32(anchors, 4), _mm_set1_epi32(15));
    LaneI earlier = later;
    if (subsets == 3)
    {
        const LaneI second = _mm_and_si128(anchors, _mm_set1_epi32(15));
        earlier = MinI(later, second);
        later = MaxI(later, second);
    }
    for (int k = 0; k < subsets - 1; ++k)
    {
        const LaneI anchor = k == 0 ? later : earlier;
        // Where the anchor's index ends: end - indexBits * (15 - anchor).
        const LaneI pos =
            _mm_add_epi32(_mm_set1_epi32(end - 15 * indexBits), MulLowI(anchor, _mm_set1_epi32(indexBits)));
        // Only words 2..4 move, so an index ending below bit 96 must end above bit 74.
        const LaneMask inWord2 = _mm_and_si128(_mm_cmplt_epi32(pos, _mm_set1_epi32(96)), execMask);
        if (AnyBitSet(inWord2))
            CheckAnchorBitPosition(SmallestActiveLane(pos, inWord2));
        RemoveBit(buffer, _mm_sub_epi32(pos, _mm_set1_epi32(1)), execMask);
    }
}

void FixAnchorIndex(LaneI* qep, int count, LaneI qblock[2], int indexBits, LaneMask execMask)
{
    const int levels = 1 << indexBits;
    const LaneI pixel0 = IndexOfPixel(qblock, 0);
    const LaneMask swap = _mm_and_si128(_mm_cmpgt_epi32(pixel0, _mm_set1_epi32(levels / 2 - 1)), execMask);
    if (AnyBitSet(swap))
    {
        SwapEndpoints(qep, count, swap);
        // Every nibble holds levels - 1, so the subtraction inverts all 16 indices without borrows.
        const LaneI allTop = _mm_set1_epi32(int32_t(0x11111111u * uint32_t(levels - 1)));
        for (int w = 0; w < 2; ++w)
            qblock[w] = SelectI(swap, _mm_sub_epi32(allTop, qblock[w]), qblock[w]);
    }
    const int32_t worst = int32_t(LargestActiveLane(IndexOfPixel(qblock, 0), execMask));
    CheckAnchorBelowHalf(&worst, levels);
}

LaneI FixPartitionAnchors(LaneI* qep, const LaneI qblock[2], int mode, LaneI partition, LaneMask execMask)
{
    const int subsets = g_Bc7Modes[mode].subsets, half = 1 << (g_Bc7Modes[mode].indexBits - 1);
    LaneI subsetPixels[3];
    SplitSubsetMasks(subsetPixels, PartitionEntry(g_Bc7SubsetMasks, partition));
    const LaneI anchors = PartitionEntry(g_Bc7Anchors, partition);
    const LaneI anchorPixels[3] = {_mm_setzero_si128(),
                                   _mm_and_si128(_mm_srli_epi32(anchors, 4), _mm_set1_epi32(15)),
                                   _mm_and_si128(anchors, _mm_set1_epi32(15))};
    LaneI invertMask = _mm_setzero_si128();
    for (int s = 0; s < subsets; ++s)
    {
        const LaneI anchorIndex = IndexAtPixel(qblock, anchorPixels[s]);
        const LaneMask swap = _mm_and_si128(_mm_cmpgt_epi32(anchorIndex, _mm_set1_epi32(half - 1)), execMask);
        SwapEndpoints(qep + 8 * s, 4, swap);
        invertMask = _mm_or_si128(invertMask, _mm_and_si128(swap, subsetPixels[s]));
    }
    return invertMask;
}

void PackBc7Partitioned(LaneI block[5], LaneI* qep, const LaneI qblock[2], LaneI partition, int mode,
                        LaneMask execMask)
{
    // Checked before anything is written or shifted by the mode; the printed
    // text of a one-subset or unknown mode is "false".
    if (mode < 0 || mode > 7 || g_Bc7Modes[mode].partitionBits == 0)
        ZTI_KERNEL_ASSERT(false);
    const Bc7ModeLayout& layout = g_Bc7Modes[mode];
    const LaneI invertMask = FixPartitionAnchors(qep, qblock, mode, partition, execMask);
    LaneI buffer[5];
    ClearBuffer(buffer);
    int32_t position = 0;
    PutBits(buffer, position, mode + 1, _mm_set1_epi32(1 << mode), execMask);
    PutBits(buffer, position, layout.partitionBits,
            _mm_and_si128(partition, _mm_set1_epi32((1 << layout.partitionBits) - 1)), execMask);
    const int pbitShift = layout.pbits == kBc7NoPbit ? 0 : 1;
    for (int c = 0; c < layout.channels; ++c)
        for (int k = 0; k < 2 * layout.subsets; ++k)
            PutBits(buffer, position, layout.endpointBits, _mm_srli_epi32(qep[4 * k + c], pbitShift),
                    execMask);
    const LaneI one = _mm_set1_epi32(1);
    if (layout.pbits == kBc7PbitPerSubset)
    {
        for (int s = 0; s < layout.subsets; ++s)
            PutBits(buffer, position, 1, _mm_and_si128(qep[8 * s], one), execMask);
    }
    else if (layout.pbits == kBc7PbitPerEndpoint)
    {
        for (int k = 0; k < 2 * layout.subsets; ++k)
            PutBits(buffer, position, 1, _mm_and_si128(qep[4 * k], one), execMask);
    }
    PutIndices(buffer, position, qblock, layout.indexBits, invertMask, execMask);
    DropAnchorBits(buffer, mode, partition, execMask);
    StoreBlock(block, buffer, execMask);
}

void PackBc7Mode45(LaneI block[5], const Bc7Mode45Candidate* candidate, int mode, LaneMask execMask)
{
    Bc7Mode45Candidate c = *candidate;
    const LaneMask colourFirst =
        _mm_and_si128(_mm_cmpeq_epi32(c.indexSelection, _mm_setzero_si128()), execMask);
    const LaneMask scalarFirst = _mm_andnot_si128(colourFirst, execMask);
    const Bc7ModeLayout& layout = g_Bc7Modes[mode];
    const int firstBits = layout.indexBits, secondBits = layout.secondIndexBits;
    // The first index set is the colour set; in mode 4 selection 1 makes it the scalar set.
    FixAnchorIndex(c.colourEndpoints, 4, c.colourIndices, firstBits, colourFirst);
    FixAnchorIndex(c.scalarEndpoints, 1, c.scalarIndices, secondBits, colourFirst);
    if (mode == 4 && AnyBitSet(scalarFirst))
    {
        FixAnchorIndex(c.scalarEndpoints, 1, c.scalarIndices, firstBits, scalarFirst);
        FixAnchorIndex(c.colourEndpoints, 4, c.colourIndices, secondBits, scalarFirst);
    }

    LaneI buffer[5];
    ClearBuffer(buffer);
    int32_t position = 0;
    PutBits(buffer, position, mode + 1, _mm_set1_epi32(1 << mode), execMask);
    PutBits(buffer, position, 2,
            _mm_and_si128(_mm_add_epi32(c.rotation, _mm_set1_epi32(1)), _mm_set1_epi32(3)), execMask);
    if (mode == 4)
        PutBits(buffer, position, 1, c.indexSelection, execMask);
    for (int channel = 0; channel < layout.channels; ++channel)
        for (int e = 0; e < 2; ++e)
            PutBits(buffer, position, layout.endpointBits, c.colourEndpoints[4 * e + channel], execMask);
    for (int e = 0; e < 2; ++e)
        PutBits(buffer, position, layout.scalarEndpointBits, c.scalarEndpoints[e], execMask);
    LaneI first[2], second[2];
    for (int w = 0; w < 2; ++w)
    {
        first[w] = SelectI(colourFirst, c.colourIndices[w], c.scalarIndices[w]);
        second[w] = SelectI(colourFirst, c.scalarIndices[w], c.colourIndices[w]);
    }
    PutIndices(buffer, position, first, firstBits, _mm_setzero_si128(), execMask);
    PutIndices(buffer, position, second, secondBits, _mm_setzero_si128(), execMask);
    StoreBlock(block, buffer, execMask);
}

void PackBc7Mode6(LaneI block[5], LaneI qep[8], LaneI qblock[2], LaneMask execMask)
{
    const Bc7ModeLayout& layout = g_Bc7Modes[6];
    FixAnchorIndex(qep, 4, qblock, layout.indexBits, execMask);
    LaneI buffer[5];
    ClearBuffer(buffer);
    int32_t position = 0;
    PutBits(buffer, position, 7, _mm_set1_epi32(1 << 6), execMask);
    for (int channel = 0; channel < layout.channels; ++channel)
        for (int e = 0; e < 2; ++e)
            PutBits(buffer, position, layout.endpointBits, _mm_srli_epi32(qep[4 * e + channel], 1), execMask);
    const LaneI one = _mm_set1_epi32(1);
    PutBits(buffer, position, 1, _mm_and_si128(qep[0], one), execMask);
    PutBits(buffer, position, 1, _mm_and_si128(qep[4], one), execMask);
    PutIndices(buffer, position, qblock, layout.indexBits, _mm_setzero_si128(), execMask);
    StoreBlock(block, buffer, execMask);
}
