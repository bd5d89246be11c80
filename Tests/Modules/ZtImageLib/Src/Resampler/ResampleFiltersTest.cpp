// Filter kernels against published values and textbook formulas, the filter
// table, and the position mapping of the edge modes.
#include "Resampler/ZtIResampleFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace
{

// One sample of a kernel. A tolerance of 0 demands the exact float.
struct KernelPoint
{
    ResampleKernel kernel;
    const char* name;
    float t;
    float expected;
    float tolerance;
};

TEST(ResampleFilters, KnownValues)
{
    const KernelPoint points[] = {
        {Lanczos3Filter, "lanczos3", 0.5f, 0.6079271f, 1e-6f},
        {Lanczos3Filter, "lanczos3", 1.5f, -0.1350949f, 1e-6f},
        {Lanczos3Filter, "lanczos3", 3.0f, 0.0f, 0.0f},
        {MitchellFilter, "mitchell", 0.0f, 0.8888890f, 1e-6f},
        {CatmullRomFilter, "catmullrom", 0.0f, 1.0f, 0.0f},
        {CatmullRomFilter, "catmullrom", 1.5f, -0.0625f, 1e-7f},
        {BSplineFilter, "bspline", 0.0f, 0.6666667f, 1e-6f},
        {BSplineFilter, "bspline", 1.0f, 0.1666667f, 1e-6f},
        {GaussianFilter, "gaussian", 0.0f, 0.7978846f, 1e-6f},
        {GaussianFilter, "gaussian", 1.0f, 0.0052492f, 1e-6f},
        {GaussianFilter, "gaussian", 1.5f, 0.0f, 0.0f},
        {BlackmanFilter, "blackman", 0.5f, 0.5698060f, 1e-6f},
        {KaiserFilter, "kaiser", 0.5f, 0.6055750f, 1e-6f},
        {KaiserFilter, "kaiser", 2.5f, 0.0282221f, 1e-6f},
        {KaiserFilter, "kaiser", 3.0f, 0.0f, 0.0f},
        {BoxFilter, "box", -0.5f, 1.0f, 0.0f},
        {BoxFilter, "box", 0.5f, 0.0f, 0.0f},
        {BoxFilter, "box", NAN, 0.0f, 0.0f},
        {TentFilter, "bilinear", 0.25f, 0.75f, 0.0f},
        {TentFilter, "bilinear", 1.0f, 0.0f, 0.0f},
        {QuadraticFilter, "quadratic", 0.0f, 1.0f, 0.0f},
        {QuadraticFilter, "quadratic", 0.5f, 0.5f, 0.0f},
        {QuadraticFilter, "quadratic", 1.0f, 0.0f, 0.0f},
        {BellFilter, "bell", 0.0f, 0.75f, 0.0f},
        {BellFilter, "bell", 0.5f, 0.5f, 0.0f},
        {BellFilter, "bell", 1.5f, 0.0f, 0.0f},
        // Values below the cut-off are cleaned to 0 by the windowed-sinc kernels.
        {Lanczos3Filter, "lanczos3", 1.000001f, 0.0f, 0.0f},
        {BlackmanFilter, "blackman", 2.000001f, 0.0f, 0.0f},
    };
    for (const KernelPoint& p : points)
    {
        const float value = p.kernel(p.t);
        EXPECT_NEAR(value, p.expected, p.tolerance) << p.name << " at " << p.t;
    }
    // The cubics return small values as computed: float cancellation makes
    // BSpline(1.99) a tiny negative number rather than 1.7e-7.
    EXPECT_GT(BSplineFilter(1.98f), 0.0f);
    // These bounds show the cubic value near 2 comes back as computed and is not cleaned to 0.
    EXPECT_LT(BSplineFilter(1.98f), 1.25e-5f);
    EXPECT_NE(BSplineFilter(1.99f), 0.0f);
    // Cleaning acts on the kernel's value, not on t: Lanczos3 at 1.000001 gives 0, but at 1.0001
    // the value is large enough to stay.
    EXPECT_NE(Lanczos3Filter(1.0001f), 0.0f);
    // A NaN input gives 0 rather than spreading, as it also does for the box above.
    EXPECT_EQ(KaiserFilter(NAN), 0.0f);
}

// The sinc-based kernels are exactly 1 at 0 and exactly 0 at every other integer
// inside their support.
TEST(ResampleFilters, SincKernelsInterpolateAtIntegers)
{
    // Table indices 3 to 10 are kaiser and lanczos2 to lanczos64, and 14 is blackman, following
    // the order in TableNamesAndSupports.
    for (uint32_t f : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 14u})
    {
        const ResampleFilter& filter = ResampleFilters[f];
        EXPECT_EQ(filter.kernel(0.0f), 1.0f) << filter.name;
        // This checks every nonzero integer up to the support on both sides, for example 1, 2 and
        // 3 for lanczos3.
        for (int k = 1; (float)k <= filter.support; ++k)
        {
            EXPECT_EQ(filter.kernel((float)k), 0.0f) << filter.name << " at " << k;
            EXPECT_EQ(filter.kernel((float)-k), 0.0f) << filter.name << " at " << -k;
        }
    }
}

