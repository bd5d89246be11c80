// Endpoint estimation and partition ranking: both compiled versions against
// the one-block oracle bit for bit on random blocks, lanes that are off left
// alone, and the behaviour on flat, linear and narrow subsets.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kerneltest;

namespace
{

// Number of random rounds each compiled version gets in the bit-for-bit test; the ranking test
// runs half as many.
constexpr int kRounds = 60;

// Picks a random subset of the 16 pixels of a 4x4 block, one bit per pixel, by keeping the low 16
// bits of the generator's output.
uint32_t RandomSubsetMask(std::mt19937& rng)
{
    const uint32_t mask = rng() & 0xFFFF;
    // An empty subset is replaced by pixel 0 alone, so every mask holds at least one pixel.
    return mask == 0 ? 1u : mask;
}

// Each lane gets its own random block and subset mask, so a mix-up between lanes would also show
// as a mismatch. Axis, mean and both endpoints are compared as raw bit patterns against the
// one-block oracle run on that lane's block.
TEST(Bc7Estimate, AxisAndEndpointsMatchTheOracleBitForBit)
{
    std::mt19937 rng(11);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < kRounds; ++round)
        {
            LaneBlocks lanes;
            FillRandom(lanes, rng);
            uint32_t masks[4];
            for (uint32_t& mask : masks)
                mask = RandomSubsetMask(rng);
            // Even rounds use three channels and odd rounds four, so both the colour-only and the
            // alpha-including paths are checked.
            const int channels = 3 + round % 2;

            LaneF axis[4] = {};
            LaneF mean[4] = {};
            v.computeSubsetAxis(axis, mean, lanes.pixels, LanesU(masks), channels, FirstLanes(4));
            LaneF endpoints[8] = {};
            // The endpoint array holds the first endpoint in slots 0 to 3 and the second in slots
            // 4 to 7, which the assertions below index as c and 4 + c.
            v.fitAxisEndpoints(endpoints, lanes.pixels, LanesU(masks), channels, FirstLanes(4));

            for (int lane = 0; lane < 4; ++lane)
            {
                float oracleAxis[4] = {};
                float oracleMean[4] = {};
                bc7oracle::SubsetAxis(oracleAxis, oracleMean, lanes.blocks[lane], masks[lane], channels);
                float oracleEndpoints[8] = {};
                bc7oracle::FitAxisEndpoints(oracleEndpoints, lanes.blocks[lane], masks[lane], channels);
                for (int c = 0; c < channels; ++c)
                {
                    // Comparing bit patterns is stricter than float equality: it also tells +0
                    // from -0, so any change in operation order shows up.
                    ASSERT_EQ(FloatBits(LaneF32(axis[c], lane)), FloatBits(oracleAxis[c]))
                        << v.name << " axis " << c;
                    ASSERT_EQ(FloatBits(LaneF32(mean[c], lane)), FloatBits(oracleMean[c]))
                        << v.name << " mean " << c;
                    ASSERT_EQ(FloatBits(LaneF32(endpoints[c], lane)), FloatBits(oracleEndpoints[c]))
                        << v.name;
                    ASSERT_EQ(FloatBits(LaneF32(endpoints[4 + c], lane)), FloatBits(oracleEndpoints[4 + c]))
                        << v.name;
                }
            }
        }
}

