// BC7 block packing, checked by decoding: every packed block is read back by the test-only
// reference decoder, whose pixels must equal the published interpolation of the endpoints and
// indices the packer was given (before any anchor swap). Covers every mode and every partition,
// anchors with their top bit set, anchors at pixel 15, lanes that are off, and the assertions.
#include "ZtIKernelPackTestVersions.h"

#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>

namespace
{
using namespace packtest;
using testsupport::Bc7AnchorPixel;
using testsupport::Bc7Fields;
using testsupport::Bc7Interpolate;
using testsupport::Bc7PartitionSubset;
using testsupport::DecodeBc7Block;
using testsupport::ParseBc7Block;

// Every output word is filled with this before packing; a lane whose mask bit is off must still
// hold it in all five words afterwards.
constexpr int32_t kCanary = int32_t(0xA5A5A5A5u);

// Expands a precision-bit value to 8 bits by repeating its top bits below it: at precision 5,
// value 31 gives 248 | 7 = 255 and value 10 gives 80 | 2 = 82. Precision 8 leaves the value as it
// is.
int Widen(int value, int precision)
{
    value <<= 8 - precision;
    return value | (value >> precision);
}

// What one partitioned-mode block asks the packer to write.
struct PartitionedBlock
{
    int partition = 0; // index into the partition tables: three-subset partitions as 64 + p
    // Quantised endpoints sit at 8 * subset + 4 * endpoint + channel, with the p-bit already
    // folded in as the low bit; two-subset modes leave the third subset's slots at zero.
    int qep[24] = {};
    // One index per pixel, each below 1 << indexBits of the mode.
    int indices[16] = {};
};

struct PartitionedMode
{
    // storedBits is the width of each endpoint component in the block; precision adds the p-bit
    // where the mode has one, so mode 1 stores 6 bits and widens from 7.
    int subsets, channels, storedBits, indexBits, precision;
    bool pbitPerEndpoint, pbitPerSubset;
};

// Gives the layouts of the partitioned modes; the default branch is mode 7's, and any other mode
// number would also get it.
PartitionedMode ModeInfo(int mode)
{
    switch (mode)
    {
    case 0:
        return {3, 3, 4, 3, 5, true, false};
    case 1:
        return {2, 3, 6, 3, 7, false, true};
    case 2:
        return {3, 3, 5, 2, 5, false, false};
    case 3:
        return {2, 3, 7, 2, 8, true, false};
    default:
        return {2, 4, 5, 2, 6, true, false};
    }
}

// A value of `bits` bits, at one of its extremes now and then.
int RandomValue(std::mt19937& random, int bits)
{
    const int top = (1 << bits) - 1;
    // One draw in six gives 0 and one gives the top value, so saturated endpoints and anchors with
    // their top bit set come up often; the other draws are uniform.
    switch (random() % 6)
    {
    case 0:
        return 0;
    case 1:
        return top;
    default:
        return int(random() % uint32_t(top + 1));
    }
}

PartitionedBlock RandomPartitionedBlock(std::mt19937& random, int mode, int partition)
{
    const PartitionedMode info = ModeInfo(mode);
    PartitionedBlock block;
    block.partition = partition;
    for (int s = 0; s < info.subsets; ++s)
    {
        // Drawn for every subset, but used only where the mode shares one p-bit between both
        // endpoints of a subset.
        const int sharedPbit = int(random() & 1);
        for (int e = 0; e < 2; ++e)
        {
            const int pbit = info.pbitPerSubset ? sharedPbit : int(random() & 1);
            for (int c = 0; c < 4; ++c)
            {
                int value = RandomValue(random, info.storedBits);
                // The p-bit becomes the low bit: a stored 6-bit 63 with p-bit 1 becomes 127 at
                // mode 1's 7-bit precision.
                if (info.pbitPerEndpoint || info.pbitPerSubset)
                    value = 2 * value + pbit;
                // Channel 3 of the RGB modes is carried but never written: fill it with noise.
                block.qep[8 * s + 4 * e + c] = c < info.channels ? value : int(random() % 256);
            }
        }
    }
    // Indices cover their full width, so anchor pixels may get values whose top bit forces the
    // packer to swap.
    for (int p = 0; p < 16; ++p)
        block.indices[p] = RandomValue(random, info.indexBits);
    return block;
}

// The pixels the published format gives for the block as described, before any anchor swap.
void ExpectedPartitionedPixels(int mode, const PartitionedBlock& block, uint8_t rgba[16][4])
{
    const PartitionedMode info = ModeInfo(mode);
    for (int p = 0; p < 16; ++p)
    {
        // The % 64 strips the 64 offset of three-subset partitions, and the subset count picks the
        // table.
        const int s = Bc7PartitionSubset(info.subsets, block.partition % 64, p);
        for (int c = 0; c < 4; ++c)
        {
            // Channels beyond the mode's own, such as alpha in the RGB modes, decode as 255
            // whatever noise the qep slot holds.
            if (c >= info.channels)
            {
                rgba[p][c] = 255;
                continue;
            }
            // Both endpoints are widened to 8 bits before interpolation, so the expected pixel is
            // built from the endpoints and index as given, before any swap.
            const int e0 = Widen(block.qep[8 * s + c], info.precision);
            const int e1 = Widen(block.qep[8 * s + 4 + c], info.precision);
            rgba[p][c] = uint8_t(Bc7Interpolate(e0, e1, block.indices[p], info.indexBits));
        }
    }
}

void ExpectPixels(const uint8_t actual[16][4], const uint8_t expected[16][4], const std::string& what)
{
    // ASSERT_EQ returns from this helper at the first mismatch, so each block reports at most one
    // failure.
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(int(actual[p][c]), int(expected[p][c])) << what << " pixel " << p << " channel " << c;
}

// Reads one lane's block back: its fields and its pixels. The mode must be the one packed.
void ReadBackLane(const LaneI out[5], int lane, int mode, Bc7Fields& fields, uint8_t rgba[16][4])
{
    // The ASSERTs here only end this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE so they
    // stop as well.
    uint8_t bytes[16];
    BlockBytesOfLane(out, lane, bytes);
    ASSERT_TRUE(ParseBc7Block(bytes, fields));
    ASSERT_EQ(fields.mode, mode);
    DecodeBc7Block(bytes, rgba);
}

// Packs four blocks with the given execution mask into a buffer that starts as canaries.
template <class V>
void PackPartitioned(int mode, const PartitionedBlock blocks[4], int maskBits, LaneI out[5])
{
    // Copies the four blocks into lane-major arrays, [field][lane], so that LanesI can load each
    // field as one vector.
    int32_t qep[24][4], qblock[2][4], partition[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < 24; ++i)
            qep[i][lane] = blocks[lane].qep[i];
        SetIndexBlockLane(qblock, lane, blocks[lane].indices);
        partition[lane] = blocks[lane].partition;
    }
    LaneI qepLanes[24], qblockLanes[2] = {LanesI(qblock[0]), LanesI(qblock[1])};
    for (int i = 0; i < 24; ++i)
        qepLanes[i] = LanesI(qep[i]);
    for (int w = 0; w < 5; ++w)
        out[w] = _mm_set1_epi32(kCanary);
    const LaneMask mask = MaskOfBits(maskBits);
    V::PackBc7Partitioned(out, qepLanes, qblockLanes, LanesI(partition), mode, mask);
    // Lanes that are on may have their endpoints rewritten by anchor swaps, but lanes that are off
    // must keep their input exactly.
    for (int lane = 0; lane < 4; ++lane)
    {
        if (maskBits >> lane & 1)
            continue;
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(LaneI32(qepLanes[i], lane), qep[i][lane]) << "endpoints of a lane that is off changed";
    }
}

