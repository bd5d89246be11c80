// BC6H endpoint quantisation: the rounding, clamping and window rules on a table of cases, and
// the unquantised float endpoints checked against the reference decoder for every precision.
#include "ZtIKernelPackTestVersions.h"

#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
using namespace packtest;

// An empty fixture: the typed tests below run once for each kernel version in KernelVersions,
// through KernelVersionTest<V>.
template <class V> class Bc6hQuantize : public KernelVersionTest<V>
{
};
// Registers the suite over KernelVersions, with KernelVersionName giving each instantiation its
// name.
TYPED_TEST_SUITE(Bc6hQuantize, KernelVersions, KernelVersionName);

// A state whose four lanes share one precision and window.
template <class State> void SetPrecision(State& state, int bits, int low, int high)
{
    state.endpointBits = _mm_set1_epi32(bits);
    // All four channels get bounds, though the fourth-channel case in the table shows that the
    // quantiser leaves channel 3 outside the window.
    for (int c = 0; c < 4; ++c)
    {
        // quantBounds holds the low bound of channels 0..3 in entries 0..3 and the high bound in
        // entries 4..7.
        state.quantBounds[c] = _mm_set1_epi32(low);
        state.quantBounds[4 + c] = _mm_set1_epi32(high);
    }
}

// One row of the table: q is the value expected in both endpoints of the channel, and unquantised
// is the float expected back in the first endpoint.
struct QuantizeCase
{
    const char* what;
    int bits, low, high; // precision and window (the same for channels 0..2)
    int channel;         // 3: the fourth channel, which the window does not touch
    float value;
    int q;
    float unquantised;
};

TYPED_TEST(Bc6hQuantize, TableOfCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Worked rows: at 7 bits, 32000 * 127 / 65535 is about 62.01, which rounds to 62; at 6 bits,
    // 1560.4 * 63 / 65535 is about 1.50004, which rounds up to 2; in "window raises", 0 quantises
    // to 0 and is then lifted to the low bound 100.
    const QuantizeCase cases[] = {
        {"zero gives 0", 10, 0, 1023, 0, 0.0f, 0, 0.0f},
        {"top gives 65535", 10, 0, 1023, 1, 65535.0f, 1023, 65535.0f},
        {"above 65535 clamps to the top", 10, 0, 1023, 2, 70000.0f, 1023, 65535.0f},
        {"negative gives 0", 11, 0, 2047, 0, -5.0f, 0, 0.0f},
        {"not a number gives 0", 11, 0, 2047, 1, nan, 0, 0.0f},
        {"16 bits unquantise to themselves", 16, 0, 65535, 0, 12345.0f, 12345, 12345.0f},
        {"16-bit top", 16, 0, 65535, 1, 65535.0f, 65535, 65535.0f},
        {"a value rounds to the nearest step", 7, 0, 127, 2, 32000.0f, 62, 125.0f * 256.0f},
        {"half a step rounds up", 6, 0, 63, 0, 1560.4f, 2, 5.0f * 512.0f},
        {"window raises", 10, 100, 200, 0, 0.0f, 100, 201.0f * 32.0f},
        {"window lowers", 10, 100, 200, 1, 65535.0f, 200, 401.0f * 32.0f},
        {"the fourth channel ignores the window", 10, 100, 200, 3, 65535.0f, 1023, 65535.0f},
    };
    for (const QuantizeCase& c : cases)
    {
        // Zeroed so that no field other than precision and window carries over between cases.
        typename TypeParam::Bc6hState state = {};
        SetPrecision(state, c.bits, c.low, c.high);
        LaneI qep[8];
        LaneF endpoints[8];
        for (int i = 0; i < 8; ++i)
        {
            qep[i] = _mm_setzero_si128();
            // Entries 0..3 are the first endpoint's channels and 4..7 the second's; only channel c
            // of both endpoints holds the value, and the others hold 0.
            endpoints[i] = _mm_set1_ps(i % 4 == c.channel ? c.value : 0.0f);
        }
        // MaskOfBits(15) turns on all four lanes; the count 1 goes with these eight entries, as 2
        // goes with sixteen in the next test.
        TypeParam::QuantizeBc6hEndpoints(&state, qep, endpoints, 1, MaskOfBits(15));
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(LaneI32(qep[c.channel], lane), c.q) << c.what;
            EXPECT_EQ(LaneF32(endpoints[c.channel], lane), c.unquantised) << c.what;
            EXPECT_EQ(LaneI32(qep[4 + c.channel], lane), c.q) << c.what;
        }
    }
}

