// BC6H block packing: the header of each of the 14 modes of the unsigned
// format, laid out bit for bit as the published format scatters it, and the
// finished two-subset and one-subset blocks. Part of the kernel body:
// included inside the per-version namespace, after the bit writer. Takes
// the four-lane helpers of ZtIKernelLanes.inl and ClearBuffer, StoreBlock,
// PutBits, PutIndices, DropAnchorBits and the anchor fixes of
// ZtIKernelPack.inl.
//
// Headers are built per block (the four blocks of a call may be in different
// modes); this happens only when a block improves, so plain scalar code
// serves.

// The values a header stores: endpoint e channel c as 3 * e + c (kR0 is red
// of endpoint 0, the base), then the mode field.
enum Bc6hHeaderValue : int8_t
{
    kNoValue = -1,
    kR0,
    kG0,
    kB0,
    kR1,
    kG1,
    kB1,
    kR2,
    kG2,
    kB2,
    kR3,
    kG3,
    kB3,
    kModeField
};

// One run of header bits: bits `first` to `last` of a value, in block order.
// A run with first > last is stored reversed (the highest bit first).
struct Bc6hHeaderRun
{
    int8_t value = kNoValue; // kNoValue ends a layout
    int8_t first = 0;
    int8_t last = 0;
};

struct Bc6hModeLayout
{
    int32_t modeField; // value of the mode field (2 bits in modes 0 and 1, else 5)
    int32_t endpointBits;
    int32_t deltaBits[3]; // 0: endpoints stored as absolute values
    Bc6hHeaderRun runs[24];
};