// An empty fixture: each typed test runs once for every entry of KernelVersions, with TypeParam
// naming that version.
template <class V> class KernelPackBc7 : public KernelVersionTest<V>
{
};
TYPED_TEST_SUITE(KernelPackBc7, KernelVersions, KernelVersionName);

// Every partition of modes 0, 1, 2, 3 and 7 (three-subset partitions passed as 64 + p), random
// endpoints and indices with anchors in every state, and random execution masks.
TYPED_TEST(KernelPackBc7, PartitionedModesDecodeToTheirEndpointsAndIndices)
{
    std::mt19937 random(1);
    for (int mode : {0, 1, 2, 3, 7})
    {
        const PartitionedMode info = ModeInfo(mode);
        // Mode 0 has 16 three-subset partitions; modes 1, 2, 3 and 7 have 64.
        const int partitions = mode == 0 ? 16 : 64;
        const int tableBase = info.subsets == 3 ? 64 : 0;
        // Rounds 0 to 3 pack all four lanes, while rounds 4 and 5 draw a random nonzero mask from
        // 1 to 15.
        for (int round = 0; round < 6; ++round)
        {
            // Each pack takes four consecutive partitions, one per lane, so every round covers
            // every partition of the mode.
            for (int first = 0; first < partitions; first += 4)
            {
                PartitionedBlock blocks[4];
                for (int lane = 0; lane < 4; ++lane)
                    blocks[lane] =
                        RandomPartitionedBlock(random, mode, tableBase + (first + lane) % partitions);
                const int maskBits = round < 4 ? 15 : int(1 + random() % 15);
                LaneI out[5];
                PackPartitioned<TypeParam>(mode, blocks, maskBits, out);
                for (int lane = 0; lane < 4; ++lane)
                {
                    if (LaneIsOff(out, maskBits, lane, kCanary))
                        continue;
                    uint8_t actual[16][4], expected[16][4];
                    Bc7Fields fields;
                    ASSERT_NO_FATAL_FAILURE(ReadBackLane(out, lane, mode, fields, actual));
                    // The decoded partition has no 64 offset: mode 2 packed as 64 + 40 must read
                    // back 40, and mode 0's 64 + 9 gives (64 + 9) % 16 = 9.
                    ASSERT_EQ(fields.partition, blocks[lane].partition % partitions);
                    ExpectedPartitionedPixels(mode, blocks[lane], expected);
                    ExpectPixels(actual, expected,
                                 "mode " + std::to_string(mode) + " partition " +
                                     std::to_string(blocks[lane].partition));
                }
            }
        }
    }
}

