// BC6H block packing, checked by decoding: every block of all 14 modes is read back by the
// test-only reference decoder (whose header layouts are transcribed separately from the
// encoder's), and its pixels must equal the published interpolation of the endpoints and indices
// the packer was given. Includes deltas at both limits, bases at 0 and at the top, anchor swaps,
// mixed modes across lanes, lanes that are off, and the delta assertions of every mode family.
#include "ZtIKernelPackTestVersions.h"

#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
using namespace packtest;
using testsupport::Bc6hFields;
using testsupport::Bc6hInterpolateToHalf;
using testsupport::Bc6hUnquantize;
using testsupport::Bc7AnchorPixel;
using testsupport::Bc7PartitionSubset;

constexpr int32_t kCanary = int32_t(0x5A5A5A5Au);

struct ModeInfo
{
    int endpointBits;
    int deltaBits[3]; // 0: absolute endpoints
};

// The published BC6H mode table, modes 0..13.
const ModeInfo kModes[14] = {
    {10, {5, 5, 5}}, {7, {6, 6, 6}},  {11, {5, 4, 4}}, {11, {4, 5, 4}}, {11, {4, 4, 5}},
    {9, {5, 5, 5}},  {8, {6, 5, 5}},  {8, {5, 6, 5}},  {8, {5, 5, 6}},  {6, {0, 0, 0}},
    {10, {0, 0, 0}}, {11, {9, 9, 9}}, {12, {8, 8, 8}}, {16, {4, 4, 4}},
};

struct Bc6hBlock
{
    int mode = 0;
    int partition = 0;
    int qep[16] = {}; // endpoint e channel c at 4 * e + c; channel 3 is noise the packer ignores
    int indices[16] = {};
};

int Subsets(int mode)
{
    return mode < 10 ? 2 : 1;
}

// Endpoints that every swap keeps within the delta range: per channel all of them lie in a window
// no wider than the largest positive delta (the whole range in the absolute modes), placed at
// either end of the range now and then.
void WindowEndpoints(std::mt19937& random, Bc6hBlock& block)
{
    const ModeInfo& info = kModes[block.mode];
    const int top = (1 << info.endpointBits) - 1;
    for (int c = 0; c < 3; ++c)
    {
        const int width = info.deltaBits[c] ? (1 << (info.deltaBits[c] - 1)) - 1 : top;
        const int place = int(random() % 4);
        const int low = place == 0 ? 0 : place == 1 ? top - width : int(random() % uint32_t(top - width + 1));
        for (int e = 0; e < 2 * Subsets(block.mode); ++e)
        {
            const int pick = int(random() % 4);
            block.qep[4 * e + c] = pick == 0   ? low
                                   : pick == 1 ? low + width
                                               : low + int(random() % uint32_t(width + 1));
        }
    }
}

// Deltas at both limits of their range. Only valid while the base stays the base, so pixel 0's
// index keeps its top bit clear.
void ExtremeDeltaEndpoints(std::mt19937& random, Bc6hBlock& block)
{
    const ModeInfo& info = kModes[block.mode];
    const int top = (1 << info.endpointBits) - 1;
    for (int c = 0; c < 3; ++c)
    {
        const int half = 1 << (info.deltaBits[c] - 1);
        const int base = half + int(random() % uint32_t(top - 2 * half + 2));
        block.qep[c] = base;
        for (int e = 1; e < 2 * Subsets(block.mode); ++e)
        {
            const int pick = int(random() % 3);
            const int delta = pick == 0   ? -half
                              : pick == 1 ? half - 1
                                          : int(random() % uint32_t(2 * half)) - half;
            block.qep[4 * e + c] = base + delta;
        }
    }
    block.indices[0] &= Subsets(block.mode) == 2 ? 3 : 7;
}

Bc6hBlock RandomBlock(std::mt19937& random, int mode, bool extremeDeltas)
{
    Bc6hBlock block;
    block.mode = mode;
    block.partition = Subsets(mode) == 2 ? int(random() % 32) : 0;
    const int indexBits = Subsets(mode) == 2 ? 3 : 4;
    for (int p = 0; p < 16; ++p)
        block.indices[p] = int(random() % (1u << indexBits));
    for (int e = 0; e < 4; ++e)
        block.qep[4 * e + 3] = int(random() % 100000);
    if (extremeDeltas && kModes[mode].deltaBits[0])
        ExtremeDeltaEndpoints(random, block);
    else
        WindowEndpoints(random, block);
    return block;
}

