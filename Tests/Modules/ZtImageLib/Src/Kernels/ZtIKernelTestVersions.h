// Test helpers for the four-lane kernels: both compiled versions as a table
// of entry points (the SSE4.1 one only where the processor has it), lane
// packing and unpacking, and reproducible random blocks.
#pragma once

#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelVersions.h"
#include "ZtIBc7Oracle.h"

#include <cstdint>
#include <random>
#include <vector>

namespace kerneltest
{

using namespace ztkernel;

// Gathers both compiled kernel versions as tables of entry points and partition tables, with the
// SSE4.1 version added only where the processor classifies at that level or above. It also holds
// helpers that move values into and out of four-lane registers, and a generator of reproducible
// random blocks. Tests fill a LaneBlocks with FillRandom, which draws four blocks and packs them
// lane by lane. Each version's kernels are then called through the table from RunnableVersions.
struct KernelVersionFns
{
    // The namespace spelled as text by the macro, for naming failing versions.
    const char* name;
    // Each field's type is taken from the sse2 function. The macro's brace list only compiles if
    // every version has the same signatures, listed in this field order.
    decltype(&sse2::ComputeSubsetAxis) computeSubsetAxis;
    decltype(&sse2::FitAxisEndpoints) fitAxisEndpoints;
    decltype(&sse2::ComputePixelMoments) computePixelMoments;
    decltype(&sse2::EstimateLineFitError) estimateLineFitError;
    decltype(&sse2::EstimatePartitionError) estimatePartitionError;
    decltype(&sse2::RankPartitions) rankPartitions;
    decltype(&sse2::PartialSortKeys) partialSortKeys;
    decltype(&sse2::QuantizeEndpointsPbit) quantizeEndpointsPbit;
    decltype(&sse2::QuantizeEndpointsSharedPbit) quantizeEndpointsSharedPbit;
    decltype(&sse2::QuantizeEndpoints) quantizeEndpoints;
    decltype(&sse2::DequantizeEndpoints) dequantizeEndpoints;
    decltype(&sse2::QuantizeIndices) quantizeIndices;
    decltype(&sse2::RefineEndpointsLeastSquares) refineEndpointsLeastSquares;
    decltype(&sse2::PackBc7Partitioned) packBc7Partitioned;
    decltype(&sse2::PackBc7Mode6) packBc7Mode6;
    // The version's own partition map, subset masks and anchor tables.
    const uint32_t* partitionMap;
    const uint32_t* subsetMasks;
    const uint32_t* anchors;
};

// clang-format off
#define KERNELTEST_VERSION(ns)                                                                          \
    KernelVersionFns{#ns,                                                                               \
        &ns::ComputeSubsetAxis, &ns::FitAxisEndpoints, &ns::ComputePixelMoments,                        \
        &ns::EstimateLineFitError, &ns::EstimatePartitionError, &ns::RankPartitions,                    \
        &ns::PartialSortKeys, &ns::QuantizeEndpointsPbit, &ns::QuantizeEndpointsSharedPbit,             \
        &ns::QuantizeEndpoints, &ns::DequantizeEndpoints, &ns::QuantizeIndices,                         \
        &ns::RefineEndpointsLeastSquares, &ns::PackBc7Partitioned, &ns::PackBc7Mode6,                   \
        ns::g_Bc7PartitionMap, ns::g_Bc7SubsetMasks, ns::g_Bc7Anchors}
// clang-format on

// The versions this processor can run.
inline std::vector<KernelVersionFns> RunnableVersions()
{
    // sse2 always comes first, so index 0 is always the baseline version.
    std::vector<KernelVersionFns> versions = {KERNELTEST_VERSION(sse2)};
    if (ClassifyKernelIsa(ReadCpuFeatureRegisters()) >= ZTI_ISA_SSE4)
        versions.push_back(KERNELTEST_VERSION(sse41));
    return versions;
}

inline LaneF LanesF(const float v[4])
{
    // Unaligned loads and stores here and below, so plain arrays need no 16-byte alignment.
    return _mm_loadu_ps(v);
}
inline LaneF LanesF(float a, float b, float c, float d)
{
    return _mm_setr_ps(a, b, c, d);
}
inline LaneI LanesI(const int32_t v[4])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline LaneI LanesU(const uint32_t v[4])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline LaneI SameI(int32_t v)
{
    return _mm_set1_epi32(v);
}
inline LaneMask FirstLanes(int count)
{
    // Lane k is on (all bits set) when k < count. For example, count 2 gives on, on, off, off; a
    // count of 0 or less turns all lanes off, and 4 or more turns all on.
    return _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(count));
}
inline LaneMask LanePattern(bool l0, bool l1, bool l2, bool l3)
{
    return _mm_setr_epi32(l0 ? -1 : 0, l1 ? -1 : 0, l2 ? -1 : 0, l3 ? -1 : 0);
}

