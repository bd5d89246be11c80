// The BC7 tables of both compiled versions: against the test decoder's own
// transcription of the published partitions and anchors, their invariants,
// and spot values.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kerneltest;

namespace
{

TEST(Bc7Tables, PartitionsAndAnchorsMatchThePublishedTables)
{
    for (const KernelVersionFns& v : RunnableVersions())
        for (int partition = 0; partition < 128; ++partition)
        {
            // Partitions 0 to 63 are the two-subset table and 64 to 127 the three-subset table, so
            // partition & 63 is the index within whichever published table applies.
            const int subsets = partition < 64 ? 2 : 3;
            // Two bits per pixel: pixel p's subset is at bits 2p and 2p+1.
            const uint32_t map = v.partitionMap[partition];
            // Subset 0 pixels set bit p in the low half and subset 1 pixels set bit p+16 in the
            // high half; subset 2 pixels set no bit. For example, partition 0's map 0x50505050
            // gives the masks 0xCCCC3333.
            const uint32_t masks = v.subsetMasks[partition];
            uint32_t expectedMasks = 0;
            for (int p = 0; p < 16; ++p)
            {
                const int subset = testsupport::Bc7PartitionSubset(subsets, partition & 63, p);
                // ASSERT rather than EXPECT, so the first wrong pixel ends the test instead of
                // flooding it with up to 16 failures per partition.
                ASSERT_EQ((map >> (2 * p)) & 3, static_cast<uint32_t>(subset)) << v.name << " " << partition;
                if (subset < 2)
                    expectedMasks |= 1u << (p + 16 * subset);
            }
            EXPECT_EQ(masks, expectedMasks) << v.name << " " << partition;

            const uint32_t anchors = v.anchors[partition];
            // Only the low byte is used: subset 1's anchor pixel sits in bits 4 to 7 and subset
            // 2's in bits 0 to 3. For example, 0xF0 means anchor 15 with no second anchor.
            EXPECT_EQ(anchors & ~0xFFu, 0u);
            EXPECT_EQ((anchors >> 4) & 15,
                      static_cast<uint32_t>(testsupport::Bc7AnchorPixel(subsets, partition & 63, 1)));
            const uint32_t anchor2 =
                subsets == 3 ? static_cast<uint32_t>(testsupport::Bc7AnchorPixel(3, partition & 63, 2)) : 0u;
            // Two-subset partitions must leave the subset 2 nibble at zero.
            EXPECT_EQ(anchors & 15, anchor2);
        }
}

TEST(Bc7Tables, Invariants)
{
    for (const KernelVersionFns& v : RunnableVersions())
        for (int partition = 0; partition < 128; ++partition)
        {
            const int subsets = partition < 64 ? 2 : 3;
            const uint32_t map = v.partitionMap[partition];
            int population[3] = {};
            for (int p = 0; p < 16; ++p)
                ++population[(map >> (2 * p)) & 3];
            // Pixel 0 is the fixed anchor of subset 0, which is why the anchors word has no field
            // for it.
            EXPECT_EQ(map & 3, 0u) << "pixel 0 lies in subset 0";
            for (int s = 0; s < subsets; ++s)
                EXPECT_GT(population[s], 0) << v.name << " partition " << partition << " subset " << s;
            // A third subset appears exactly when the partition is a three-subset one.
            EXPECT_EQ(population[2] == 0, subsets == 2);
            // A pixel holding 3 has both bits set, so its high bit coincides with its low bit
            // shifted up.
            EXPECT_EQ(map & 0xAAAAAAAAu & ((map & 0x55555555u) << 1), 0u) << "no pixel in subset 3";

            const int anchor1 = static_cast<int>((v.anchors[partition] >> 4) & 15);
            EXPECT_EQ((map >> (2 * anchor1)) & 3, 1u) << "anchor of subset 1 lies in it";
            if (subsets == 3)
            {
                const int anchor2 = static_cast<int>(v.anchors[partition] & 15);
                EXPECT_EQ((map >> (2 * anchor2)) & 3, 2u) << "anchor of subset 2 lies in it";
            }
        }
}

TEST(Bc7Tables, SpotValuesWeightsAndSubsetCounts)
{
    EXPECT_EQ(sse2::g_Bc7PartitionMap[0], 0x50505050u);
    EXPECT_EQ(sse2::g_Bc7SubsetMasks[0], 0xCCCC3333u);
    // Partition 0 anchors subset 1 at pixel 15. Entry 64 (0x3F) anchors subset 1 at pixel 3 and
    // subset 2 at pixel 15.
    EXPECT_EQ(sse2::g_Bc7Anchors[0], 0xF0u);
    EXPECT_EQ(sse2::g_Bc7Anchors[64], 0x3Fu);
    EXPECT_EQ(sse2::g_Bc7PartitionMap[64 + 63], 0x2A4A5254u);
    EXPECT_EQ(sse2::g_Bc7SubsetMasks[64 + 63], 0x08CE8421u);

    const struct
    {
        const int32_t* weights;
        int levels;
    } tables[] = {
        {sse2::g_Bc7IndexWeights2, 4}, {sse2::g_Bc7IndexWeights3, 8}, {sse2::g_Bc7IndexWeights4, 16}};
    for (const auto& table : tables)
    {
        EXPECT_EQ(table.weights[0], 0);
        // Weights run from 0 to 64, so the endpoints are the interpolation's extremes.
        EXPECT_EQ(table.weights[table.levels - 1], 64);
        for (int i = 0; i < table.levels; ++i)
        {
            // The published formulas of the same weights.
            const int expected = table.levels == 4   ? 21 * i + (i >> 1)
                                 : table.levels == 8 ? 9 * i + (i >> 2)
                                                     : 4 * i + (i >> 2) + ((i >> 1) & 1);
            EXPECT_EQ(table.weights[i], expected) << table.levels << " levels, index " << i;
            // The tables are mirror-symmetric, so swapping the endpoints and reversing the indices
            // gives the same colours.
            EXPECT_EQ(table.weights[i] + table.weights[table.levels - 1 - i], 64);
        }
    }
    const int32_t subsetCounts[8] = {3, 2, 3, 2, 1, 1, 1, 2};
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(sse2::g_Bc7Modes[mode].subsets, subsetCounts[mode]) << mode;
}

// The mode layouts fill a block exactly: mode bits, partition, rotation and index selection
// (modes 4 and 5), endpoints, p-bits and both index sets (each anchor index one bit short) make
// 128 bits in every mode.
TEST(Bc7Tables, EveryModeLayoutFillsOneBlock)
{
    for (int mode = 0; mode < 8; ++mode)
    {
        const sse2::Bc7ModeLayout& m = sse2::g_Bc7Modes[mode];
        const int endpointValues = 2 * m.subsets;
        // Mode m is marked by m+1 bits.
        int bits = mode + 1 + m.partitionBits;
        // Mode 4 adds 2 rotation bits and 1 index selection bit; mode 5 adds only the 2 rotation
        // bits.
        bits += mode == 4 ? 3 : mode == 5 ? 2 : 0;
        bits += endpointValues * m.channels * m.endpointBits + 2 * m.scalarEndpointBits;
        bits += m.pbits == sse2::kBc7PbitPerEndpoint ? endpointValues
                : m.pbits == sse2::kBc7PbitPerSubset ? m.subsets
                                                     : 0;
        // Each subset's anchor index drops its top bit, saving one bit per subset.
        bits += 16 * m.indexBits - m.subsets;
        // The second index set has a single anchor, so only one bit is saved there.
        bits += m.secondIndexBits != 0 ? 16 * m.secondIndexBits - 1 : 0;
        EXPECT_EQ(bits, 128) << "mode " << mode;
    }
}

TEST(Bc7Tables, EachVersionHoldsItsOwnIdenticalCopy)
{
    // The arrays must be two separate copies at different addresses, not one shared table.
    EXPECT_NE(sse2::g_Bc7PartitionMap, sse41::g_Bc7PartitionMap);
    // 512 bytes is 128 uint32_t entries. The weight tables compare 16, 8 and 4 int32_t entries as
    // 64, 32 and 16 bytes.
    EXPECT_EQ(memcmp(sse2::g_Bc7PartitionMap, sse41::g_Bc7PartitionMap, 512), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7SubsetMasks, sse41::g_Bc7SubsetMasks, 512), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7Anchors, sse41::g_Bc7Anchors, 512), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7IndexWeights4, sse41::g_Bc7IndexWeights4, 64), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7IndexWeights3, sse41::g_Bc7IndexWeights3, 32), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7IndexWeights2, sse41::g_Bc7IndexWeights2, 16), 0);
    EXPECT_EQ(memcmp(sse2::g_Bc7Modes, sse41::g_Bc7Modes, sizeof sse2::g_Bc7Modes), 0);
}

} // namespace
