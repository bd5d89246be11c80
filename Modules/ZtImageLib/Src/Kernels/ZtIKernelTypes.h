// Records shared by the BC6H/BC7 block-encoder kernels, their dispatcher and
// their callers: the surface and settings records, the processor levels, and
// the four-lane working records of the BC7 search.
//
// The kernels encode four horizontally adjacent 4x4 blocks at a time, one
// block per 32-bit lane of an SSE register. A LaneF holds the same value of
// four blocks (lane k = block k of the group); a LaneI the same for 32-bit
// integers; a LaneMask has each lane either all ones (on) or zero (off).
//
// Only plain records and type names live here, no code: whatever code the two
// compiled versions of the kernels share must not be merged by the linker
// across versions, so every helper lives in the per-version namespace
// (see ZtIKernelLanes.inl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace ztkernel
{

// Pixels of the surface a kernel encodes: four 32-bit floats R, G, B, A per
// pixel. BC7 expects 0..1; BC6H expects the 16-bit half pattern of each
// channel as a float number (0..65535) and ignores alpha.
struct KernelSurface
{
    const float* pixels;
    int32_t width;  // a multiple of 4 when a kernel runs
    int32_t height; // a multiple of 4 when a kernel runs
    // Bytes from one pixel row to the next. 64-bit like every offset formed
    // from it, so that surfaces beyond 2^31 bytes (16384 x 16384 float
    // pixels and more) are addressed correctly.
    ptrdiff_t stride;
};

struct Bc7Settings
{
    // [0] modes 0 and 2, [1] modes 1, 3 and 7, [2] modes 4 and 5, [3] mode 6.
    uint8_t groupEnabled[4];
    int32_t refineCount[8]; // refinement rounds per mode 0..7
    uint8_t skipMode2;
    int32_t fastSkipMode1; // ranked partitions kept for mode 1
    int32_t fastSkipMode3;
    int32_t fastSkipMode7;
    int32_t firstRotationChannel; // first channel rotated into alpha (modes 4, 5)
    int32_t channelRefineCount;   // refinement rounds of the scalar channel (modes 4, 5)
    int32_t channelCount;         // 3 ignores alpha
};

struct Bc6hSettings
{
    uint8_t slowMode; // nonzero tests every mode exhaustively
    uint8_t fastMode; // order of the mode-1 test and the two-subset search in the quick path
    int32_t refineOneSubset;
    int32_t refineTwoSubset;
    int32_t fastSkipThreshold; // partitions kept of 32 in the two-subset search
};

// Level of the processor. ZTI_ISA_NONE is what the classification gives for a
// processor without SSE2; the kernels cannot run there.
enum ZTI_KERNEL_ISA : int32_t
{
    ZTI_ISA_NONE = -1,
    ZTI_ISA_SSE2 = 0,
    ZTI_ISA_SSE4 = 1,
    ZTI_ISA_AVX = 2,
    ZTI_ISA_AVX_F16C = 3,
    ZTI_ISA_AVX2 = 4,
};

typedef __m128 LaneF;
typedef __m128i LaneI;
typedef __m128i LaneMask;

// The largest partitioned BC7 mode has three subsets of two endpoints with
// four channels each: 24 values per block in an endpoint or qep array.
constexpr int kBc7MaxEndpointValues = 24;

// Endpoint arrays (float, and int32 once quantised as "qep") hold eight
// values per subset: endpoint 0 channels 0..3, then endpoint 1 channels 0..3;
// subset s begins at entry 8 * s.
typedef LaneF Bc7Endpoints[kBc7MaxEndpointValues];
typedef LaneI Bc7QuantizedEndpoints[kBc7MaxEndpointValues];

// Index block "qblock": 16 pixel indices of 4 bits, pixel p at bits
// 4 * (p mod 8) of word p / 8.
typedef LaneI Bc7IndexBlock[2];

// Moments of a set of pixels: sums of products RR, RG, RB, RA, GG, GB, GA,
// BB, BA, AA; channel sums R, G, B, A; the pixel count. With 3 channels the
// alpha entries stay 0.
struct PixelMoments
{
    LaneF products[10];
    LaneF sums[4];
    LaneF count;
};

// Working record of the BC7 search for one group of four blocks.
struct Bc7BlockState
{
    LaneF pixels[4][16]; // [channel][pixel], the input times 255, not clamped
    LaneF opaqueError;   // sum of (alpha - 255)^2, or 0 with 3 channels
    LaneF bestError;     // error of the block in `block`; +infinity until the first pack
    LaneI block[5];      // packed block: words 0..3 the 128 bits, word 4 the writer's overflow
    Bc7Settings settings;
};

// Per-channel error weights (red, green, blue, alpha) of the index choice,
// each held four times, one copy per lane: [channel][lane]. Plain squared
// error: every weight is 1. Defined once, outside both compiled versions,
// which read the same table.
extern const float g_ChannelErrorWeights[4][4];

} // namespace ztkernel