// Checks the subset error estimate for one two-subset split per lane, then the ranking of all
// candidate partitions, against the oracle.
TEST(Bc7Estimate, PartitionErrorsAndRankingMatchTheOracle)
{
    std::mt19937 rng(12);
    // The keep counts cycle with the round: all, a few, one and none. They are clipped to the
    // partition count, so in round 0 (32 partitions) a keep of 64 becomes 32.
    const int keeps[] = {64, 10, 1, 0};
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < kRounds / 2; ++round)
        {
            LaneBlocks lanes;
            FillRandom(lanes, rng);
            const int channels = 3 + round % 2;
            // Rounds divisible by three rank 32 partitions and the others rank 64.
            const int partitions = round % 3 == 0 ? 32 : 64;
            const int keep = keeps[round % 4] > partitions ? partitions : keeps[round % 4];

            PixelMoments block = {};
            // Moments of the whole block, using all 16 pixels in every lane, which the error
            // estimate for each split then reuses.
            v.computePixelMoments(&block, lanes.pixels, SameI(0xFFFF), channels, FirstLanes(4));
            uint32_t masks[4];
            for (uint32_t& mask : masks)
                mask = RandomSubsetMask(rng) | 1u;
            // Unlike the other calls this one takes no lane mask, so all four lanes are compared.
            const LaneF error = v.estimatePartitionError(lanes.pixels, LanesU(masks), &block, channels);

            LaneI keys[64] = {};
            v.rankPartitions(lanes.pixels, channels, partitions, keep, keys, FirstLanes(4));

            for (int lane = 0; lane < 4; ++lane)
            {
                const bc7oracle::Block& b = lanes.blocks[lane];
                const bc7oracle::Moments moments = bc7oracle::ComputeMoments(b, 0xFFFF, channels);
                if (masks[lane] != 0xFFFF) // a full subset 0 leaves subset 1 empty
                {
                    ASSERT_EQ(FloatBits(LaneF32(error, lane)),
                              FloatBits(bc7oracle::PartitionError(b, masks[lane], moments, channels)))
                        << v.name;
                }
                int32_t oracleKeys[64];
                bc7oracle::Rank(oracleKeys, b, channels, partitions, keep);
                // Only the first keep positions must match the oracle exactly; with a keep of 0
                // this loop checks nothing.
                for (int i = 0; i < keep; ++i)
                    ASSERT_EQ(LaneI32(keys[i], lane), oracleKeys[i]) << v.name << " key " << i;
                // Beyond the kept ones the order is free, but every key is still there.
                int64_t sum = 0;
                int64_t oracleSum = 0;
                for (int i = 0; i < partitions; ++i)
                {
                    // Only the low six bits of each key, enough for indices 0 to 63, go into the
                    // sum, and the sum is compared with the oracle's over all ranked partitions.
                    sum += LaneI32(keys[i], lane) & 63;
                    oracleSum += oracleKeys[i] & 63;
                }
                ASSERT_EQ(sum, oracleSum);
            }
        }
}

// Lanes 1 and 3 are switched off. Every output is pre-filled with a sentinel (-7 for floats, -5
// for keys), which those lanes must still hold after all three kernels have run.
TEST(Bc7Estimate, LanesThatAreOffKeepTheirOutputs)
{
    std::mt19937 rng(13);
    for (const KernelVersionFns& v : RunnableVersions())
    {
        LaneBlocks lanes;
        FillRandom(lanes, rng);
        const LaneMask mask = LanePattern(true, false, true, false);
        const LaneF sentinel = _mm_set1_ps(-7.0f);
        LaneF axis[4] = {sentinel, sentinel, sentinel, sentinel};
        LaneF mean[4] = {sentinel, sentinel, sentinel, sentinel};
        // Mask 0x0F0F takes pixels 0 to 3 and 8 to 11 in every lane.
        v.computeSubsetAxis(axis, mean, lanes.pixels, SameI(0x0F0F), 4, mask);
        LaneF endpoints[8];
        for (LaneF& e : endpoints)
            e = sentinel;
        v.fitAxisEndpoints(endpoints, lanes.pixels, SameI(0x0F0F), 4, mask);
        LaneI keys[64];
        for (LaneI& k : keys)
            k = SameI(-5);
        v.rankPartitions(lanes.pixels, 4, 64, 64, keys, mask);
        for (int lane : {1, 3})
        {
            for (int c = 0; c < 4; ++c)
            {
                EXPECT_EQ(LaneF32(axis[c], lane), -7.0f);
                EXPECT_EQ(LaneF32(mean[c], lane), -7.0f);
            }
            for (const LaneF& e : endpoints)
                EXPECT_EQ(LaneF32(e, lane), -7.0f);
            for (const LaneI& k : keys)
                EXPECT_EQ(LaneI32(k, lane), -5);
        }
        // Confirms that the lanes that are on were written, so a kernel that writes nothing cannot
        // pass this test.
        EXPECT_NE(LaneF32(axis[0], 0), -7.0f);
        EXPECT_NE(LaneI32(keys[0], 2), -5);
    }
}