// Header bits 0..76 of the two-subset modes and 0..64 of the one-subset
// modes, in the order of the published mode table; the partition and the
// indices follow.
static const Bc6hModeLayout kBc6hModeLayouts[14] = {
    {0, 10, {5, 5, 5}, {{kModeField, 0, 1}, {kG2, 4, 4}, {kB2, 4, 4}, {kB3, 4, 4}, {kR0, 0, 9},
                        {kG0, 0, 9},        {kB0, 0, 9}, {kR1, 0, 4}, {kG3, 4, 4}, {kG2, 0, 3},
                        {kG1, 0, 4},        {kB3, 0, 0}, {kG3, 0, 3}, {kB1, 0, 4}, {kB3, 1, 1},
                        {kB2, 0, 3},        {kR2, 0, 4}, {kB3, 2, 2}, {kR3, 0, 4}, {kB3, 3, 3}}},
    {1, 7, {6, 6, 6}, {{kModeField, 0, 1}, {kG2, 5, 5}, {kG3, 4, 5}, {kR0, 0, 6}, {kB3, 0, 1}, {kB2, 4, 4},
                       {kG0, 0, 6},        {kB2, 5, 5}, {kB3, 2, 2}, {kG2, 4, 4}, {kB0, 0, 6}, {kB3, 3, 3},
                       {kB3, 5, 5},        {kB3, 4, 4}, {kR1, 0, 5}, {kG2, 0, 3}, {kG1, 0, 5}, {kG3, 0, 3},
                       {kB1, 0, 5},        {kB2, 0, 3}, {kR2, 0, 5}, {kR3, 0, 5}}},
    {2,
     11,
     {5, 4, 4},
     {{kModeField, 0, 4},
      {kR0, 0, 9},
      {kG0, 0, 9},
      {kB0, 0, 9},
      {kR1, 0, 4},
      {kR0, 10, 10},
      {kG2, 0, 3},
      {kG1, 0, 3},
      {kG0, 10, 10},
      {kB3, 0, 0},
      {kG3, 0, 3},
      {kB1, 0, 3},
      {kB0, 10, 10},
      {kB3, 1, 1},
      {kB2, 0, 3},
      {kR2, 0, 4},
      {kB3, 2, 2},
      {kR3, 0, 4},
      {kB3, 3, 3}}},
    {6, 11, {4, 5, 4}, {{kModeField, 0, 4}, {kR0, 0, 9}, {kG0, 0, 9},   {kB0, 0, 9}, {kR1, 0, 3},
                        {kR0, 10, 10},      {kG3, 4, 4}, {kG2, 0, 3},   {kG1, 0, 4}, {kG0, 10, 10},
                        {kG3, 0, 3},        {kB1, 0, 3}, {kB0, 10, 10}, {kB3, 1, 1}, {kB2, 0, 3},
                        {kR2, 0, 3},        {kB3, 0, 0}, {kB3, 2, 2},   {kR3, 0, 3}, {kG2, 4, 4},
                        {kB3, 3, 3}}},
    {10, 11, {4, 4, 5}, {{kModeField, 0, 4}, {kR0, 0, 9}, {kG0, 0, 9}, {kB0, 0, 9},   {kR1, 0, 3},
                         {kR0, 10, 10},      {kB2, 4, 4}, {kG2, 0, 3}, {kG1, 0, 3},   {kG0, 10, 10},
                         {kB3, 0, 0},        {kG3, 0, 3}, {kB1, 0, 4}, {kB0, 10, 10}, {kB2, 0, 3},
                         {kR2, 0, 3},        {kB3, 1, 2}, {kR3, 0, 3}, {kB3, 4, 4},   {kB3, 3, 3}}},
    {14, 9, {5, 5, 5}, {{kModeField, 0, 4}, {kR0, 0, 8}, {kB2, 4, 4}, {kG0, 0, 8}, {kG2, 4, 4},
                        {kB0, 0, 8},        {kB3, 4, 4}, {kR1, 0, 4}, {kG3, 4, 4}, {kG2, 0, 3},
                        {kG1, 0, 4},        {kB3, 0, 0}, {kG3, 0, 3}, {kB1, 0, 4}, {kB3, 1, 1},
                        {kB2, 0, 3},        {kR2, 0, 4}, {kB3, 2, 2}, {kR3, 0, 4}, {kB3, 3, 3}}},
    {18,
     8,
     {6, 5, 5},
     {{kModeField, 0, 4},
      {kR0, 0, 7},
      {kG3, 4, 4},
      {kB2, 4, 4},
      {kG0, 0, 7},
      {kB3, 2, 2},
      {kG2, 4, 4},
      {kB0, 0, 7},
      {kB3, 3, 4},
      {kR1, 0, 5},
      {kG2, 0, 3},
      {kG1, 0, 4},
      {kB3, 0, 0},
      {kG3, 0, 3},
      {kB1, 0, 4},
      {kB3, 1, 1},
      {kB2, 0, 3},
      {kR2, 0, 5},
      {kR3, 0, 5}}},
    {22, 8, {5, 6, 5}, {{kModeField, 0, 4}, {kR0, 0, 7}, {kB3, 0, 0}, {kB2, 4, 4}, {kG0, 0, 7}, {kG2, 5, 5},
                        {kG2, 4, 4},        {kB0, 0, 7}, {kG3, 5, 5}, {kB3, 4, 4}, {kR1, 0, 4}, {kG3, 4, 4},
                        {kG2, 0, 3},        {kG1, 0, 5}, {kG3, 0, 3}, {kB1, 0, 4}, {kB3, 1, 1}, {kB2, 0, 3},
                        {kR2, 0, 4},        {kB3, 2, 2}, {kR3, 0, 4}, {kB3, 3, 3}}},
    {26, 8, {5, 5, 6}, {{kModeField, 0, 4}, {kR0, 0, 7}, {kB3, 1, 1}, {kB2, 4, 4}, {kG0, 0, 7}, {kB2, 5, 5},
                        {kG2, 4, 4},        {kB0, 0, 7}, {kB3, 5, 5}, {kB3, 4, 4}, {kR1, 0, 4}, {kG3, 4, 4},
                        {kG2, 0, 3},        {kG1, 0, 4}, {kB3, 0, 0}, {kG3, 0, 3}, {kB1, 0, 5}, {kB2, 0, 3},
                        {kR2, 0, 4},        {kB3, 2, 2}, {kR3, 0, 4}, {kB3, 3, 3}}},
    {30, 6, {0, 0, 0}, {{kModeField, 0, 4}, {kR0, 0, 5}, {kG3, 4, 4}, {kB3, 0, 1}, {kB2, 4, 4}, {kG0, 0, 5},
                        {kG2, 5, 5},        {kB2, 5, 5}, {kB3, 2, 2}, {kG2, 4, 4}, {kB0, 0, 5}, {kG3, 5, 5},
                        {kB3, 3, 3},        {kB3, 5, 5}, {kB3, 4, 4}, {kR1, 0, 5}, {kG2, 0, 3}, {kG1, 0, 5},
                        {kG3, 0, 3},        {kB1, 0, 5}, {kB2, 0, 3}, {kR2, 0, 5}, {kR3, 0, 5}}},
    {3,
     10,
     {0, 0, 0},
     {{kModeField, 0, 4}, {kR0, 0, 9}, {kG0, 0, 9}, {kB0, 0, 9}, {kR1, 0, 9}, {kG1, 0, 9}, {kB1, 0, 9}}},
    {7,
     11,
     {9, 9, 9},
     {{kModeField, 0, 4},
      {kR0, 0, 9},
      {kG0, 0, 9},
      {kB0, 0, 9},
      {kR1, 0, 8},
      {kR0, 10, 10},
      {kG1, 0, 8},
      {kG0, 10, 10},
      {kB1, 0, 8},
      {kB0, 10, 10}}},
    {11,
     12,
     {8, 8, 8},
     {{kModeField, 0, 4},
      {kR0, 0, 9},
      {kG0, 0, 9},
      {kB0, 0, 9},
      {kR1, 0, 7},
      {kR0, 11, 10},
      {kG1, 0, 7},
      {kG0, 11, 10},
      {kB1, 0, 7},
      {kB0, 11, 10}}},
    {15,
     16,
     {4, 4, 4},
     {{kModeField, 0, 4},
      {kR0, 0, 9},
      {kG0, 0, 9},
      {kB0, 0, 9},
      {kR1, 0, 3},
      {kR0, 15, 10},
      {kG1, 0, 3},
      {kG0, 15, 10},
      {kB1, 0, 3},
      {kB0, 15, 10}}},
};

