// The estimation and quantisation steps of a BC7 candidate, packed into a
// block and read back by the independent test decoder: the error the index
// choice reports is exactly the decoded block's error, and smooth blocks
// come back close to their pixels.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kerneltest;

namespace
{

// Describes one candidate under test: the BC7 mode, the bits of each pixel's index and how many
// channels are fitted. With 3 channels the fourth channel adds nothing to the error, and the
// decode check below also sums only that many channels.
struct ModeShape
{
    int mode;
    int indexBits;
    int channels;
};

// Whole 8-bit samples, so that the decoder's integer error is comparable.
void FillWholeSamples(LaneBlocks& lanes, std::mt19937& rng)
{
    // The samples are floored to whole values so that the float total from quantizeIndices can
    // equal an integer sum of squared differences exactly.
    FillRandom(lanes, rng);
    for (auto& block : lanes.blocks)
        for (auto& channel : block.pixels)
            for (float& sample : channel)
                sample = std::floor(sample);
    // The kernels read lanes.pixels while the checks read lanes.blocks, so Pack runs after the
    // flooring.
    lanes.Pack();
}

// One fast fit of a candidate, as the partitioned search runs it: endpoints
// on each subset's axis clamped to 0..255, quantised, dequantised, indices
// chosen; then `refinements` least-squares passes kept only when better.
LaneF FitCandidate(const KernelVersionFns& v, const LaneBlocks& lanes, const ModeShape& shape,
                   const int partitions[4], LaneI qep[24], LaneI qblock[2], int refinements)
{
    // The partition word holds a 2-bit subset number for each pixel. Each mask sets bit p when
    // pixel p is in that subset.
    const int subsets = bc7oracle::SubsetCount(shape.mode);
    uint32_t words[4];
    uint32_t masks[3][4];
    for (int lane = 0; lane < 4; ++lane)
    {
        // For one-subset modes the word is 0 and subset 0's mask covers all 16 pixels. Subsets 1
        // and 2 stay empty.
        words[lane] = subsets == 1 ? 0 : bc7oracle::PartitionWord(partitions[lane]);
        for (int s = 0; s < 3; ++s)
            masks[s][lane] =
                subsets == 1 ? (s == 0 ? 0xFFFF : 0) : bc7oracle::SubsetMask(partitions[lane], s);
    }
    const LaneMask on = FirstLanes(4);
    LaneF endpoints[24] = {};
    for (int s = 0; s < subsets; ++s)
    {
        // Each subset owns 8 endpoint slots: channels 0..3 of the low end, then channels 0..3 of
        // the high end.
        v.fitAxisEndpoints(endpoints + 8 * s, lanes.pixels, LanesU(masks[s]), shape.channels, on);
        for (int i = 0; i < 8; ++i)
        {
            // max first, so a value that is not a number becomes 0.
            LaneF& e = endpoints[8 * s + i];
            e = _mm_min_ps(_mm_max_ps(e, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        }
    }
    // The endpoints are quantised and then expanded back, so the indices are chosen against the
    // values a decoder rebuilds from the stored bits. That makes the returned error the error of
    // the packed block.
    v.quantizeEndpoints(qep, endpoints, shape.mode, shape.channels, on);
    v.dequantizeEndpoints(endpoints, qep, shape.mode, on);
    LaneF error = v.quantizeIndices(qblock, lanes.pixels, shape.indexBits, endpoints, LanesU(words),
                                    shape.channels, on);

    // With 0 passes the first fit is kept as it is. A pass is never kept blindly: the refit goes
    // through the same quantise, dequantise and index steps.
    for (int pass = 0; pass < refinements; ++pass)
    {
        LaneF refined[24] = {};
        for (int s = 0; s < subsets; ++s)
            v.refineEndpointsLeastSquares(refined + 8 * s, lanes.pixels, shape.indexBits, qblock,
                                          LanesU(masks[s]), shape.channels, on);
        LaneI newQep[24] = {};
        v.quantizeEndpoints(newQep, refined, shape.mode, shape.channels, on);
        v.dequantizeEndpoints(refined, newQep, shape.mode, on);
        LaneI newBlock[2] = {};
        const LaneF newError = v.quantizeIndices(newBlock, lanes.pixels, shape.indexBits, refined,
                                                 LanesU(words), shape.channels, on);
        // This is a lane mask of strictly smaller new errors. Ties and new errors that are not a
        // number compare false, so those lanes keep the earlier fit.
        const LaneMask better = _mm_castps_si128(_mm_cmplt_ps(newError, error));
        // This is a per-lane select: lanes set in `better` take the refit's endpoints, indices and
        // error, and the others keep theirs. All three stay consistent with each other.
        for (int i = 0; i < 24; ++i)
            qep[i] = _mm_or_si128(_mm_and_si128(better, newQep[i]), _mm_andnot_si128(better, qep[i]));
        for (int w = 0; w < 2; ++w)
            qblock[w] = _mm_or_si128(_mm_and_si128(better, newBlock[w]), _mm_andnot_si128(better, qblock[w]));
        error = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(better), newError),
                          _mm_andnot_ps(_mm_castsi128_ps(better), error));
    }
    return error;
}

TEST(Bc7FitDecode, ReportedErrorIsTheDecodedBlocksError)
{
    // The seven shapes cycle with round % 7, so 70 rounds give each shape 10 blocks per version.
    // Mode 6 runs with both 4 and 3 channels.
    const ModeShape shapes[] = {{0, 3, 3}, {1, 3, 3}, {2, 2, 3}, {3, 2, 3}, {7, 2, 4}, {6, 4, 4}, {6, 4, 3}};
    std::mt19937 rng(41);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < 70; ++round)
        {
            const ModeShape& shape = shapes[round % 7];
            LaneBlocks lanes;
            FillWholeSamples(lanes, rng);
            int partitions[4];
            // Three-subset shapes are numbered 64..127 (the oracle takes partition & 63 from 64
            // up). Mode 0 draws only the first 16 of them. Two-subset shapes use 0..63, and
            // one-subset modes use 0.
            for (int& partition : partitions)
                partition = bc7oracle::SubsetCount(shape.mode) == 3
                                ? 64 + static_cast<int>(rng() % (shape.mode == 0 ? 16 : 64))
                            : bc7oracle::SubsetCount(shape.mode) == 2 ? static_cast<int>(rng() % 64)
                                                                      : 0;
            LaneI qep[24] = {};
            LaneI qblock[2] = {};
            // round % 3 cycles through 0, 1 and 2 refinement passes.
            const LaneF error = FitCandidate(v, lanes, shape, partitions, qep, qblock, round % 3);

            // Words 0..3 of each lane hold the 128-bit block that is passed to the decoder.
            LaneI block[5] = {};
            if (shape.mode == 6)
                v.packBc7Mode6(block, qep, qblock, FirstLanes(4));
            else
                v.packBc7Partitioned(block, qep, qblock, LanesI(partitions), shape.mode, FirstLanes(4));

            for (int lane = 0; lane < 4; ++lane)
            {
                uint8_t bytes[16];
                // The bytes are laid out little-endian: byte 4w+b is bits 8b..8b+7 of word w, so
                // word 0's low byte comes first.
                for (int w = 0; w < 4; ++w)
                {
                    const uint32_t word = static_cast<uint32_t>(LaneI32(block[w], lane));
                    for (int b = 0; b < 4; ++b)
                        bytes[4 * w + b] = static_cast<uint8_t>(word >> (8 * b));
                }
                uint8_t rgba[16][4];
                testsupport::DecodeBc7Block(bytes, rgba);
                // This sums integer squared differences over the fitted channels only. For
                // example, a decoded 130 against a sample of 127 adds 9.
                int64_t decodedError = 0;
                for (int p = 0; p < 16; ++p)
                    for (int c = 0; c < shape.channels; ++c)
                    {
                        const int d = rgba[p][c] - static_cast<int>(lanes.blocks[lane].pixels[c][p]);
                        decodedError += d * d;
                    }
                // Exact equality holds because both sides count whole-number differences, and the
                // fit reports the error of the same dequantised endpoints that the block stores.
                ASSERT_EQ(LaneF32(error, lane), static_cast<float>(decodedError))
                    << v.name << " mode " << shape.mode << " partition " << partitions[lane] << " round "
                    << round;
            }
        }
}