// Fills lane `lane` of every channel with the same value for all pixels.
void FillFlat(LaneBlocks& lanes, const float rgba[4])
{
    // Every pixel of all four blocks gets the same colour.
    for (auto& block : lanes.blocks)
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 16; ++p)
                block.pixels[c][p] = rgba[c];
    // Pack rebuilds the lane layout from the per-block pixels. Every test here calls it after
    // editing blocks and before a kernel reads lanes.pixels.
    lanes.Pack();
}

// The axis of a flat subset comes from rounding noise alone (the estimated
// reciprocal leaves a residue in the centred sums that outweighs the
// epsilon), so only its length is fixed: the endpoints lie half a unit either
// side of the mean along some unit axis.
TEST(Bc7Estimate, FlatSubsetGetsEndpointsHalfAUnitEitherSideOfTheMean)
{
    const float colour[4] = {100.0f, 50.0f, 200.0f, 255.0f};
    for (const KernelVersionFns& v : RunnableVersions())
        for (int channels : {3, 4})
        {
            LaneBlocks lanes;
            FillFlat(lanes, colour);
            LaneF axis[4] = {};
            LaneF mean[4] = {};
            v.computeSubsetAxis(axis, mean, lanes.pixels, SameI(0xFFFF), channels, FirstLanes(4));
            LaneF endpoints[8] = {};
            v.fitAxisEndpoints(endpoints, lanes.pixels, SameI(0xFFFF), channels, FirstLanes(4));
            float axisLength2 = 0;
            float spanLength2 = 0;
            for (int c = 0; c < channels; ++c)
            {
                // The mean of a flat block is its colour up to a small tolerance.
                EXPECT_NEAR(LaneF32(mean[c], 0), colour[c], 0.01f);
                axisLength2 += LaneF32(axis[c], 0) * LaneF32(axis[c], 0);
                const float e0 = LaneF32(endpoints[c], 0);
                const float e1 = LaneF32(endpoints[4 + c], 0);
                // The endpoints are centred on the mean, and their difference is the axis itself,
                // so the span has unit length.
                EXPECT_NEAR((e0 + e1) / 2, LaneF32(mean[c], 0), 1e-3f) << v.name;
                EXPECT_NEAR(e1 - e0, LaneF32(axis[c], 0), 1e-3f) << v.name;
                spanLength2 += (e1 - e0) * (e1 - e0);
            }
            EXPECT_NEAR(axisLength2, 1.0f, 1e-3f) << v.name << " " << channels;
            EXPECT_NEAR(spanLength2, 1.0f, 1e-3f) << v.name << " " << channels;
        }
}

// Each case gives the first eight pixels red 100 and the last eight red 100 plus the spread, with
// green, blue and alpha constant. Red is then the only direction the data varies in.
TEST(Bc7Estimate, NarrowSpansWidenAndWideOnesStay)
{
    struct SpanCase
    {
        float spread;   // red of the second half of the pixels above the first
        float expected; // span of the endpoints along red
    };
    // The expected spans show a span below 1 growing by 1 and a wider one kept as is: 1.5 stays
    // 1.5, 0.5 becomes 1.5 and 0 becomes 1.
    const SpanCase cases[] = {{1.5f, 1.5f}, {0.5f, 1.5f}, {0.0f, 1.0f}};
    for (const KernelVersionFns& v : RunnableVersions())
        for (const SpanCase& c : cases)
        {
            LaneBlocks lanes;
            for (auto& block : lanes.blocks)
                for (int p = 0; p < 16; ++p)
                {
                    block.pixels[0][p] = 100.0f + (p < 8 ? 0.0f : c.spread);
                    block.pixels[1][p] = 60.0f;
                    block.pixels[2][p] = 20.0f;
                    block.pixels[3][p] = 255.0f;
                }
            lanes.Pack();
            LaneF endpoints[8] = {};
            // Only three channels are fitted, so the constant alpha plays no part.
            v.fitAxisEndpoints(endpoints, lanes.pixels, SameI(0xFFFF), 3, FirstLanes(4));
            if (c.spread > 0)
            {
                // The axis is red: the ends lie on the extreme projections (widened when narrow).
                EXPECT_NEAR(LaneF32(endpoints[4], 0) - LaneF32(endpoints[0], 0), c.expected, 1e-3f)
                    << c.spread;
                // The widening keeps the centre. For spread 0.5 the first end is 100 + 0.25 - 0.75
                // = 99.5, leaving the centre at 100.25. For spread 1.5 the first end stays at 100.
                EXPECT_NEAR(LaneF32(endpoints[0], 0), 100.0f + c.spread / 2 - c.expected / 2, 1e-3f);
            }
            else
            {
                // A flat subset: the widened span of 1 lies along the diagonal axis.
                float length2 = 0;
                for (int ch = 0; ch < 3; ++ch)
                {
                    const float d = LaneF32(endpoints[4 + ch], 0) - LaneF32(endpoints[ch], 0);
                    length2 += d * d;
                }
                // With no spread there is no direction along red, so only the length of the span
                // is checked.
                EXPECT_NEAR(std::sqrt(length2), 1.0f, 1e-3f);
            }
        }
}