TEST(ResampleFilters, KernelsAreEvenAndVanishAtTheirSupport)
{
    for (uint32_t f = 0; f < ZTI_RESAMPLE_FILTER_COUNT; ++f)
    {
        const ResampleFilter& filter = ResampleFilters[f];
        // Every kernel must be exactly 0 at its support and beyond it.
        EXPECT_EQ(filter.kernel(filter.support), 0.0f) << filter.name;
        EXPECT_EQ(filter.kernel(filter.support * 1.5f), 0.0f) << filter.name;
        // The box is skipped on the negative side because it is half-open: box(-0.5) is 1 while
        // box(0.5) is 0.
        if (f == ZTI_RF_BOX)
            continue;
        EXPECT_EQ(filter.kernel(-filter.support), 0.0f) << filter.name;
        for (int i = 0; i <= 400; ++i)
        {
            const float t = filter.support * (float)i / 400.0f;
            // 401 samples from 0 to the support must be exactly symmetric, not just close.
            EXPECT_EQ(filter.kernel(t), filter.kernel(-t)) << filter.name << " at " << t;
        }
    }
}

// Textbook definitions in double precision: the kernels must follow them to
// float accuracy over the whole support.
double TextbookSinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

double TextbookBlackmanWindow(double u)
{
    return 0.42659071 + 0.49656062 * std::cos(M_PI * u) + 0.07684867 * std::cos(2.0 * M_PI * u);
}

// This is the cubic family with parameters b and c, valid for t >= 0 and 0 from t = 2 on. For
// example, b = 1, c = 0 gives (6 - 2) / 6 = 0.6667 at t = 0 and (-1 + 6 - 12 + 8) / 6 = 0.1667 at
// t = 1, matching the bspline points above.
double TextbookCubic(double b, double c, double t)
{
    if (t < 1.0)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6.0;
    if (t < 2.0)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
                (8 * b + 24 * c)) /
               6.0;
    return 0.0;
}

// t / 3 scales the support of 3 to the unit window. At t = 3 the Bessel argument is 0, so the
// window is 1 / I0(alpha) and sinc(3) makes the product 0.
double TextbookKaiser(double t)
{
    const double alpha = 4.1225877;
    return std::cyl_bessel_i(0.0, alpha * std::sqrt(1.0 - (t / 3.0) * (t / 3.0))) /
           std::cyl_bessel_i(0.0, alpha) * TextbookSinc(t);
}

TEST(ResampleFilters, FollowTextbookDefinitions)
{
    struct Reference
    {
        uint32_t filter;
        std::function<double(double)> value;
    };
    // Each n yields sinc(t) windowed by sinc(t / n), the Lanczos kernel of support n.
    const auto lanczos = [](double n)
    { return [n](double t) { return TextbookSinc(t) * TextbookSinc(t / n); }; };
    // The gaussian reference at 0 is sqrt(2 / pi) = 0.7978846 times a Blackman window whose
    // coefficients sum to 1, which matches the known value above.
    const Reference references[] = {
        {ZTI_RF_TENT, [](double t) { return 1.0 - t; }},
        {ZTI_RF_QUADRATIC,
         [](double t) { return t < 0.5 ? 1.0 - 2.0 * t * t : 0.5 * (t - 1.0) * (2.0 * t - 3.0); }},
        {ZTI_RF_KAISER, TextbookKaiser},
        {ZTI_RF_LANCZOS2, lanczos(2)},
        {ZTI_RF_LANCZOS3, lanczos(3)},
        {ZTI_RF_LANCZOS4, lanczos(4)},
        {ZTI_RF_LANCZOS6, lanczos(6)},
        {ZTI_RF_LANCZOS8, lanczos(8)},
        {ZTI_RF_LANCZOS12, lanczos(12)},
        {ZTI_RF_LANCZOS64, lanczos(64)},
        {ZTI_RF_MITCHELL, [](double t) { return TextbookCubic(1.0 / 3.0, 1.0 / 3.0, t); }},
        {ZTI_RF_CATROM, [](double t) { return TextbookCubic(0.0, 0.5, t); }},
        {ZTI_RF_BSPLINE, [](double t) { return TextbookCubic(1.0, 0.0, t); }},
        {ZTI_RF_BLACKMAN, [](double t) { return TextbookSinc(t) * TextbookBlackmanWindow(t / 3.0); }},
        {ZTI_RF_GAUSSIAN, [](double t)
         { return std::exp(-2.0 * t * t) * std::sqrt(2.0 / M_PI) * TextbookBlackmanWindow(t / 1.25); }},
        {ZTI_RF_BELL, [](double t) { return t < 0.5 ? 0.75 - t * t : 0.5 * (t - 1.5) * (t - 1.5); }},
    };
    for (const Reference& reference : references)
    {
        const ResampleFilter& filter = ResampleFilters[reference.filter];
        // The samples run from 0 up to just below the support, so the cut-off itself is left to
        // the test above.
        for (int i = 0; i < 1000; ++i)
        {
            const float t = filter.support * (float)i / 1000.0f;
            const double expected = reference.value(t);
            const float value = filter.kernel(t);
            // The windowed-sinc kernels clean residues below 1.25e-5 to 0.
            EXPECT_NEAR(value, expected, 2e-6 + 1.3e-5 * (value == 0.0f)) << filter.name << " at " << t;
        }
    }
}