// Packs four blocks (all two-subset or all one-subset) into canaries.
template <class V> void Pack(const Bc6hBlock blocks[4], int maskBits, LaneI out[5])
{
    const bool twoSubsets = Subsets(blocks[0].mode) == 2;
    int32_t qep[16][4] = {}, qblock[2][4], partition[4], mode[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < 16; ++i)
            qep[i][lane] = blocks[lane].qep[i];
        SetIndexBlockLane(qblock, lane, blocks[lane].indices);
        partition[lane] = blocks[lane].partition;
        mode[lane] = blocks[lane].mode;
    }
    LaneI qepLanes[16], qblockLanes[2] = {LanesI(qblock[0]), LanesI(qblock[1])};
    for (int i = 0; i < 16; ++i)
        qepLanes[i] = LanesI(qep[i]);
    for (int w = 0; w < 5; ++w)
        out[w] = _mm_set1_epi32(kCanary);
    if (twoSubsets)
        V::PackBc6hTwoSubset(out, qepLanes, qblockLanes, LanesI(partition), LanesI(mode),
                             MaskOfBits(maskBits));
    else
        V::PackBc6hOneSubset(out, qepLanes, qblockLanes, LanesI(mode), MaskOfBits(maskBits));
}

void ExpectDecodesAsGiven(const Bc6hBlock& block, const uint8_t bytes[16])
{
    const std::string what =
        "mode " + std::to_string(block.mode) + " partition " + std::to_string(block.partition);
    Bc6hFields fields;
    ASSERT_TRUE(testsupport::ParseBc6hBlock(bytes, false, fields)) << what;
    ASSERT_EQ(fields.mode, block.mode) << what;
    ASSERT_EQ(fields.partition, block.partition) << what;
    // Each subset holds its two endpoints, possibly exchanged.
    for (int s = 0; s < Subsets(block.mode); ++s)
    {
        for (int c = 0; c < 3; ++c)
        {
            const int given[2] = {block.qep[8 * s + c], block.qep[8 * s + 4 + c]};
            const int read[2] = {fields.endpoints[2 * s][c], fields.endpoints[2 * s + 1][c]};
            ASSERT_TRUE(std::is_permutation(given, given + 2, read))
                << what << " subset " << s << " channel " << c;
        }
    }
    const int bits = kModes[block.mode].endpointBits, indexBits = Subsets(block.mode) == 2 ? 3 : 4;
    uint16_t rgb[16][3];
    testsupport::DecodeBc6hBlock(bytes, false, rgb);
    for (int p = 0; p < 16; ++p)
    {
        const int s = Subsets(block.mode) == 2 ? Bc7PartitionSubset(2, block.partition, p) : 0;
        for (int c = 0; c < 3; ++c)
        {
            const uint16_t expected = Bc6hInterpolateToHalf(
                Bc6hUnquantize(block.qep[8 * s + c], bits, false),
                Bc6hUnquantize(block.qep[8 * s + 4 + c], bits, false), block.indices[p], indexBits, false);
            ASSERT_EQ(rgb[p][c], expected) << what << " pixel " << p << " channel " << c;
        }
    }
}

template <class V> class Bc6hPack : public KernelVersionTest<V>
{
};
TYPED_TEST_SUITE(Bc6hPack, KernelVersions, KernelVersionName);

// All 14 modes, the lanes of one call in different modes of the same subset count, endpoints in
// a window or with extreme deltas, every partition, random execution masks.
TYPED_TEST(Bc6hPack, EveryModeDecodesToItsEndpointsAndIndices)
{
    std::mt19937 random(21);
    for (int round = 0; round < 400; ++round)
    {
        const bool twoSubsets = round % 2 == 0;
        const bool extremeDeltas = round % 3 == 0;
        Bc6hBlock blocks[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const int mode = twoSubsets ? (round / 2 + lane) % 10 : 10 + (round / 2 + lane) % 4;
            blocks[lane] = RandomBlock(random, mode, extremeDeltas);
        }
        const int maskBits = round % 7 ? 15 : int(1 + random() % 15);
        LaneI out[5];
        Pack<TypeParam>(blocks, maskBits, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            if (LaneIsOff(out, maskBits, lane, kCanary))
                continue;
            uint8_t bytes[16];
            BlockBytesOfLane(out, lane, bytes);
            ExpectDecodesAsGiven(blocks[lane], bytes);
        }
    }
}