inline float LaneF32(LaneF v, int lane)
{
    // Goes through memory to read one lane; lane must be 0..3 and is not checked.
    float out[4];
    _mm_storeu_ps(out, v);
    return out[lane];
}
inline int32_t LaneI32(LaneI v, int lane)
{
    int32_t out[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    return out[lane];
}
inline uint32_t FloatBits(float f)
{
    uint32_t bits;
    // memcpy reads the bit pattern without breaking aliasing rules, so 1.0f gives 0x3F800000.
    memcpy(&bits, &f, 4);
    return bits;
}

// Four oracle blocks packed into the lanes of a pixel record.
struct LaneBlocks
{
    bc7oracle::Block blocks[4];
    // Lane k of pixels[c][p] is blocks[k].pixels[c][p]; this stays stale until Pack is called
    // again after blocks change.
    LaneF pixels[4][16];

    void Pack()
    {
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 16; ++p)
                pixels[c][p] = LanesF(blocks[0].pixels[c][p], blocks[1].pixels[c][p], blocks[2].pixels[c][p],
                                      blocks[3].pixels[c][p]);
    }
};

// Random blocks of several kinds: uniform noise, a gradient with noise, few
// distinct colours, and flat blocks, on the 0..255 scale.
inline bc7oracle::Block RandomBlock(std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    bc7oracle::Block b;
    // Kinds 0..3 are noise, gradient, two colours and flat, chosen in that switch order.
    const int kind = static_cast<int>(rng() % 4);
    float base[4];
    float step[4];
    for (int c = 0; c < 4; ++c)
    {
        base[c] = unit(rng) * 255.0f;
        // Each channel's gradient step lies in -20..20 per unit of distance.
        step[c] = (unit(rng) - 0.5f) * 40.0f;
    }
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 4; ++c)
        {
            float v = 0;
            switch (kind)
            {
            case 0:
                v = unit(rng) * 255.0f;
                break;
            case 1:
                // p % 4 + p / 4 is column plus row, 0..6; pixel 5 sits at distance 2, so it gets
                // base + 2 * step plus noise within ±3.
                v = base[c] + step[c] * static_cast<float>(p % 4 + p / 4) + (unit(rng) - 0.5f) * 6.0f;
                break;
            case 2:
                // Pixels 0, 3, 6, 9, 12 and 15 take base; the rest take its mirror 255 - base.
                v = (p % 3 == 0) ? base[c] : 255.0f - base[c];
                break;
            default:
                v = base[c];
                break;
            }
            // Quantised to 8-bit steps like real input, kept inside 0..255.
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            // The int cast truncates, so 37.8 becomes 37 before the scaling.
            b.pixels[c][p] = static_cast<float>(static_cast<int>(v)) / 255.0f * 255.0f;
        }
    return b;
}

inline void FillRandom(LaneBlocks& lanes, std::mt19937& rng)
{
    // Draws from rng in order, so the same seed reproduces the same four blocks.
    for (auto& block : lanes.blocks)
        block = RandomBlock(rng);
    lanes.Pack();
}

} // namespace kerneltest
