// BC7 endpoint and index quantisation: both compiled versions against the
// one-block oracle bit for bit, the index errors against a decoder's integer
// interpolation, and the rules for p-bits, ties, clamping, large errors and
// singular refits.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kerneltest;

namespace
{

// Index bits and fitted channels per mode for the tests that take them from the mode. The mode 6
// entry is 4 channels, though the endpoint test also runs mode 6 with 3.
const int kIndexBitsOfMode[8] = {3, 3, 2, 2, 2, 2, 4, 2};
const int kChannelsOfMode[8] = {3, 3, 3, 3, 3, 3, 4, 4};

// Partition of a random candidate of `mode` (0 for the one-subset modes).
int RandomPartition(int mode, std::mt19937& rng)
{
    // Returns -1 for one-subset modes. PartitionWordOf maps -1 to word 0, and the refit check maps
    // it to the full mask. Three-subset shapes come as 64..127.
    const int subsets = bc7oracle::SubsetCount(mode);
    return subsets == 1   ? -1
           : subsets == 2 ? static_cast<int>(rng() % 64)
                          : 64 + static_cast<int>(rng() % 64);
}

uint32_t PartitionWordOf(int partition)
{
    return partition < 0 ? 0 : bc7oracle::PartitionWord(partition);
}

// Each case has a 1/8 chance: exactly 0, exactly 255, a whole value 0..255, a value in
// -20..279.99, and for the remaining half a value in 0..254.99 in steps of 0.01.
float RandomEndpointValue(std::mt19937& rng)
{
    switch (rng() % 8)
    {
    case 0:
        return 0.0f;
    case 1:
        return 255.0f;
    case 2:
        return static_cast<float>(rng() % 256); // exact 8-bit values
    case 3:
        return -20.0f + static_cast<float>(rng() % 30000) / 100.0f; // beyond both ends
    default:
        return static_cast<float>(rng() % 25500) / 100.0f;
    }
}

TEST(Bc7Quantize, EndpointsMatchTheOracleForEveryMode)
{
    std::mt19937 rng(21);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < 200; ++round)
        {
            const int mode = round % 8;
            // 200 rounds give each mode 25 blocks. Mode 6 alternates between 3 and 4 channels as
            // round / 8 alternates parity.
            const int channels = mode == 6 ? 3 + (round / 8) % 2 : kChannelsOfMode[mode];
            float endpoints[4][24] = {};
            LaneF laneEndpoints[24];
            for (int i = 0; i < 24; ++i)
            {
                for (int lane = 0; lane < 4; ++lane)
                    endpoints[lane][i] = RandomEndpointValue(rng);
                laneEndpoints[i] = LanesF(endpoints[0][i], endpoints[1][i], endpoints[2][i], endpoints[3][i]);
            }
            LaneI qep[24] = {};
            v.quantizeEndpoints(qep, laneEndpoints, mode, channels, FirstLanes(4));
            LaneF dequantized[24] = {};
            v.dequantizeEndpoints(dequantized, qep, mode, FirstLanes(4));
            for (int lane = 0; lane < 4; ++lane)
            {
                int32_t oracleQep[24] = {};
                bc7oracle::Quantize(oracleQep, endpoints[lane], mode, channels);
                float oracleDequantized[24] = {};
                bc7oracle::Dequantize(oracleDequantized, oracleQep, mode);
                // All 8 values of each subset are compared, including the fourth channel when only
                // 3 are fitted.
                for (int i = 0; i < 8 * bc7oracle::SubsetCount(mode); ++i)
                {
                    ASSERT_EQ(LaneI32(qep[i], lane), oracleQep[i])
                        << v.name << " mode " << mode << " value " << i;
                    ASSERT_EQ(LaneF32(dequantized[i], lane), oracleDequantized[i]);
                }
            }
        }
}

// Samples on the 0..255 scale, or on the BC6H scale (0..65535) whose errors
// pass 2^31.
void FillSamples(LaneBlocks& lanes, std::mt19937& rng, bool wide)
{
    // The wide samples cover all four channels, so the total in wide rounds can pass 2^31 and
    // exercise the unwrapped counting.
    if (!wide)
    {
        FillRandom(lanes, rng);
        return;
    }
    for (auto& block : lanes.blocks)
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 16; ++p)
                block.pixels[c][p] = static_cast<float>(rng() % 65536);
    lanes.Pack();
}