// A two-subset block whose second anchor index has its top bit set is written with that subset's
// endpoints exchanged and its indices inverted; the first subset stays as given.
TYPED_TEST(Bc6hPack, SecondAnchorSwapsOnlyItsSubset)
{
    std::mt19937 random(22);
    Bc6hBlock blocks[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        blocks[lane] = RandomBlock(random, lane, false);
        blocks[lane].partition = 17 + lane; // anchors 2, 8, 2, 2
        blocks[lane].indices[0] = 2;
        blocks[lane].indices[Bc7AnchorPixel(2, blocks[lane].partition, 1)] = 4 + lane;
    }
    LaneI out[5];
    Pack<TypeParam>(blocks, 15, out);
    for (int lane = 0; lane < 4; ++lane)
    {
        uint8_t bytes[16];
        BlockBytesOfLane(out, lane, bytes);
        Bc6hFields fields;
        ASSERT_TRUE(testsupport::ParseBc6hBlock(bytes, false, fields));
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(fields.endpoints[0][c], blocks[lane].qep[c]);
            EXPECT_EQ(fields.endpoints[2][c], blocks[lane].qep[12 + c]);
            EXPECT_EQ(fields.endpoints[3][c], blocks[lane].qep[8 + c]);
        }
        for (int p = 0; p < 16; ++p)
        {
            const bool second = Bc7PartitionSubset(2, blocks[lane].partition, p) == 1;
            EXPECT_EQ(fields.indices[p], second ? 7 - blocks[lane].indices[p] : blocks[lane].indices[p]) << p;
        }
        ExpectDecodesAsGiven(blocks[lane], bytes);
    }
}

// The encoder's own road: float endpoints quantised into a window no wider than each channel's
// delta range (as the mode test sets it), then packed. The deltas always pass their checks and the
// block decodes to the interpolation of the unquantised float endpoints.
TYPED_TEST(Bc6hPack, WindowQuantisedEndpointsPackAndDecodeToTheirUnquantisedValues)
{
    std::mt19937 random(24);
    std::uniform_real_distribution<float> sample(0.0f, 70000.0f);
    for (int round = 0; round < 140; ++round)
    {
        const bool twoSubsets = round % 2 == 0;
        Bc6hBlock blocks[4];
        typename TypeParam::Bc6hState state = {};
        int32_t bits[4], low[3][4], high[3][4];
        for (int lane = 0; lane < 4; ++lane)
        {
            Bc6hBlock& block = blocks[lane];
            block = RandomBlock(random, twoSubsets ? (round / 2 + lane) % 10 : 10 + (round / 2 + lane) % 4,
                                false);
            const ModeInfo& info = kModes[block.mode];
            const int top = (1 << info.endpointBits) - 1;
            bits[lane] = info.endpointBits;
            for (int c = 0; c < 3; ++c)
            {
                const int width = info.deltaBits[c] ? (1 << (info.deltaBits[c] - 1)) - 1 : top;
                low[c][lane] = int(random() % uint32_t(top - width + 1));
                high[c][lane] = low[c][lane] + width;
            }
        }
        state.endpointBits = LanesI(bits);
        for (int c = 0; c < 3; ++c)
        {
            state.quantBounds[c] = LanesI(low[c]);
            state.quantBounds[4 + c] = LanesI(high[c]);
        }
        LaneI qep[16];
        LaneF endpoints[16];
        for (int i = 0; i < 16; ++i)
            endpoints[i] = _mm_setr_ps(sample(random), sample(random), sample(random), sample(random));
        TypeParam::QuantizeBc6hEndpoints(&state, qep, endpoints, twoSubsets ? 2 : 1, MaskOfBits(15));
        for (int lane = 0; lane < 4; ++lane)
            for (int i = 0; i < (twoSubsets ? 16 : 8); ++i)
            {
                blocks[lane].qep[i] = LaneI32(qep[i], lane);
                ASSERT_EQ(LaneF32(endpoints[i], lane),
                          float(Bc6hUnquantize(blocks[lane].qep[i], bits[lane], false)));
            }
        LaneI out[5];
        Pack<TypeParam>(blocks, 15, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            uint8_t bytes[16];
            BlockBytesOfLane(out, lane, bytes);
            ExpectDecodesAsGiven(blocks[lane], bytes);
        }
    }
}