// The mode field is the mode's number of zero bits then a one: mode 0 sets bit 0, mode 7 writes
// byte 0 = 0x80 (its partition starts at bit 8).
TYPED_TEST(KernelPackBc7, ModeFieldValues)
{
    std::mt19937 random(2);
    for (int mode : {0, 7})
    {
        PartitionedBlock blocks[4];
        for (int lane = 0; lane < 4; ++lane)
            blocks[lane] = RandomPartitionedBlock(random, mode, mode == 0 ? 64 + lane : lane);
        LaneI out[5];
        PackPartitioned<TypeParam>(mode, blocks, 15, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            uint8_t bytes[16];
            BlockBytesOfLane(out, lane, bytes);
            if (mode == 0)
                EXPECT_EQ(bytes[0] & 1, 1);
            else
                EXPECT_EQ(bytes[0], 0x80);
        }
    }
}

// Mode 1: a subset-1 anchor index of 4..7 swaps only that subset's endpoints and inverts only
// its pixels; subset 0 is written as given.
TYPED_TEST(KernelPackBc7, Mode1SwapsOnlyTheSubsetWhoseAnchorHasItsTopBitSet)
{
    std::mt19937 random(3);
    const int partition = 18; // subset-1 anchor at pixel 8
    ASSERT_EQ(Bc7AnchorPixel(2, partition, 1), 8);
    PartitionedBlock blocks[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        blocks[lane] = RandomPartitionedBlock(random, 1, partition);
        // Index 3 keeps pixel 0, subset 0's anchor, below the top bit of a 3-bit index, so subset
        // 0 is never swapped.
        blocks[lane].indices[0] = 3;
        // Values 4 to 7 set the top bit of subset 1's anchor in every lane, so every lane swaps
        // subset 1.
        blocks[lane].indices[8] = 4 + lane;
    }
    LaneI out[5];
    PackPartitioned<TypeParam>(1, blocks, 15, out);
    for (int lane = 0; lane < 4; ++lane)
    {
        uint8_t actual[16][4];
        Bc7Fields fields;
        ASSERT_NO_FATAL_FAILURE(ReadBackLane(out, lane, 1, fields, actual));
        for (int c = 0; c < 3; ++c)
        {
            // raw holds each stored endpoint with its p-bit. Subset 0 must match qep unchanged,
            // while subset 1's endpoints, from qep slots 8 and 12, come back exchanged.
            EXPECT_EQ(fields.raw[0][c], blocks[lane].qep[c]);
            EXPECT_EQ(fields.raw[1][c], blocks[lane].qep[4 + c]);
            EXPECT_EQ(fields.raw[2][c], blocks[lane].qep[12 + c]);
            EXPECT_EQ(fields.raw[3][c], blocks[lane].qep[8 + c]);
        }
        for (int p = 0; p < 16; ++p)
        {
            const bool subset1 = Bc7PartitionSubset(2, partition, p) == 1;
            // Swapping the endpoints inverts the 3-bit index, so subset-1 pixels read 7 - index
            // and decode to the same colours.
            EXPECT_EQ(fields.indices[p], subset1 ? 7 - blocks[lane].indices[p] : blocks[lane].indices[p])
                << p;
        }
    }
}