// Over every precision the encoder uses and values across the whole range, the float endpoints
// after quantisation are exactly what the reference decoder unquantises the stored value to;
// each lane may have its own precision; lanes that are off keep their values.
TYPED_TEST(Bc6hQuantize, UnquantisedEndpointsAreWhatADecoderInterpolates)
{
    const int precisions[] = {6, 7, 8, 9, 10, 11, 12, 16};
    // Rotating the list gives each lane a different precision per pass, and over the eight passes
    // every lane sees every precision.
    for (int first = 0; first < 8; ++first)
    {
        int32_t bits[4];
        for (int lane = 0; lane < 4; ++lane)
            bits[lane] = precisions[(first + lane) % 8];
        typename TypeParam::Bc6hState state = {};
        state.endpointBits = LanesI(bits);
        for (int c = 0; c < 4; ++c)
        {
            state.quantBounds[c] = _mm_setzero_si128();
            // A window of 0..top for each lane's own precision, so the window never clamps here
            // and only rounding is checked.
            state.quantBounds[4 + c] =
                Lanes((1 << bits[0]) - 1, (1 << bits[1]) - 1, (1 << bits[2]) - 1, (1 << bits[3]) - 1);
        }
        // Each batch advances by 16 * 37.3, so the entries continue the 37.3 spacing across
        // batches; values past 65535 are held at 65535 by the fmin.
        for (float start = 0.0f; start < 65536.0f; start += 16.0f * 37.3f)
        {
            LaneI qep[16];
            LaneF endpoints[16];
            for (int i = 0; i < 16; ++i)
            {
                // -7 can never be a quantised value, so finding it afterwards shows that an off
                // lane was not written.
                qep[i] = _mm_set1_epi32(-7);
                endpoints[i] = _mm_set1_ps(std::fmin(start + 37.3f * float(i), 65535.0f));
            }
            // 0xD is binary 1101: lanes 0, 2 and 3 are on, and lane 1 is off.
            const int maskBits = 0xD;
            TypeParam::QuantizeBc6hEndpoints(&state, qep, endpoints, 2, MaskOfBits(maskBits));
            for (int lane = 0; lane < 4; ++lane)
            {
                for (int i = 0; i < 16; ++i)
                {
                    const int q = LaneI32(qep[i], lane);
                    if (!(maskBits >> lane & 1))
                    {
                        ASSERT_EQ(q, -7);
                        continue;
                    }
                    ASSERT_GE(q, 0);
                    ASSERT_LE(q, (1 << bits[lane]) - 1);
                    const float source = std::fmin(start + 37.3f * float(i), 65535.0f);
                    // Rounding to the nearest step lands within half a step of the exact scaled
                    // value; the extra 0.0001 absorbs float error in the reference.
                    ASSERT_NEAR(float(q), source * float((1 << bits[lane]) - 1) / 65535.0f, 0.5001f);
                    ASSERT_EQ(LaneF32(endpoints[i], lane),
                              float(testsupport::Bc6hUnquantize(q, bits[lane], false)))
                        << "bits " << bits[lane] << " q " << q;
                }
            }
        }
    }
}

} // namespace