// Lanes that are off may hold any mode and partition, even ones outside the tables; the lanes
// that are on are packed as usual.
TYPED_TEST(Bc6hPack, LanesThatAreOffMayHoldAnyModeAndPartition)
{
    std::mt19937 random(25);
    for (const bool twoSubsets : {true, false})
    {
        Bc6hBlock blocks[4];
        for (int lane = 0; lane < 4; ++lane)
            blocks[lane] = RandomBlock(random, twoSubsets ? 2 * lane + 1 : 10 + lane, false);
        blocks[1].mode = -3;
        blocks[1].partition = INT32_MIN;
        blocks[3].mode = 99;
        blocks[3].partition = 0x40000000;
        for (int e = 1; e < 4; ++e) // deltas no mode could store
            blocks[1].qep[4 * e] = blocks[3].qep[4 * e] = 1 << 20;
        LaneI out[5];
        Pack<TypeParam>(blocks, 0x5, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            if (LaneIsOff(out, 0x5, lane, kCanary))
                continue;
            uint8_t bytes[16];
            BlockBytesOfLane(out, lane, bytes);
            ExpectDecodesAsGiven(blocks[lane], bytes);
        }
    }
}

// Both compiled versions write identical blocks for identical input.
TEST(Bc6hPackVersions, Sse2AndSse41WriteIdenticalBlocks)
{
    if (!KernelVersionTest<KernelVersion<1>>::Runnable(KernelVersion<1>::kLevel))
        GTEST_SKIP() << "this processor cannot run the SSE4.1 kernels";
    std::mt19937 random(23);
    for (int round = 0; round < 100; ++round)
    {
        Bc6hBlock blocks[4];
        for (int lane = 0; lane < 4; ++lane)
            blocks[lane] =
                RandomBlock(random, round % 2 ? int(random() % 10) : 10 + int(random() % 4), round % 3 == 0);
        const int maskBits = int(1 + random() % 15);
        LaneI sse2[5], sse41[5];
        Pack<KernelVersion<0>>(blocks, maskBits, sse2);
        Pack<KernelVersion<1>>(blocks, maskBits, sse41);
        ASSERT_EQ(std::memcmp(sse2, sse41, sizeof sse2), 0) << "round " << round;
    }
}

// The assertion line goes to standard output; the death tests look for it on standard error.
void RedirectStdoutToStderr()
{
    dup2(2, 1);
}

struct DeltaCase
{
    int mode;
    int channel;
    int delta; // of endpoint 1 from the base
    const char* assertion;
};

// One case beyond each limit of every mode family; modes 9 and 10 store absolute values and
// check nothing.
TYPED_TEST(Bc6hPack, DeltaOutOfRangeStopsAtItsFamilysAssertion)
{
    const DeltaCase cases[] = {
        {0, 0, 16, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= 15"},
        {0, 2, -17, "-16 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {1, 1, 32, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= 31"},
        {1, 0, -33, "-32 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {2, 1, 8, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= \\(1<<bits\\)/2 - 1"},
        {4, 2, -17, "-\\(1<<bits\\)/2 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {5, 0, 16, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= 15"},
        {7, 1, 32, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= \\(1<<bits\\)/2 - 1"},
        {8, 0, -17, "-\\(1<<bits\\)/2 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {11, 0, 256, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= 255"},
        {12, 1, -129, "-128 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {13, 2, 8, "qep\\[i \\* 4 \\+ p\\] - qep\\[p\\] <= 7"},
        {13, 0, -9, "-8 <= qep\\[i \\* 4 \\+ p\\] - qep\\[p\\]"},
        {14, 0, 0, "Assertion failed: false"},
    };
    for (const DeltaCase& c : cases)
    {
        LaneI qep[16];
        for (int i = 0; i < 16; ++i)
            qep[i] = _mm_set1_epi32(300);
        qep[4 + c.channel] = Lanes(300, 300 + c.delta, 300, 300);
        LaneI packed[4];
        EXPECT_DEATH(
            {
                RedirectStdoutToStderr();
                TypeParam::PackBc6hModeBits(packed, qep, _mm_set1_epi32(c.mode), MaskOfBits(15));
            },
            c.assertion)
            << "mode " << c.mode;
    }
    // The same deltas in a lane that is off, and any values in the absolute modes, pass.
    LaneI qep[16];
    for (int i = 0; i < 16; ++i)
        qep[i] = Lanes(300, 0, 63, 1023);
    qep[4] = Lanes(999, 63, 0, 0);
    LaneI packed[4];
    TypeParam::PackBc6hModeBits(packed, qep, Lanes(0, 9, 9, 10), MaskOfBits(0xE));
}

} // namespace