struct Mode45Block
{
    // Two colour endpoints of four slots each; slot 3 of each is noise the packer must ignore.
    int colour[8] = {};
    int colourIndices[16] = {};
    int scalar[2] = {};
    int scalarIndices[16] = {};
    // Here 3 means no channel swap and is written to the block as (3 + 1) % 4 = 0; values 0 to 2
    // exchange that channel with alpha and are written as 1 to 3.
    int rotation = 3;
    int selection = 0;
};

Mode45Block RandomMode45Block(std::mt19937& random, int mode)
{
    Mode45Block block;
    const int colourBits = mode == 4 ? 5 : 7, scalarBits = mode == 4 ? 6 : 8;
    // Only mode 4 has an index selection bit, so mode 5 always uses 0.
    block.selection = mode == 4 ? int(random() & 1) : 0;
    block.rotation = int(random() % 4);
    const int colourIndexBits = block.selection ? 3 : 2;
    // Mode 4 with selection 1 gives 3-bit colour and 2-bit scalar indices, and selection 0 gives
    // the reverse; mode 5 uses 2 bits for both.
    const int scalarIndexBits = mode == 5 || block.selection ? 2 : 3;
    // (i & 3) == 3 marks slot 3 of each endpoint, which is filled with noise.
    for (int i = 0; i < 8; ++i)
        block.colour[i] = (i & 3) == 3 ? int(random() % 256) : RandomValue(random, colourBits);
    for (int e = 0; e < 2; ++e)
        block.scalar[e] = RandomValue(random, scalarBits);
    for (int p = 0; p < 16; ++p)
    {
        block.colourIndices[p] = RandomValue(random, colourIndexBits);
        block.scalarIndices[p] = RandomValue(random, scalarIndexBits);
    }
    return block;
}

void ExpectedMode45Pixels(int mode, const Mode45Block& block, uint8_t rgba[16][4])
{
    const int colourPrecision = mode == 4 ? 5 : 7, scalarPrecision = mode == 4 ? 6 : 8;
    const int colourIndexBits = block.selection ? 3 : 2;
    const int scalarIndexBits = mode == 5 || block.selection ? 2 : 3;
    for (int p = 0; p < 16; ++p)
    {
        for (int c = 0; c < 3; ++c)
            rgba[p][c] = uint8_t(Bc7Interpolate(Widen(block.colour[c], colourPrecision),
                                                Widen(block.colour[4 + c], colourPrecision),
                                                block.colourIndices[p], colourIndexBits));
        rgba[p][3] = uint8_t(Bc7Interpolate(Widen(block.scalar[0], scalarPrecision),
                                            Widen(block.scalar[1], scalarPrecision), block.scalarIndices[p],
                                            scalarIndexBits));
        // Rotation applies after interpolation, so the scalar result lands in the rotated channel
        // and that channel's colour moves to alpha.
        if (block.rotation < 3)
            std::swap(rgba[p][block.rotation], rgba[p][3]);
    }
}

