// The two compiled versions give identical bits on inputs the oracle does
// not model well: samples that are not numbers, infinite, negative, huge or
// subnormal. Nothing may trap or assert on them.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace kerneltest;

namespace
{

// Returns one of ten cases picked by rng() % 10. Cases 0 to 7 are special values, and cases 8 and
// 9 fall to the default, so about a fifth of the draws are ordinary codes from 0 to 255. Cases 3,
// 6 and the default call rng() a second time, so one draw takes one or two numbers from the
// generator. Case 3 reaches about -14285.6 (99999 / 7), and case 6 goes up to 65535.
float HostileValue(std::mt19937& rng)
{
    switch (rng() % 10)
    {
    case 0:
        return std::nanf("");
    case 1:
        return INFINITY;
    case 2:
        return -INFINITY;
    case 3:
        return -static_cast<float>(rng() % 100000) / 7.0f;
    case 4:
        return 1e30f;
    case 5:
        return FLT_MIN / 4; // subnormal
    case 6:
        return static_cast<float>(rng() % 65536);
    case 7:
        return -0.0f;
    default:
        return static_cast<float>(rng() % 256);
    }
}

// Every kernel result sits in one struct, so a single memcmp can compare the two versions bit for
// bit, NaN payloads included, which == could not do.
struct Outputs
{
    LaneF axis[4], mean[4], endpoints[8], lineCovariance[10], lineError, partitionError;
    LaneI keys[64];
    LaneI qep[24];
    LaneF dequantized[24];
    LaneI qblock[2];
    LaneF indexError;
    LaneF refined[8];
};

// Later calls read earlier results: dequantizeEndpoints reads qep, estimateLineFitError reads the
// products copied from moments, and refineEndpointsLeastSquares reads qblock. The calls must
// therefore keep this order.
void RunAll(const KernelVersionFns& v, const LaneF pixels[4][16], const LaneF endpoints[24], LaneI subsetMask,
            LaneI partitionWord, int mode, int bits, int channels, Outputs& out)
{
    // Any byte a kernel leaves unwritten is zero in both structs, so the memcmp compares only what
    // the kernels produce.
    memset(&out, 0, sizeof out);
    // Lanes 0, 1 and 3 are active and lane 2 is off, so the two versions must also agree on what
    // they leave in an inactive lane.
    const LaneMask on = LanePattern(true, true, false, true);
    v.computeSubsetAxis(out.axis, out.mean, pixels, subsetMask, channels, on);
    v.fitAxisEndpoints(out.endpoints, pixels, subsetMask, channels, on);
    PixelMoments moments = {};
    // The moments use mask 0xFFFF, one bit for each of the 16 pixels, in every lane, unlike the
    // per-lane subset masks above.
    v.computePixelMoments(&moments, pixels, SameI(0xFFFF), channels, on);
    for (int i = 0; i < 10; ++i)
        out.lineCovariance[i] = moments.products[i];
    out.lineError = v.estimateLineFitError(out.lineCovariance, channels, on);
    // This call takes no lane mask and reads the moments filled above, so it must come after
    // computePixelMoments.
    out.partitionError = v.estimatePartitionError(pixels, subsetMask, &moments, channels);
    v.rankPartitions(pixels, channels, 64, 64, out.keys, on);
    v.quantizeEndpoints(out.qep, endpoints, mode, channels, on);
    v.dequantizeEndpoints(out.dequantized, out.qep, mode, on);
    // The indices are packed 4 bits per pixel, 8 pixels per LaneI word, into the two words of
    // qblock, as the check at the end of each round reads them.
    out.indexError = v.quantizeIndices(out.qblock, pixels, bits, endpoints, partitionWord, channels, on);
    v.refineEndpointsLeastSquares(out.refined, pixels, bits, out.qblock, subsetMask, channels, on);
}

TEST(KernelVersions, AgreeBitForBitOnHostileInputs)
{
    const std::vector<KernelVersionFns> versions = RunnableVersions();
    if (versions.size() < 2)
        GTEST_SKIP() << "this processor has no SSE4.1";
    // The fixed seed makes every round repeatable, so a failing round number can be run again.
    std::mt19937 rng(31);
    for (int round = 0; round < 120; ++round)
    {
        LaneF pixels[4][16];
        for (auto& channel : pixels)
            for (LaneF& sample : channel)
                sample = LanesF(HostileValue(rng), HostileValue(rng), HostileValue(rng), HostileValue(rng));
        LaneF endpoints[24];
        for (LaneF& e : endpoints)
            e = LanesF(HostileValue(rng), HostileValue(rng), HostileValue(rng), HostileValue(rng));
        const int mode = round % 8;
        const int bits = 2 + round % 3;
        // Mode cycles from 0 to 7 and bits from 2 to 4, while channels switches between 3 and 4
        // every three rounds: rounds 0 to 2 use 3 and rounds 3 to 5 use 4.
        const int channels = 3 + (round / 3) % 2;
        const uint32_t random = static_cast<uint32_t>(rng());
        // For example, random 0x12345678 gives the masks 0x5679, 0x1236, 0x5670 and 0x0F0F. The OR
        // with 1 and 2 keeps the first two masks from being empty.
        const uint32_t masks[4] = {(random & 0xFFFF) | 1, (random >> 16) | 2, random & 0x7777, 0x0F0F};
        uint32_t words[4];
        // Single-subset modes get 0. Other modes get the oracle's word for table index 0 to 63,
        // moved up by 64 for three-subset modes.
        for (uint32_t& word : words)
            word = bc7oracle::SubsetCount(mode) == 1
                       ? 0
                       : bc7oracle::PartitionWord(static_cast<int>(rng() % 64) +
                                                  (bc7oracle::SubsetCount(mode) == 3 ? 64 : 0));

        Outputs a;
        Outputs b;
        RunAll(versions[0], pixels, endpoints, LanesU(masks), LanesU(words), mode, bits, channels, a);
        RunAll(versions[1], pixels, endpoints, LanesU(masks), LanesU(words), mode, bits, channels, b);
        ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "round " << round;
        // The check covers only active lanes. Index p sits in nibble p % 8 of word p / 8 and must
        // be below 1 << bits, for example below 8 when bits is 3.
        for (int lane : {0, 1, 3})
            for (int p = 0; p < 16; ++p)
                ASSERT_LT((LaneI32(a.qblock[p / 8], lane) >> (4 * (p % 8))) & 15, 1 << bits);
    }
}

} // namespace