TEST(Bc7Quantize, IndicesAndRefitsMatchTheOracle)
{
    std::mt19937 rng(22);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < 160; ++round)
        {
            const int mode = round % 8;
            // One round in five is wide, with 3 or 4 index bits and 3 channels. There the mode
            // only chooses the partition layout.
            const bool wide = round % 5 == 4;
            const int bits = wide ? 3 + (round / 8) % 2 : kIndexBitsOfMode[mode];
            const int channels = wide ? 3 : kChannelsOfMode[mode];
            LaneBlocks lanes;
            FillSamples(lanes, rng, wide);

            int partitions[4];
            uint32_t words[4];
            float endpoints[4][24] = {};
            LaneF laneEndpoints[24];
            for (int lane = 0; lane < 4; ++lane)
            {
                partitions[lane] = RandomPartition(mode, rng);
                words[lane] = PartitionWordOf(partitions[lane]);
                for (float& e : endpoints[lane])
                    e = wide ? static_cast<float>(rng() % 65536) : RandomEndpointValue(rng);
                // Equal endpoints make den zero for subset 0's pixels, which exercises the
                // fallback to index 1.
                if (round % 7 == 3) // coinciding endpoints in subset 0
                    for (int c = 0; c < 4; ++c)
                        endpoints[lane][4 + c] = endpoints[lane][c];
            }
            for (int i = 0; i < 24; ++i)
                laneEndpoints[i] = LanesF(endpoints[0][i], endpoints[1][i], endpoints[2][i], endpoints[3][i]);

            LaneI qblock[2] = {};
            const LaneF total = v.quantizeIndices(qblock, lanes.pixels, bits, laneEndpoints, LanesU(words),
                                                  channels, FirstLanes(4));

            // The refit runs on subset 1 of partitioned lanes and on all pixels of one-subset
            // lanes, so it fills only the first 8 endpoint values.
            uint32_t subsetMasks[4];
            for (int lane = 0; lane < 4; ++lane)
                subsetMasks[lane] =
                    partitions[lane] < 0 ? 0xFFFF : bc7oracle::SubsetMask(partitions[lane], 1);
            LaneF refined[8] = {};
            v.refineEndpointsLeastSquares(refined, lanes.pixels, bits, qblock, LanesU(subsetMasks), channels,
                                          FirstLanes(4));

            for (int lane = 0; lane < 4; ++lane)
            {
                uint32_t oracleBlock[2];
                const float oracleTotal = bc7oracle::QuantizeIndices(oracleBlock, lanes.blocks[lane], bits,
                                                                     endpoints[lane], words[lane], channels);
                ASSERT_EQ(static_cast<uint32_t>(LaneI32(qblock[0], lane)), oracleBlock[0])
                    << v.name << " " << round;
                ASSERT_EQ(static_cast<uint32_t>(LaneI32(qblock[1], lane)), oracleBlock[1])
                    << v.name << " " << round;
                // The totals must match exactly, not just approximately, in every lane.
                ASSERT_EQ(FloatBits(LaneF32(total, lane)), FloatBits(oracleTotal)) << v.name << " " << round;
                // This must hold even in wide rounds, whose errors pass 2^31.
                EXPECT_GE(LaneF32(total, lane), 0.0f);

                float oracleRefined[8] = {};
                bc7oracle::Refine(oracleRefined, lanes.blocks[lane], bits, oracleBlock, subsetMasks[lane],
                                  channels);
                for (int c = 0; c < channels; ++c)
                {
                    ASSERT_EQ(FloatBits(LaneF32(refined[c], lane)), FloatBits(oracleRefined[c])) << v.name;
                    ASSERT_EQ(FloatBits(LaneF32(refined[4 + c], lane)), FloatBits(oracleRefined[4 + c]))
                        << v.name;
                }
            }
        }
}