template <class V> void PackMode45(int mode, const Mode45Block blocks[4], int maskBits, LaneI out[5])
{
    typename V::Mode45Candidate candidate;
    int32_t colour[8][4], colourIndices[2][4], scalar[2][4], scalarIndices[2][4], rotation[4], selection[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < 8; ++i)
            colour[i][lane] = blocks[lane].colour[i];
        for (int e = 0; e < 2; ++e)
            scalar[e][lane] = blocks[lane].scalar[e];
        SetIndexBlockLane(colourIndices, lane, blocks[lane].colourIndices);
        SetIndexBlockLane(scalarIndices, lane, blocks[lane].scalarIndices);
        rotation[lane] = blocks[lane].rotation;
        selection[lane] = blocks[lane].selection;
    }
    for (int i = 0; i < 8; ++i)
        candidate.colourEndpoints[i] = LanesI(colour[i]);
    for (int w = 0; w < 2; ++w)
    {
        candidate.colourIndices[w] = LanesI(colourIndices[w]);
        candidate.scalarEndpoints[w] = LanesI(scalar[w]);
        candidate.scalarIndices[w] = LanesI(scalarIndices[w]);
    }
    candidate.rotation = LanesI(rotation);
    candidate.indexSelection = LanesI(selection);
    // A byte copy of the candidate taken before packing; the packer must leave its input as it
    // was.
    const typename V::Mode45Candidate before = candidate;
    for (int w = 0; w < 5; ++w)
        out[w] = _mm_set1_epi32(kCanary);
    V::PackBc7Mode45(out, &candidate, mode, MaskOfBits(maskBits));
    ASSERT_EQ(std::memcmp(&before, &candidate, sizeof candidate), 0) << "the candidate itself was changed";
}

// Modes 4 and 5 with every rotation and both index selections: the rotation field is written
// as (rotation + 1) mod 4 and each index set has its own anchor rule.
TYPED_TEST(KernelPackBc7, Modes4And5DecodeWithRotationAndIndexSelection)
{
    std::mt19937 random(4);
    for (int mode : {4, 5})
    {
        for (int round = 0; round < 200; ++round)
        {
            Mode45Block blocks[4];
            for (int lane = 0; lane < 4; ++lane)
                blocks[lane] = RandomMode45Block(random, mode);
            // Four rounds in five pack all lanes, and every fifth round draws a random nonzero
            // mask.
            const int maskBits = round % 5 ? 15 : int(1 + random() % 15);
            LaneI out[5];
            PackMode45<TypeParam>(mode, blocks, maskBits, out);
            for (int lane = 0; lane < 4; ++lane)
            {
                if (LaneIsOff(out, maskBits, lane, kCanary))
                    continue;
                uint8_t actual[16][4], expected[16][4];
                Bc7Fields fields;
                ASSERT_NO_FATAL_FAILURE(ReadBackLane(out, lane, mode, fields, actual));
                // The field stores rotation + 1 mod 4, so rotation 3 reads back as 0 and rotation
                // 0 as 1.
                ASSERT_EQ(fields.rotation, (blocks[lane].rotation + 1) % 4);
                ASSERT_EQ(fields.indexSelection, blocks[lane].selection);
                ExpectedMode45Pixels(mode, blocks[lane], expected);
                ExpectPixels(actual, expected, "mode " + std::to_string(mode));
            }
        }
    }
}

// Always packs with every lane on; the caller supplies out, and this helper does not fill it
// first.
template <class V> void PackMode6(const int qep[4][8], const int indices[4][16], LaneI out[5])
{
    int32_t qepLanes[8][4], qblock[2][4];
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < 8; ++i)
            qepLanes[i][lane] = qep[lane][i];
        SetIndexBlockLane(qblock, lane, indices[lane]);
    }
    LaneI qepArg[8], qblockArg[2] = {LanesI(qblock[0]), LanesI(qblock[1])};
    for (int i = 0; i < 8; ++i)
        qepArg[i] = LanesI(qepLanes[i]);
    V::PackBc7Mode6(out, qepArg, qblockArg, MaskOfBits(15));
}