// The widening applies below 1 only. Whether a block's projections span
// exactly 1 depends on the estimated axis, so the test looks for such blocks:
// it recomputes the projections from the axis and mean the kernel reports
// (the same operations in the same order) and, where their span is exactly
// 1, expects endpoints 1 apart along the axis, not 2.
TEST(Bc7Estimate, ProjectionSpanOfExactlyOneIsNotWidened)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        int exactOnes = 0;
        // Starts 128 representable floats below 1. Each block then steps up by one float, so the
        // 256 blocks of the 64 rounds sweep through 1.0.
        float spread = 1.0f;
        for (int step = 0; step < 128; ++step)
            spread = std::nextafter(spread, 0.0f);
        // The scan stops once four blocks with an exact span of 1 have been seen.
        for (int round = 0; round < 64 && exactOnes < 4; ++round)
        {
            LaneBlocks lanes;
            for (auto& block : lanes.blocks)
            {
                for (int p = 0; p < 16; ++p)
                {
                    block.pixels[0][p] = p < 8 ? 0.0f : spread;
                    block.pixels[1][p] = 60.0f;
                    block.pixels[2][p] = 20.0f;
                    block.pixels[3][p] = 255.0f;
                }
                spread = std::nextafter(spread, 2.0f);
            }
            lanes.Pack();
            LaneF axis[4] = {};
            LaneF mean[4] = {};
            v.computeSubsetAxis(axis, mean, lanes.pixels, SameI(0xFFFF), 3, FirstLanes(4));
            LaneF endpoints[8] = {};
            v.fitAxisEndpoints(endpoints, lanes.pixels, SameI(0xFFFF), 3, FirstLanes(4));
            for (int lane = 0; lane < 4; ++lane)
            {
                float low = INFINITY;
                float high = -INFINITY;
                for (int p = 0; p < 16; ++p)
                {
                    // Projection of each pixel onto the reported axis about the reported mean,
                    // computed with the same operations in the same order as the kernel.
                    float t =
                        (lanes.blocks[lane].pixels[0][p] - LaneF32(mean[0], lane)) * LaneF32(axis[0], lane);
                    for (int c = 1; c < 3; ++c)
                        t += (lanes.blocks[lane].pixels[c][p] - LaneF32(mean[c], lane)) *
                             LaneF32(axis[c], lane);
                    low = std::fmin(low, t);
                    high = std::fmax(high, t);
                }
                // Only blocks whose projections span exactly 1 are of interest here; all others
                // are skipped.
                if (high - low != 1.0f)
                    continue;
                ++exactOnes;
                const float alongRed = LaneF32(endpoints[4], lane) - LaneF32(endpoints[0], lane);
                // The red span must equal the axis's red component times the extreme projections,
                // with no widening. Without that rule it would come out near 2.
                EXPECT_EQ(alongRed, LaneF32(axis[0], lane) * high - LaneF32(axis[0], lane) * low) << v.name;
                EXPECT_NEAR(alongRed, 1.0f, 1e-3f) << v.name;
            }
        }
        // Guards against the sweep finding no block with an exact span, which would make the
        // checks above vacuous.
        EXPECT_GT(exactOnes, 0) << v.name << ": no block with a span of exactly 1 was found";
    }
}