// The error QuantizeIndices reports is what a decoder's integer
// interpolation of the chosen indices gives, pixel by pixel.
TEST(Bc7Quantize, ReportedErrorIsTheDecodersError)
{
    std::mt19937 rng(23);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < 40; ++round)
        {
            const int mode = round % 8;
            const int bits = kIndexBitsOfMode[mode];
            const int channels = kChannelsOfMode[mode];
            LaneBlocks lanes;
            FillRandom(lanes, rng);
            for (auto& block : lanes.blocks) // whole 8-bit samples
                for (auto& channel : block.pixels)
                    for (float& sample : channel)
                        sample = std::floor(sample);
            lanes.Pack();
            int partitions[4];
            uint32_t words[4];
            // The endpoints are integers 0..255 and the samples are whole values, so the decoder's
            // integer interpolation and the float total can be compared exactly.
            int endpoints[4][24];
            LaneF laneEndpoints[24];
            for (int lane = 0; lane < 4; ++lane)
            {
                partitions[lane] = RandomPartition(mode, rng);
                words[lane] = PartitionWordOf(partitions[lane]);
                for (int& e : endpoints[lane])
                    e = static_cast<int>(rng() % 256);
            }
            for (int i = 0; i < 24; ++i)
                laneEndpoints[i] =
                    LanesF(static_cast<float>(endpoints[0][i]), static_cast<float>(endpoints[1][i]),
                           static_cast<float>(endpoints[2][i]), static_cast<float>(endpoints[3][i]));
            LaneI qblock[2] = {};
            const LaneF total = v.quantizeIndices(qblock, lanes.pixels, bits, laneEndpoints, LanesU(words),
                                                  channels, FirstLanes(4));
            for (int lane = 0; lane < 4; ++lane)
            {
                int64_t expected = 0;
                for (int p = 0; p < 16; ++p)
                {
                    const int index = (LaneI32(qblock[p / 8], lane) >> (4 * (p % 8))) & 15;
                    // The 4-bit field must stay below the index range of the mode.
                    ASSERT_LT(index, 1 << bits);
                    const int subset = (words[lane] >> (2 * p)) & 3;
                    for (int c = 0; c < channels; ++c)
                    {
                        const int decoded =
                            testsupport::Bc7Interpolate(endpoints[lane][8 * subset + c],
                                                        endpoints[lane][8 * subset + 4 + c], index, bits);
                        const int d = decoded - static_cast<int>(lanes.blocks[lane].pixels[c][p]);
                        expected += d * d;
                    }
                }
                EXPECT_EQ(LaneF32(total, lane), static_cast<float>(expected)) << v.name << " mode " << mode;
            }
        }
}

// Expected is the stored value of every checked slot.
struct PbitCase
{
    int mode;
    float value; // every channel of both endpoints
    int channels;
    int32_t expected;
};

TEST(Bc7Quantize, EndpointExtremesAndPbitTies)
{
    const PbitCase cases[] = {
        {0, 255.0f, 3, 31},
        {3, 255.0f, 3, 255},
        {6, 255.0f, 4, 255},
        {7, 255.0f, 4, 63},
        {1, 255.0f, 3, 127},
        {2, 255.0f, 3, 31},
        {4, 255.0f, 3, 31},
        {5, 255.0f, 3, 127},
        {0, 0.0f, 3, 0},
        {1, 0.0f, 3, 0},
        {2, 0.0f, 3, 0},
        {3, 0.0f, 3, 0},
        {4, 0.0f, 3, 0},
        {5, 0.0f, 3, 0},
        {6, 0.0f, 4, 0},
        {7, 0.0f, 4, 0},
        // Halfway between 100 and 101 (no expansion in modes 3 and 6): equal errors give p-bit 1.
        {3, 100.5f, 3, 101},
        {6, 100.5f, 4, 101},
        // A value that is not a number quantises to 0 (p-bit 0).
        {3, std::nanf(""), 3, 0},
    };
    for (const KernelVersionFns& v : RunnableVersions())
        for (const PbitCase& c : cases)
        {
            LaneF endpoints[24];
            for (LaneF& e : endpoints)
                e = _mm_set1_ps(c.value);
            LaneI qep[24] = {};
            v.quantizeEndpoints(qep, endpoints, c.mode, c.channels, FirstLanes(4));
            // The fourth channel is checked only when 4 channels are fitted. Every lane is given
            // the same value, so lane 2 stands for all of them.
            for (int i = 0; i < 8 * bc7oracle::SubsetCount(c.mode); ++i)
                if (c.channels == 4 || i % 4 != 3)
                {
                    ASSERT_EQ(LaneI32(qep[i], 2), c.expected)
                        << v.name << " mode " << c.mode << " value " << c.value;
                }
        }
}