// Mode 6: pixel 0 with index 8 or more exchanges the endpoints (p-bits included) and writes
// 15 - index everywhere; index 7 leaves the block as given. Random blocks decode exactly.
TYPED_TEST(KernelPackBc7, Mode6AnchorRuleAndRoundTrip)
{
    std::mt19937 random(6);
    for (int round = 0; round < 100; ++round)
    {
        int qep[4][8], indices[4][16];
        for (int lane = 0; lane < 4; ++lane)
        {
            for (int e = 0; e < 2; ++e)
            {
                // Mode 6 has one p-bit per endpoint, shared by its four channels.
                const int pbit = int(random() & 1);
                // Each component becomes an 8-bit value whose low bit is the p-bit, for example 2
                // * 100 + 1 = 201.
                for (int c = 0; c < 4; ++c)
                    qep[lane][4 * e + c] = 2 * RandomValue(random, 7) + pbit;
            }
            for (int p = 0; p < 16; ++p)
                indices[lane][p] = RandomValue(random, 4);
        }
        // The first round pins both sides of the rule: lane 0's pixel 0 at 7 stays as given, and
        // lane 1's at 8 swaps.
        if (round == 0)
        {
            indices[0][0] = 7;
            indices[1][0] = 8;
        }
        LaneI out[5];
        PackMode6<TypeParam>(qep, indices, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            uint8_t actual[16][4], expected[16][4];
            Bc7Fields fields;
            ASSERT_NO_FATAL_FAILURE(ReadBackLane(out, lane, 6, fields, actual));
            // Pixel 0 is mode 6's single anchor; an index of 8 or more means the top bit of its
            // 4-bit index is set.
            const bool swapped = indices[lane][0] >= 8;
            for (int c = 0; c < 4; ++c)
            {
                // A swap exchanges whole endpoints, p-bits included, so raw is compared against
                // the other half of qep.
                EXPECT_EQ(fields.raw[0][c], qep[lane][swapped ? 4 + c : c]);
                EXPECT_EQ(fields.raw[1][c], qep[lane][swapped ? c : 4 + c]);
            }
            for (int p = 0; p < 16; ++p)
                EXPECT_EQ(fields.indices[p], swapped ? 15 - indices[lane][p] : indices[lane][p]);
            // Mode 6 endpoints are already 8 bits with the p-bit, so they interpolate without
            // Widen, using the indices as given before any swap.
            for (int p = 0; p < 16; ++p)
                for (int c = 0; c < 4; ++c)
                    expected[p][c] =
                        uint8_t(Bc7Interpolate(qep[lane][c], qep[lane][4 + c], indices[lane][p], 4));
            ExpectPixels(actual, expected, "mode 6");
        }
    }
}

// The writer appends fields at a shared position, least significant bit first, across word
// boundaries.
TYPED_TEST(KernelPackBc7, PutBitsAppendsAcrossWords)
{
    // 30 + 32 + 7 = 69 bits: field 1 occupies bits 30 to 61 and straddles words 0 and 1, and field
    // 2 occupies bits 62 to 68 and straddles words 1 and 2.
    const int widths[3] = {30, 32, 7};
    // Each value fits its width, and -1 fills all 32 bits of the middle field.
    const int32_t values[3][4] = {{0x3FFFFFFF, 1, 0, 0x20000000}, {-1, 0x12345678, 0, 1}, {0x7F, 0, 0x55, 0}};
    LaneI buffer[5];
    for (int w = 0; w < 5; ++w)
        buffer[w] = _mm_setzero_si128();
    int32_t position = 0;
    for (int f = 0; f < 3; ++f)
        TypeParam::PutBits(buffer, position, widths[f], LanesI(values[f]), MaskOfBits(15));
    EXPECT_EQ(position, 69);
    for (int lane = 0; lane < 4; ++lane)
    {
        // The same fields laid out in a 128-bit integer, each value shifted by the sum of the
        // widths before it.
        unsigned __int128 expected = 0;
        int at = 0;
        for (int f = 0; f < 3; ++f)
        {
            expected |= (unsigned __int128)uint32_t(values[f][lane]) << at;
            at += widths[f];
        }
        // Words 0 to 3 are the low-to-high 32-bit pieces of that integer; word 4 is never reached
        // and must stay zero.
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(uint32_t(LaneI32(buffer[w], lane)), w < 4 ? uint32_t(expected >> (32 * w)) : 0u)
                << "lane " << lane << " word " << w;
    }
}