TEST(Bc7Estimate, LinearSubsetsGiveKeysEqualToTheirPartition)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        LaneBlocks lanes;
        // Lane 0: partition 0's subsets (columns 0-1 and 2-3) each on a line.
        // Lane 1: flat block; every estimate is tiny and the table order stays.
        for (int p = 0; p < 16; ++p)
        {
            // t is the row (0 to 3), and columns 0 and 1 form the left half.
            const float t = static_cast<float>(p / 4);
            const bool left = p % 4 < 2;
            // Within each half every channel changes linearly with the row, so each half's pixels
            // lie on a line. Lanes 2 and 3 repeat lanes 0 and 1.
            const float rgba0[4] = {left ? 10 + 20 * t : 200 - 30 * t, left ? 20 + 10 * t : 100 + 5 * t,
                                    left ? 30.0f : 50 + 40 * t, 255.0f};
            for (int c = 0; c < 4; ++c)
            {
                lanes.blocks[0].pixels[c][p] = rgba0[c];
                lanes.blocks[1].pixels[c][p] = 128.0f;
                lanes.blocks[2].pixels[c][p] = rgba0[c];
                lanes.blocks[3].pixels[c][p] = 128.0f;
            }
        }
        lanes.Pack();
        LaneI keys[64] = {};
        // All 64 partitions are ranked and all 64 are kept, so the whole order is fixed.
        v.rankPartitions(lanes.pixels, 3, 64, 64, keys, FirstLanes(4));
        // Partition 0 splits the block into exactly these two lines, so its key must come out
        // first and equal to 0.
        EXPECT_EQ(LaneI32(keys[0], 0), 0) << v.name;
        // On the flat block every estimate is the same, so the keys keep their table order:
        // position i holds key i.
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(LaneI32(keys[i], 1), i) << v.name;
    }
}

TEST(Bc7Estimate, AlphaIsIgnoredWithThreeChannels)
{
    std::mt19937 rng(14);
    for (const KernelVersionFns& v : RunnableVersions())
    {
        LaneBlocks lanes;
        FillRandom(lanes, rng);
        // A copy of the random blocks with alpha forced to 255; with three channels both must give
        // identical results.
        LaneBlocks opaque = lanes;
        for (auto& block : opaque.blocks)
            for (int p = 0; p < 16; ++p)
                block.pixels[3][p] = 255.0f;
        opaque.Pack();

        LaneF endpointsA[8] = {};
        LaneF endpointsB[8] = {};
        // Mask 0x3333 takes columns 0 and 1 of every row.
        v.fitAxisEndpoints(endpointsA, lanes.pixels, SameI(0x3333), 3, FirstLanes(4));
        v.fitAxisEndpoints(endpointsB, opaque.pixels, SameI(0x3333), 3, FirstLanes(4));
        LaneI keysA[64] = {};
        LaneI keysB[64] = {};
        v.rankPartitions(lanes.pixels, 3, 64, 64, keysA, FirstLanes(4));
        v.rankPartitions(opaque.pixels, 3, 64, 64, keysB, FirstLanes(4));
        for (int lane = 0; lane < 4; ++lane)
        {
            for (int c = 0; c < 3; ++c)
            {
                EXPECT_EQ(FloatBits(LaneF32(endpointsA[c], lane)), FloatBits(LaneF32(endpointsB[c], lane)));
                EXPECT_EQ(FloatBits(LaneF32(endpointsA[4 + c], lane)),
                          FloatBits(LaneF32(endpointsB[4 + c], lane)));
            }
            // The alpha slot of the first endpoint keeps the 0 it was initialised with.
            EXPECT_EQ(LaneF32(endpointsA[3], lane), 0.0f) << "channel 3 is left as it was";
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(LaneI32(keysA[i], lane), LaneI32(keysB[i], lane));
        }
    }
}