TEST(Bc7Quantize, DequantizeReplicatesTheTopBits)
{
    const struct
    {
        int mode;
        int32_t stored;
        float expected;
    } cases[] = {{0, 31, 255},  {2, 16, 132},  {4, 31, 255},  {7, 63, 255}, {1, 127, 255},
                 {5, 127, 255}, {3, 200, 200}, {6, 255, 255}, {7, 1, 4},    {1, 64, 129}};
    for (const KernelVersionFns& v : RunnableVersions())
        for (const auto& c : cases)
        {
            LaneI qep[24];
            for (LaneI& q : qep)
                q = SameI(c.stored);
            LaneF endpoints[24] = {};
            v.dequantizeEndpoints(endpoints, qep, c.mode, FirstLanes(4));
            // For example, mode 2 stores 16 in 5 bits, giving 128 | 4 = 132, and mode 1 stores 64
            // in 7 bits, giving 128 | 1 = 129.
            EXPECT_EQ(LaneF32(endpoints[0], 1), c.expected) << v.name << " mode " << c.mode;
        }
}

// One-subset 2-bit index choice on channel values equal in R, G and B.
LaneI ChooseIndices(const KernelVersionFns& v, float e0, float e1, const float samples[16],
                    LaneF* total = nullptr)
{
    // Every lane gets the same pixels and endpoints. The partition word is 0 (one subset) and 3
    // channels are fitted. The returned word holds pixels 0..7.
    LaneF pixels[4][16];
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 16; ++p)
            pixels[c][p] = _mm_set1_ps(samples[p]);
    LaneF endpoints[8];
    for (int c = 0; c < 4; ++c)
    {
        endpoints[c] = _mm_set1_ps(e0);
        endpoints[4 + c] = _mm_set1_ps(e1);
    }
    LaneI qblock[2] = {};
    const LaneF error =
        v.quantizeIndices(qblock, pixels, 2, endpoints, _mm_setzero_si128(), 3, FirstLanes(4));
    if (total != nullptr)
        *total = error;
    return qblock[0];
}

TEST(Bc7Quantize, IndexChoiceRules)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        float samples[16];
        // Coinciding endpoints: every pixel gets index 1.
        for (int p = 0; p < 16; ++p)
            samples[p] = static_cast<float>(p * 10);
        LaneI words = ChooseIndices(v, 50.0f, 50.0f, samples);
        // den is 0, so the projection is not a number and is clamped to 1. Both candidates decode
        // to 50, so the tie keeps 1. 0x11111111 is index 1 in each of the eight fields.
        EXPECT_EQ(static_cast<uint32_t>(LaneI32(words, 0)), 0x11111111u) << v.name;

        // Pixels 0..7: below the low end, at it, just above it, at the high
        // end, above it, and halfway between indices 0 and 1 (a tie keeps 1).
        const float row[8] = {-50.0f, 0.0f, 2.0f, 64.0f, 300.0f, 10.5f, 42.0f, 43.0f};
        for (int p = 0; p < 8; ++p)
            samples[p] = row[p];
        words = ChooseIndices(v, 0.0f, 64.0f, samples);
        const uint32_t w = static_cast<uint32_t>(LaneI32(words, 0));
        // For example, pixel 2 (value 2) projects to trunc(0.625) = 0, which is clamped to 1;
        // weight 0 decodes to 0 with error 4 and weight 21 to 21 with error 361, so index 0 wins.
        // Pixel 6 (value 42) tries 3, decoding to 64 with error 484, against 2, decoding to 43
        // with error 1, so it gets 2.
        const int expected[8] = {0, 0, 0, 3, 3, 1, 2, 2};
        for (int p = 0; p < 8; ++p)
            EXPECT_EQ((w >> (4 * p)) & 15, static_cast<uint32_t>(expected[p])) << v.name << " pixel " << p;

        // Errors below 1 per pixel add nothing.
        for (int p = 0; p < 16; ++p)
            samples[p] = p % 2 == 0 ? 21.5f : 0.5f;
        // A sample of 21.5 decodes to 21 and one of 0.5 to 0, each off by 0.25 in 3 channels. That
        // gives 0.75 per pixel, which truncates to 0.
        LaneF total;
        ChooseIndices(v, 0.0f, 64.0f, samples, &total);
        EXPECT_EQ(LaneF32(total, 0), 0.0f) << v.name;
    }
}