// The writer, the index writer and the anchor-bit removal touch only the lanes that are on.
TYPED_TEST(KernelPackBc7, WriterLeavesLanesThatAreOffAlone)
{
    LaneI buffer[5];
    for (int w = 0; w < 5; ++w)
        buffer[w] = _mm_set1_epi32(kCanary);
    // Mask 0x5 turns lanes 0 and 2 on and lanes 1 and 3 off.
    const LaneMask mask = MaskOfBits(0x5);
    // Starting at bit 60, the 32-bit field spans words 1 and 2, and the indices that follow from
    // bit 92 reach word 3.
    int32_t position = 60;
    TypeParam::PutBits(buffer, position, 32, _mm_set1_epi32(-1), mask);
    const LaneI qblock[2] = {_mm_set1_epi32(0x76543210), _mm_set1_epi32(int32_t(0xFEDCBA98u))};
    TypeParam::PutIndices(buffer, position, qblock, 4, _mm_set1_epi32(0xFFFE), mask);
    // Lanes that are off may hold any partition, even one far outside the tables.
    TypeParam::DropAnchorBits(buffer, 0, Lanes(64 + 23, INT32_MIN + 5, 64 + 23, 0x7FFFFF00), mask);
    for (int lane : {1, 3})
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(LaneI32(buffer[w], lane), kCanary) << "lane " << lane << " word " << w;
    // Shows that lane 0 was written in word 3, so the canary check on lanes 1 and 3 is not
    // vacuous.
    EXPECT_NE(LaneI32(buffer[3], 0), kCanary);
}

// A partitioned block in lanes that are on is packed as usual when the lanes that are off hold
// partitions outside the tables: those are never looked up.
TYPED_TEST(KernelPackBc7, LanesThatAreOffMayHoldAnyPartition)
{
    std::mt19937 random(7);
    // Odd lanes are off and get partitions far outside the tables; even lanes get 64 + 5 + lane in
    // mode 0 and 5 + lane in mode 1.
    const int garbage[4] = {0, INT32_MIN, 0, 0x40000000};
    for (int mode : {0, 1})
    {
        PartitionedBlock blocks[4];
        for (int lane = 0; lane < 4; ++lane)
            blocks[lane] =
                RandomPartitionedBlock(random, mode, lane % 2 ? garbage[lane] : 64 * (mode == 0) + 5 + lane);
        LaneI out[5];
        // The mask 0x5 matches, so only lanes 0 and 2 are packed and checked.
        PackPartitioned<TypeParam>(mode, blocks, 0x5, out);
        for (int lane = 0; lane < 4; ++lane)
        {
            if (LaneIsOff(out, 0x5, lane, kCanary))
                continue;
            uint8_t actual[16][4], expected[16][4];
            Bc7Fields fields;
            ASSERT_NO_FATAL_FAILURE(ReadBackLane(out, lane, mode, fields, actual));
            ExpectedPartitionedPixels(mode, blocks[lane], expected);
            ExpectPixels(actual, expected, "mode " + std::to_string(mode));
        }
    }
}

// The assertion line goes to standard output; the death tests look for it on standard error.
void RedirectStdoutToStderr()
{
    // Descriptor 1 becomes a copy of descriptor 2, so the assertion line printed to stdout appears
    // where EXPECT_DEATH matches its pattern.
    dup2(2, 1);
}

TYPED_TEST(KernelPackBc7, PutBitsRejectsAValueWiderThanItsField)
{
    LaneI buffer[5] = {};
    // The first call uses mask 0xB, which leaves lane 2 off, so its 99, too wide for 4 bits, must
    // not trigger the assertion.
    int32_t position = 0;
    // A lane that is off may hold anything.
    TypeParam::PutBits(buffer, position, 4, Lanes(15, 3, 99, 0), MaskOfBits(0xB));
    // With every lane on, lane 1's 16 equals 1 << 4 and fails v < pow2(bits).
    EXPECT_DEATH(
        {
            RedirectStdoutToStderr();
            TypeParam::PutBits(buffer, position, 4, Lanes(15, 16, 0, 0), MaskOfBits(15));
        },
        "Assertion failed: v<pow2\\(bits\\)");
}