namespace
{
using namespace packtest;

// Each of the nine cases is equally likely; cases 7 and 8 fall to the default, whose whole numbers
// up to 139999 lie above 65535 about half the time.
float HostileSample(std::mt19937& random)
{
    switch (random() % 9)
    {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -std::numeric_limits<float>::infinity();
    case 3:
        return -1e30f;
    case 4:
        return 1e30f;
    case 5:
        return 3e9f; // its quantised value passes 2^31
    case 6:
        return -0.0f;
    default:
        return float(random() % 140000);
    }
}

// Values the encoder never passes (not numbers, infinities, negatives, far above the range) with
// a precision and a window per lane: every quantised value stays inside 0..top and the window,
// and both compiled versions give the same bits.
TEST(Bc6hQuantizeVersions, HostileValuesStayInRangeAndAgree)
{
    const int precisions[] = {6, 7, 8, 9, 10, 11, 12, 16};
    // Without SSE4.1 only version 0 runs, and the cross-version comparison at the end is skipped.
    const bool haveSse41 = KernelVersionTest<KernelVersion<1>>::Runnable(KernelVersion<1>::kLevel);
    // Equal sizes let the memcpy below carry version 0's state into version 1's state type.
    static_assert(sizeof(KernelVersion<0>::Bc6hState) == sizeof(KernelVersion<1>::Bc6hState));
    // A fixed seed makes every round repeatable, so the round number in a failure message
    // identifies it.
    std::mt19937 random(26);
    for (int round = 0; round < 200; ++round)
    {
        KernelVersion<0>::Bc6hState state = {};
        int32_t bits[4], low[3][4], high[3][4];
        for (int lane = 0; lane < 4; ++lane)
        {
            bits[lane] = precisions[random() % 8];
            const int top = (1 << bits[lane]) - 1;
            for (int c = 0; c < 3; ++c)
            {
                low[c][lane] = int(random() % uint32_t(top + 1));
                // The high bound is drawn from low..top, so the window is never empty and never
                // leaves the precision's range.
                high[c][lane] = low[c][lane] + int(random() % uint32_t(top - low[c][lane] + 1));
            }
        }
        state.endpointBits = LanesI(bits);
        for (int c = 0; c < 3; ++c)
        {
            state.quantBounds[c] = LanesI(low[c]);
            state.quantBounds[4 + c] = LanesI(high[c]);
        }
        LaneF source[16];
        for (LaneF& value : source)
            value = _mm_setr_ps(HostileSample(random), HostileSample(random), HostileSample(random),
                                HostileSample(random));
        // 1 + random() % 15 yields 1..15, so at least one lane is always on.
        const int maskBits = int(1 + random() % 15);

        LaneI qep[2][16];
        LaneF endpoints[2][16];
        for (int version = 0; version < (haveSse41 ? 2 : 1); ++version)
        {
            for (int i = 0; i < 16; ++i)
            {
                qep[version][i] = _mm_set1_epi32(-7);
                // Every version starts from the same inputs, since the quantiser writes its
                // unquantised floats back into endpoints.
                endpoints[version][i] = source[i];
            }
            if (version == 0)
                KernelVersion<0>::QuantizeBc6hEndpoints(&state, qep[0], endpoints[0], 2,
                                                        MaskOfBits(maskBits));
            else
            {
                KernelVersion<1>::Bc6hState copy;
                std::memcpy(&copy, &state, sizeof copy);
                KernelVersion<1>::QuantizeBc6hEndpoints(&copy, qep[1], endpoints[1], 2, MaskOfBits(maskBits));
            }
            for (int lane = 0; lane < 4; ++lane)
                for (int i = 0; i < 16; ++i)
                {
                    const int q = LaneI32(qep[version][i], lane);
                    if (!(maskBits >> lane & 1))
                    {
                        ASSERT_EQ(q, -7);
                        continue;
                    }
                    // Channels 0..2 must stay inside their window, while channel 3 is only held to
                    // 0..top.
                    const int c = i % 4;
                    ASSERT_GE(q, c < 3 ? low[c][lane] : 0) << "round " << round;
                    ASSERT_LE(q, c < 3 ? high[c][lane] : (1 << bits[lane]) - 1) << "round " << round;
                    ASSERT_EQ(LaneF32(endpoints[version][i], lane),
                              float(testsupport::Bc6hUnquantize(q, bits[lane], false)));
                }
        }
        if (haveSse41)
        {
            // The comparison covers every lane, off lanes too, so both versions must also leave
            // the -7 sentinels and the untouched floats alike.
            ASSERT_EQ(std::memcmp(qep[0], qep[1], sizeof qep[0]), 0) << "round " << round;
            // memcmp compares bits, so NaN sources left in off lanes compare equal, which a float
            // == would reject.
            ASSERT_EQ(std::memcmp(endpoints[0], endpoints[1], sizeof endpoints[0]), 0) << "round " << round;
        }
    }
}

} // namespace
