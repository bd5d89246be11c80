// Shared by the packing tests: both compiled versions of the kernels as
// GoogleTest type parameters, and conversions between four-lane values and
// plain per-block arrays (on top of the kernels' general test helpers).
#pragma once

#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelVersions.h"
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace packtest
{

using ztkernel::LaneF;
using ztkernel::LaneI;
using ztkernel::LaneMask;

#define ZT_PACK_TEST_VERSION(index, ns, level)                                                               \
    template <> struct KernelVersion<index>                                                                  \
    {                                                                                                        \
        static constexpr const char* kName = #ns;                                                            \
        static constexpr ztkernel::ZTI_KERNEL_ISA kLevel = level;                                            \
        using Mode45Candidate = ztkernel::ns::Bc7Mode45Candidate;                                            \
        using Bc6hState = ztkernel::ns::Bc6hBlockState;                                                      \
        static constexpr auto PutBits = &ztkernel::ns::PutBits;                                              \
        static constexpr auto PutIndices = &ztkernel::ns::PutIndices;                                        \
        static constexpr auto DropAnchorBits = &ztkernel::ns::DropAnchorBits;                                \
        static constexpr auto FixAnchorIndex = &ztkernel::ns::FixAnchorIndex;                                \
        static constexpr auto FixPartitionAnchors = &ztkernel::ns::FixPartitionAnchors;                      \
        static constexpr auto PackBc7Partitioned = &ztkernel::ns::PackBc7Partitioned;                        \
        static constexpr auto PackBc7Mode45 = &ztkernel::ns::PackBc7Mode45;                                  \
        static constexpr auto PackBc7Mode6 = &ztkernel::ns::PackBc7Mode6;                                    \
        static constexpr auto QuantizeBc6hEndpoints = &ztkernel::ns::QuantizeBc6hEndpoints;                  \
        static constexpr auto PackBc6hModeBits = &ztkernel::ns::PackBc6hModeBits;                            \
        static constexpr auto PackBc6hTwoSubset = &ztkernel::ns::PackBc6hTwoSubset;                          \
        static constexpr auto PackBc6hOneSubset = &ztkernel::ns::PackBc6hOneSubset;                          \
    };

template <int index> struct KernelVersion;
ZT_PACK_TEST_VERSION(0, sse2, ztkernel::ZTI_ISA_SSE2)
ZT_PACK_TEST_VERSION(1, sse41, ztkernel::ZTI_ISA_SSE4)
#undef ZT_PACK_TEST_VERSION

using KernelVersions = ::testing::Types<KernelVersion<0>, KernelVersion<1>>;

// A fixture over one version; skips where the processor cannot run it.
template <class Version> class KernelVersionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Runnable(Version::kLevel))
            GTEST_SKIP() << "this processor cannot run the " << Version::kName << " kernels";
    }

public:
    static bool Runnable(ztkernel::ZTI_KERNEL_ISA level)
    {
        return ztkernel::ClassifyKernelIsa(ztkernel::ReadCpuFeatureRegisters()) >= level;
    }
};

struct KernelVersionName
{
    template <class Version> static std::string GetName(int) { return Version::kName; }
};

using kerneltest::LaneF32;
using kerneltest::LaneI32;
using kerneltest::LanesF;
using kerneltest::LanesI;

inline LaneI Lanes(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return _mm_setr_epi32(a, b, c, d);
}

// An execution mask with lane k on where bit k of `bits` is set.
inline LaneMask MaskOfBits(int bits)
{
    return Lanes(bits & 1 ? -1 : 0, bits & 2 ? -1 : 0, bits & 4 ? -1 : 0, bits & 8 ? -1 : 0);
}

// Whether lane `lane` is off in the mask; a lane that is off must still hold
// the canary the buffer started with.
inline bool LaneIsOff(const LaneI out[5], int maskBits, int lane, int32_t canary)
{
    if (maskBits >> lane & 1)
        return false;
    for (int w = 0; w < 5; ++w)
        EXPECT_EQ(LaneI32(out[w], lane), canary)
            << "lane " << lane << " is off but word " << w << " was written";
    return true;
}

// The 16 bytes of one lane's finished block (words 0..3, each little-endian).
// Once the anchors have lost their top bit the indices end at bit 127, so the
// writer's overflow word must be empty again.
inline void BlockBytesOfLane(const LaneI words[5], int lane, uint8_t bytes[16])
{
    EXPECT_EQ(LaneI32(words[4], lane), 0) << "bits beyond the block in lane " << lane;
    for (int w = 0; w < 4; ++w)
    {
        const uint32_t word = uint32_t(LaneI32(words[w], lane));
        for (int b = 0; b < 4; ++b)
            bytes[4 * w + b] = uint8_t(word >> (8 * b));
    }
}

// An index block of 16 per-pixel indices for one lane.
inline void SetIndexBlockLane(int32_t words[2][4], int lane, const int indices[16])
{
    words[0][lane] = words[1][lane] = 0;
    for (int p = 0; p < 16; ++p)
        words[p / 8][lane] = int32_t(uint32_t(words[p / 8][lane]) | uint32_t(indices[p]) << (4 * (p % 8)));
}

} // namespace packtest