TYPED_TEST(KernelPackBc7, PartitionedPackerRejectsTheUnpartitionedModes)
{
    // Modes 4, 5 and 6 and the invalid -1 must all reach the assertion that rejects modes without
    // partitions.
    for (int mode : {4, 5, 6, -1})
    {
        LaneI qep[24] = {};
        const LaneI qblock[2] = {};
        LaneI block[5] = {};
        EXPECT_DEATH(
            {
                RedirectStdoutToStderr();
                TypeParam::PackBc7Partitioned(block, qep, qblock, _mm_setzero_si128(), mode, MaskOfBits(15));
            },
            "Assertion failed: false")
            << "mode " << mode;
    }
}

TYPED_TEST(KernelPackBc7, FixAnchorIndexRejectsIndicesBeyondTheirWidth)
{
    LaneI qep[2] = {};
    // Lane 0's first index nibble is 12, which must fail the assertion's comparison against
    // levels/2.
    LaneI qblock[2] = {Lanes(12, 0, 0, 0), _mm_setzero_si128()};
    EXPECT_DEATH(
        {
            RedirectStdoutToStderr();
            TypeParam::FixAnchorIndex(qep, 1, qblock, 2, MaskOfBits(15));
        },
        "Assertion failed: \\(qblock\\[0\\]&15\\) < levels/2");
}

// Both compiled versions write identical blocks for identical input.
TEST(KernelPackVersions, Sse2AndSse41WriteIdenticalBlocks)
{
    // KernelVersion<1> is the SSE4.1 build; a processor below its level cannot run the comparison,
    // so the test is skipped.
    if (!KernelVersionTest<KernelVersion<1>>::Runnable(KernelVersion<1>::kLevel))
        GTEST_SKIP() << "this processor cannot run the SSE4.1 kernels";
    std::mt19937 random(9);
    for (int mode : {0, 1, 2, 3, 7})
    {
        const int tableBase = ModeInfo(mode).subsets == 3 ? 64 : 0;
        for (int round = 0; round < 32; ++round)
        {
            PartitionedBlock blocks[4];
            // Mode 0 draws from 16 partitions and the others from 64, offset by 64 for the
            // three-subset modes.
            for (int lane = 0; lane < 4; ++lane)
                blocks[lane] =
                    RandomPartitionedBlock(random, mode, tableBase + int(random() % (mode ? 64 : 16)));
            // Random nonzero masks mean the canaries left in lanes that are off are compared too.
            const int maskBits = int(1 + random() % 15);
            LaneI sse2[5], sse41[5];
            PackPartitioned<KernelVersion<0>>(mode, blocks, maskBits, sse2);
            PackPartitioned<KernelVersion<1>>(mode, blocks, maskBits, sse41);
            // memcmp covers all five words of every lane, so the versions must agree bit for bit,
            // untouched canaries included.
            ASSERT_EQ(std::memcmp(sse2, sse41, sizeof sse2), 0) << "mode " << mode;
        }
    }
    for (int round = 0; round < 32; ++round)
    {
        int qep[4][8], indices[4][16];
        for (int lane = 0; lane < 4; ++lane)
        {
            // Any 8-bit value, with its low bit serving as the p-bit.
            for (int& value : qep[lane])
                value = RandomValue(random, 8);
            for (int& index : indices[lane])
                index = RandomValue(random, 4);
        }
        // Zero-initialised so both buffers start identical before PackMode6 writes them.
        LaneI sse2[5] = {}, sse41[5] = {};
        PackMode6<KernelVersion<0>>(qep, indices, sse2);
        PackMode6<KernelVersion<1>>(qep, indices, sse41);
        ASSERT_EQ(std::memcmp(sse2, sse41, sizeof sse2), 0) << "mode 6";
    }
    for (int mode : {4, 5})
    {
        for (int round = 0; round < 32; ++round)
        {
            Mode45Block blocks[4];
            for (int lane = 0; lane < 4; ++lane)
                blocks[lane] = RandomMode45Block(random, mode);
            LaneI sse2[5], sse41[5];
            // Mode 4 and 5 candidates packed with every lane on, using random rotations and
            // selections.
            PackMode45<KernelVersion<0>>(mode, blocks, 15, sse2);
            PackMode45<KernelVersion<1>>(mode, blocks, 15, sse41);
            ASSERT_EQ(std::memcmp(sse2, sse41, sizeof sse2), 0) << "mode " << mode;
        }
    }
}

} // namespace