// Errors of 2^31 and more (BC6H-scale samples against a narrow window) stay
// positive and keep their size, so a worse candidate never looks better.
TEST(Bc7Quantize, HugeErrorsNeverWrapNegative)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        float samples[16];
        for (int p = 0; p < 16; ++p)
            samples[p] = p < 8 ? 0.0f : 60000.0f;
        LaneF far;
        LaneF near;
        ChooseIndices(v, 30000.0f, 30006.0f, samples, &far); // window in the middle
        ChooseIndices(v, 0.0f, 60000.0f, samples, &near);    // window over the whole range
        // Every pixel decodes near 30000 or 30006, so each is more than 29990 off in all 3
        // channels. That is about 2.7e9 per pixel, above 2^31.
        EXPECT_GE(LaneF32(far, 0), 16.0f * 3 * 29990.0f * 29990.0f) << v.name;
        // The full window reproduces 0 and 60000 exactly at indices 0 and 3, so its total is 0.
        EXPECT_LT(LaneF32(near, 0), LaneF32(far, 0)) << v.name;
    }
}

// A sample that is not a number fails every candidate alike. It counts 0, so
// the total stays a number that the other pixels decide (a total that is not
// a number would never be strictly better than anything, and nothing would
// be packed). Its index follows the comparison rules: the projection gives
// 1, the errors compare false, so index 0.
TEST(Bc7Quantize, SampleThatIsNotANumberCountsNothing)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        float samples[16];
        for (int p = 0; p < 16; ++p)
            samples[p] = static_cast<float>(p * 4 + 1);
        samples[5] = 0.0f; // reproduced exactly by index 0
        LaneF clean;
        const LaneI cleanWords = ChooseIndices(v, 0.0f, 64.0f, samples, &clean);
        samples[5] = std::nanf("");
        LaneF withNan;
        const LaneI words = ChooseIndices(v, 0.0f, 64.0f, samples, &withNan);
        EXPECT_FALSE(std::isnan(LaneF32(withNan, 0))) << v.name;
        EXPECT_EQ(LaneF32(withNan, 0), LaneF32(clean, 0)) << v.name;
        // A positive clean total keeps the equality above from passing trivially as 0 == 0.
        EXPECT_GT(LaneF32(clean, 0), 0.0f) << v.name;
        // Bits 20..23 hold pixel 5's index.
        EXPECT_EQ((LaneI32(words, 0) >> 20) & 15, 0) << v.name;
        EXPECT_EQ(LaneI32(words, 0), LaneI32(cleanWords, 0)) << v.name;
    }
}