// The covariance is passed as ten entries, with entries 0, 4, 7 and 9 holding the per-channel
// variances. The expected error is the sum of the variances minus the largest: 9 + 4 + 1 - 9 = 5
// for three channels and 9 + 4 + 1 + 2 - 9 = 7 with alpha.
TEST(Bc7Estimate, LineFitErrorIsWhatTheLargestAxisLeaves)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        // Lane 0: independent channels with variances 9, 4, 1 (times 2^16): the
        // line takes the 9. Lane 1: the same with alpha 2 counted. Lane 2: not
        // a number, which counts as 0. Lane 3: off.
        const float nan = std::nanf("");
        LaneF covariance[10];
        for (LaneF& entry : covariance)
            entry = _mm_setzero_ps();
        covariance[0] = LanesF(9 * 65536.0f, 9 * 65536.0f, nan, 5.0f);
        covariance[4] = LanesF(4 * 65536.0f, 4 * 65536.0f, 1.0f, 5.0f);
        covariance[7] = LanesF(1 * 65536.0f, 1 * 65536.0f, 1.0f, 5.0f);
        covariance[9] = LanesF(0.0f, 2 * 65536.0f, 1.0f, 5.0f);
        // Lanes 0 and 2 are on. Lane 2's red variance is not a number, and its result must be 0.
        const LaneF three = v.estimateLineFitError(covariance, 3, LanePattern(true, false, true, false));
        EXPECT_NEAR(LaneF32(three, 0), 5.0f, 0.01f) << v.name;
        EXPECT_EQ(LaneF32(three, 2), 0.0f) << v.name;
        // Rescaled in place with the epsilon on the colour diagonal, only where on.
        EXPECT_FLOAT_EQ(LaneF32(covariance[0], 0), 9.0f + 1.0000001e-6f);
        EXPECT_EQ(LaneF32(covariance[0], 3), 5.0f);

        // The second call turns on lane 1 alone and counts alpha's variance of 2.
        covariance[0] = LanesF(0, 9 * 65536.0f, 0, 0);
        covariance[4] = LanesF(0, 4 * 65536.0f, 0, 0);
        covariance[7] = LanesF(0, 1 * 65536.0f, 0, 0);
        covariance[9] = LanesF(0, 2 * 65536.0f, 0, 0);
        const LaneF four = v.estimateLineFitError(covariance, 4, LanePattern(false, true, false, false));
        EXPECT_NEAR(LaneF32(four, 1), 7.0f, 0.01f) << v.name;
    }
}

// Each key array is copied fresh from the same start values, which include a negative key and a
// duplicated 7.
TEST(Bc7Estimate, PartialSortKeys)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        const int32_t start[6] = {50, 7, 30, -4, 7, 100};
        LaneI keys[6];
        for (int i = 0; i < 6; ++i)
            keys[i] = SameI(start[i]);

        LaneI one[6];
        memcpy(one, keys, sizeof keys);
        v.partialSortKeys(one, 6, 1, FirstLanes(4));
        // Sorting one key moves the smallest, -4, to the front by swapping it with the 50 it
        // displaces and leaves the rest in place.
        const int32_t afterOne[6] = {-4, 7, 30, 50, 7, 100};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(LaneI32(one[i], 2), afterOne[i]) << v.name;

        LaneI three[6];
        memcpy(three, keys, sizeof keys);
        // FirstLanes(3) turns on lanes 0 to 2, so lane 3 must keep the original order.
        v.partialSortKeys(three, 6, 3, FirstLanes(3));
        EXPECT_EQ(LaneI32(three[0], 0), -4);
        EXPECT_EQ(LaneI32(three[1], 0), 7);
        // Both copies of the duplicated 7 are kept.
        EXPECT_EQ(LaneI32(three[2], 0), 7);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(LaneI32(three[i], 3), start[i]) << "lane 3 is off";

        // Count equal to the total: every key in ascending order.
        LaneI all[6];
        memcpy(all, keys, sizeof keys);
        v.partialSortKeys(all, 6, 6, FirstLanes(4));
        const int32_t sorted[6] = {-4, 7, 7, 30, 50, 100};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(LaneI32(all[i], 0), sorted[i]) << v.name;

        // A count of zero or below leaves the keys untouched.
        for (int count : {0, -3})
        {
            LaneI none[6];
            memcpy(none, keys, sizeof keys);
            v.partialSortKeys(none, 6, count, FirstLanes(4));
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(LaneI32(none[i], 1), start[i]);
        }
    }
}

} // namespace