// Checks every delta of a transformed mode against its range, upper limit
// first; each mode family stops the program at an assertion of its own.
static void CheckBc6hDeltas(const int32_t* qep, int mode)
{
    const int endpoints = mode < 10 ? 4 : 2;
    for (int i = 1; i < endpoints; ++i)
    {
        for (int p = 0; p < 3; ++p)
        {
            const int bits = kBc6hModeLayouts[mode].deltaBits[p];
            // clang-format off
            switch (mode)
            {
            case 0:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 15);
                ZTI_KERNEL_ASSERT(-16 <= qep[i * 4 + p] - qep[p]);
                break;
            case 1:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 31);
                ZTI_KERNEL_ASSERT(-32 <= qep[i * 4 + p] - qep[p]);
                break;
            case 2:
            case 3:
            case 4:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= (1<<bits)/2 - 1);
                ZTI_KERNEL_ASSERT(-(1<<bits)/2 <= qep[i * 4 + p] - qep[p]);
                break;
            case 5:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 15);
                ZTI_KERNEL_ASSERT(-16 <= qep[i * 4 + p] - qep[p]);
                break;
            case 6:
            case 7:
            case 8:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= (1<<bits)/2 - 1);
                ZTI_KERNEL_ASSERT(-(1<<bits)/2 <= qep[i * 4 + p] - qep[p]);
                break;
            case 11:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 255);
                ZTI_KERNEL_ASSERT(-256 <= qep[i * 4 + p] - qep[p]);
                break;
            case 12:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 127);
                ZTI_KERNEL_ASSERT(-128 <= qep[i * 4 + p] - qep[p]);
                break;
            case 13:
                ZTI_KERNEL_ASSERT(qep[i * 4 + p] - qep[p] <= 7);
                ZTI_KERNEL_ASSERT(-8 <= qep[i * 4 + p] - qep[p]);
                break;
            }
            // clang-format on
        }
    }
}