TEST(ResampleFilters, TableNamesAndSupports)
{
    const char* const names[] = {"box",        "bilinear", "quadratic", "kaiser",    "lanczos2",  "lanczos3",
                                 "lanczos4",   "lanczos6", "lanczos8",  "lanczos12", "lanczos64", "mitchell",
                                 "catmullrom", "bspline",  "blackman",  "gaussian",  "bell"};
    // The supports are listed in table order, from box 0.5 to bell 1.5.
    const float supports[] = {0.5f,  1.0f,  1.0f, 3.0f, 2.0f, 3.0f, 4.0f,  6.0f, 8.0f,
                              12.0f, 64.0f, 2.0f, 2.0f, 2.0f, 3.0f, 1.25f, 1.5f};
    for (uint32_t f = 0; f < ZTI_RESAMPLE_FILTER_COUNT; ++f)
    {
        EXPECT_STREQ(ResampleFilters[f].name, names[f]);
        EXPECT_STREQ(ResampleFilterNames[f], names[f]);
        EXPECT_EQ(ResampleFilters[f].support, supports[f]) << names[f];
    }
    // The table must hold these exact functions, not only functions that give the same values.
    EXPECT_EQ(ResampleFilters[ZTI_RF_CATROM].kernel, CatmullRomFilter);
    EXPECT_EQ(ResampleFilters[ZTI_RF_TENT].kernel, TentFilter);
}

TEST(ResampleFilters, EdgeModesMapPositions)
{
    struct Case
    {
        int32_t wrap;
        int32_t position;
        uint32_t count;
        uint32_t expected;
    };
    // Unknown modes 7 and -1 map like clamp. The extreme cases check the mapping without overflow:
    // INT32_MIN is -2 modulo 3, so wrap gives 1, and 70000 wraps to 70000 - 65536 = 4464. With a
    // count of 1, every mode gives 0.
    const Case cases[] = {
        {ZTI_WM_MIRROR, -1, 4, 1},
        {ZTI_WM_MIRROR, -5, 4, 3},
        {ZTI_WM_MIRROR, 4, 4, 3},
        {ZTI_WM_MIRROR, 7, 4, 0},
        {ZTI_WM_MIRROR, 9, 4, 0},
        {ZTI_WM_MIRROR, 2, 4, 2},
        {ZTI_WM_MIRROR, -1, 1, 0},
        {ZTI_WM_MIRROR, 1, 1, 0},
        {ZTI_WM_WRAP, -1, 4, 3},
        {ZTI_WM_WRAP, -4, 4, 0},
        {ZTI_WM_WRAP, 5, 4, 1},
        {ZTI_WM_WRAP, -9, 4, 3},
        {ZTI_WM_WRAP, 3, 1, 0},
        {ZTI_WM_CLAMP, -3, 4, 0},
        {ZTI_WM_CLAMP, 6, 4, 3},
        {ZTI_WM_CLAMP, 2, 4, 2},
        {7, -3, 4, 0},
        {7, 6, 4, 3},
        {-1, 9, 4, 3},
        {ZTI_WM_WRAP, INT32_MIN, 3, 1},
        {ZTI_WM_MIRROR, INT32_MIN, 5, 4},
        {ZTI_WM_MIRROR, INT32_MAX, 5, 0},
        {ZTI_WM_WRAP, 70000, 65536, 4464},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WrapSamplePosition(c.position, c.count, (ZTI_WRAP_MODES)c.wrap), c.expected)
            << "wrap " << c.wrap << " position " << c.position << " count " << c.count;
    }
}

} // namespace