TEST(Bc7FitDecode, SmoothBlocksDecodeClose)
{
    std::mt19937 rng(42);
    for (const KernelVersionFns& v : RunnableVersions())
        for (int round = 0; round < 10; ++round)
        {
            LaneBlocks lanes;
            for (auto& block : lanes.blocks)
            {
                float base[4];
                float step[4];
                for (int c = 0; c < 4; ++c)
                {
                    // Colours on a line, inside 0..255 (t runs from 0 to 6).
                    base[c] = static_cast<float>(40 + rng() % 120);
                    step[c] = static_cast<float>(static_cast<int>(rng() % 11) - 5);
                }
                // base is 40..159 and step is -5..5, and p % 4 + p / 4 runs from 0 to 6, so every
                // sample lies within 10..189 and the block lies on one straight line.
                for (int p = 0; p < 16; ++p)
                    for (int c = 0; c < 4; ++c)
                        block.pixels[c][p] = base[c] + step[c] * static_cast<float>(p % 4 + p / 4);
            }
            lanes.Pack();
            const int partitions[4] = {0, 0, 0, 0};
            LaneI qep[24] = {};
            LaneI qblock[2] = {};
            const LaneF error = FitCandidate(v, lanes, {6, 4, 4}, partitions, qep, qblock, 2);
            // Mode 6 is fitted with 4-bit indices, all 4 channels and two refinement passes.
            // Dividing by 64 (16 pixels by 4 channels) gives the mean squared error per sample,
            // bounded by 4.
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_LT(LaneF32(error, lane) / 64.0f, 4.0f) << v.name << " mean squared error per sample";
        }
}

} // namespace