// The header of one block: bits 0..76 (or 0..64) cut into words of 5, 30, 30 and 12 bits.
static void PackBc6hModeBitsOfBlock(uint32_t packed[4], const int32_t* qep, int mode)
{
    // An unknown mode prints "false": the assertion text is program output.
    if (mode < 0 || mode > 13)
        ZTI_KERNEL_ASSERT(false);
    const Bc6hModeLayout& layout = kBc6hModeLayouts[mode];
    const bool transformed = layout.deltaBits[0] != 0;
    if (transformed)
        CheckBc6hDeltas(qep, mode);
    // Stored values: the base as it is, the other endpoints as deltas from it
    // (their low bits are the two's complement the format stores) or as they
    // are in the untransformed modes.
    uint32_t values[13] = {};
    const int endpointCount = mode < 10 ? 4 : 2;
    for (int e = 0; e < endpointCount; ++e)
        for (int c = 0; c < 3; ++c)
            values[3 * e + c] = uint32_t(transformed && e > 0 ? qep[4 * e + c] - qep[c] : qep[4 * e + c]);
    values[kModeField] = uint32_t(layout.modeField);

    uint64_t header[2] = {0, 0};
    int position = 0;
    for (const Bc6hHeaderRun& run : layout.runs)
    {
        if (run.value == kNoValue)
            break;
        const int step = run.first <= run.last ? 1 : -1;
        const int length = (run.last - run.first) * step + 1;
        for (int k = 0; k < length; ++k, ++position)
            header[position >> 6] |= uint64_t((values[run.value] >> (run.first + k * step)) & 1)
                                     << (position & 63);
    }
    auto bitsAt = [&header](int start, int count)
    {
        uint32_t word = 0;
        for (int i = 0; i < count; ++i)
            word |= uint32_t((header[(start + i) >> 6] >> ((start + i) & 63)) & 1) << i;
        return word;
    };
    packed[0] = bitsAt(0, 5);
    packed[1] = bitsAt(5, 30);
    packed[2] = bitsAt(35, 30);
    packed[3] = bitsAt(65, 12);
}

void PackBc6hModeBits(LaneI packed[4], const LaneI* qep, LaneI mode, LaneMask execMask)
{
    alignas(16) uint32_t words[4][4] = {};
    for (int lane = 0; lane < 4; ++lane)
    {
        if (LaneValueI(execMask, lane) == 0)
            continue;
        const int laneMode = LaneValueI(mode, lane);
        // Only two-subset modes carry 16 values; an invalid mode reads 8 and stops below.
        const int valueCount = laneMode >= 0 && laneMode < 10 ? 16 : 8;
        int32_t laneQep[16] = {};
        for (int k = 0; k < valueCount; ++k)
            laneQep[k] = LaneValueI(qep[k], lane);
        uint32_t header[4];
        PackBc6hModeBitsOfBlock(header, laneQep, laneMode);
        for (int w = 0; w < 4; ++w)
            words[w][lane] = header[w];
    }
    for (int w = 0; w < 4; ++w)
        StoreMaskedI(&packed[w], _mm_load_si128(reinterpret_cast<const __m128i*>(words[w])), execMask);
}

void PackBc6hTwoSubset(LaneI data[5], LaneI qep[16], const LaneI qblock[2], LaneI partition, LaneI mode,
                       LaneMask execMask)
{
    // Two subsets with 3-bit indices: the anchor configuration of BC7 mode 1.
    const LaneI invertMask = FixPartitionAnchors(qep, qblock, 1, partition, execMask);
    LaneI header[4] = {};
    PackBc6hModeBits(header, qep, mode, execMask);
    LaneI buffer[5];
    ClearBuffer(buffer);
    int32_t position = 0;
    const int headerBits[4] = {5, 30, 30, 12};
    for (int w = 0; w < 4; ++w)
        PutBits(buffer, position, headerBits[w], header[w], execMask);
    PutBits(buffer, position, 5, partition, execMask);
    PutIndices(buffer, position, qblock, 3, invertMask, execMask);
    DropAnchorBits(buffer, 1, partition, execMask);
    StoreBlock(data, buffer, execMask);
}

void PackBc6hOneSubset(LaneI data[5], LaneI qep[8], LaneI qblock[2], LaneI mode, LaneMask execMask)
{
    FixAnchorIndex(qep, 4, qblock, 4, execMask);
    LaneI header[4] = {};
    PackBc6hModeBits(header, qep, mode, execMask);
    LaneI buffer[5];
    ClearBuffer(buffer);
    int32_t position = 0;
    const int headerBits[3] = {5, 30, 30};
    for (int w = 0; w < 3; ++w)
        PutBits(buffer, position, headerBits[w], header[w], execMask);
    PutIndices(buffer, position, qblock, 4, _mm_setzero_si128(), execMask);
    StoreBlock(data, buffer, execMask);
}