TEST(Bc7Quantize, RefitRecoversEndpointsAndFallsBackToTheMean)
{
    for (const KernelVersionFns& v : RunnableVersions())
    {
        // Pixels exactly on e0 (D - w) / D + e1 w / D for 3-bit indices.
        const float e0[3] = {10, 200, 40};
        const float e1[3] = {220, 20, 140};
        LaneF pixels[4][16] = {};
        uint32_t indices[2] = {0, 0};
        for (int p = 0; p < 16; ++p)
        {
            const int w = p % 8;
            indices[p / 8] |= static_cast<uint32_t>(w) << (4 * (p % 8));
            for (int c = 0; c < 3; ++c)
                pixels[c][p] =
                    _mm_set1_ps(e0[c] * static_cast<float>(7 - w) / 7 + e1[c] * static_cast<float>(w) / 7);
        }
        // Index p % 8 is given to pixel p, and every lane holds the same data.
        LaneI qblock[2] = {SameI(static_cast<int32_t>(indices[0])), SameI(static_cast<int32_t>(indices[1]))};
        LaneF endpoints[8];
        for (LaneF& e : endpoints)
            e = _mm_set1_ps(-1.0f);
        // Lanes 0..2 are on and lane 3 is off. The -1 preset shows which values the refit leaves
        // alone.
        v.refineEndpointsLeastSquares(endpoints, pixels, 3, qblock, SameI(0xFFFF), 3,
                                      LanePattern(true, true, true, false));
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(LaneF32(endpoints[c], 0), e0[c], 0.05f) << v.name;
            EXPECT_NEAR(LaneF32(endpoints[4 + c], 0), e1[c], 0.05f) << v.name;
            EXPECT_EQ(LaneF32(endpoints[c], 3), -1.0f) << "lane 3 is off";
        }
        EXPECT_EQ(LaneF32(endpoints[3], 0), -1.0f) << "channel 3 is not written with 3 channels";

        // Every pixel of the subset with the same index: det is 0, both
        // endpoints become the mean of the subset's pixels.
        const LaneI same[2] = {SameI(0x55555555), SameI(0x55555555)};
        // 0x55555555 gives every pixel index 5, and mask 0x00FF keeps pixels 0..7. Equal indices
        // make det exactly 0.
        v.refineEndpointsLeastSquares(endpoints, pixels, 3, same, SameI(0x00FF), 3, FirstLanes(4));
        for (int c = 0; c < 3; ++c)
        {
            float mean = 0;
            for (int p = 0; p < 8; ++p)
                mean += LaneF32(pixels[c][p], 0);
            mean /= 8;
            EXPECT_NEAR(LaneF32(endpoints[c], 1), mean, 0.01f) << v.name;
            EXPECT_NEAR(LaneF32(endpoints[4 + c], 1), mean, 0.01f) << v.name;
        }
    }
}

TEST(Bc7Quantize, LanesThatAreOffKeepTheirOutputs)
{
    std::mt19937 rng(24);
    for (const KernelVersionFns& v : RunnableVersions())
    {
        LaneBlocks lanes;
        FillRandom(lanes, rng);
        // Only lanes 1 and 3 are on. The -9 sentinel must survive in lanes 0 and 2, and lane 1
        // must change.
        const LaneMask mask = LanePattern(false, true, false, true);
        LaneF endpoints[24];
        for (LaneF& e : endpoints)
            e = _mm_set1_ps(RandomEndpointValue(rng));
        for (int mode = 0; mode < 8; ++mode)
        {
            LaneI qep[24];
            for (LaneI& q : qep)
                q = SameI(-9);
            v.quantizeEndpoints(qep, endpoints, mode, 4, mask);
            LaneF dequantized[24];
            for (LaneF& d : dequantized)
                d = _mm_set1_ps(-9.0f);
            v.dequantizeEndpoints(dequantized, qep, mode, mask);
            for (int i = 0; i < 24; ++i)
            {
                EXPECT_EQ(LaneI32(qep[i], 0), -9) << v.name << " mode " << mode;
                EXPECT_EQ(LaneI32(qep[i], 2), -9);
                EXPECT_EQ(LaneF32(dequantized[i], 0), -9.0f);
            }
            EXPECT_NE(LaneI32(qep[0], 1), -9);
        }
        // A lane that is off may hold any partition word without effect.
        LaneI qblock[2] = {SameI(-9), SameI(-9)};
        // The off lane 0 holds subset field 3 for every pixel, a group past the 24 endpoint
        // values, and lane 2 holds field 2.
        const uint32_t words[4] = {0xFFFFFFFFu, 0, 0xAAAAAAAAu, 0};
        v.quantizeIndices(qblock, lanes.pixels, 2, endpoints, LanesU(words), 3, mask);
        EXPECT_EQ(LaneI32(qblock[0], 0), -9);
        EXPECT_EQ(LaneI32(qblock[1], 2), -9);
        EXPECT_NE(LaneI32(qblock[0], 1), -9);
    }
}

} // namespace
