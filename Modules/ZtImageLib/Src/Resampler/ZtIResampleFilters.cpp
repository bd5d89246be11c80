// The 17 resampling kernels and the position mapping of the edge modes. Every
// step keeps the precision it is written in (float or double) because the
// contributor weights, and so every resized pixel, follow from these values.
#include "Resampler/ZtIResampleFilters.h"

#include <cmath>

namespace
{

constexpr double kPi = 3.141592653589793;

// sin(pi u) / (pi u), with a short series near 0 where the quotient loses digits.
double Sinc(float u)
{
    const double y = static_cast<double>(u) * kPi;
    if (y >= 0.01 || y <= -0.01)
        return std::sin(y) / y;
    return ((y * y) * 0.008333333333333333 - 0.16666666666666666) * y * y + 1.0;
}

// Tiny residues (such as sin(k pi) at the integers) would otherwise become weights.
float Clean(double r)
{
    return std::fabs(r) >= 1.25e-5 ? static_cast<float>(r) : 0.0f;
}

// Exact Blackman window on [0, 1]: W(0) = 1.
float BlackmanWindow(double u)
{
    return static_cast<float>(std::cos(u * kPi) * 0.49656062 + std::cos(u * 6.283185307179586) * 0.07684867 +
                              0.42659071);
}

// Power series of the modified Bessel function I0, taking half its argument.
double BesselI0Series(double half)
{
    double sum = 1.0;
    double term = 1.0;
    double k = 0.0;
    for (;;)
    {
        k += 1.0;
        term *= half / k;
        const double d = term * term;
        sum += d;
        if (d <= sum * 1e-16)
            return sum;
    }
}

template <int N> float LanczosFilter(float x)
{
    constexpr float inverseLobes = 1.0f / static_cast<float>(N);
    const float t = std::fabs(x);
    if (t >= static_cast<float>(N))
        return 0.0f;
    return Clean(Sinc(t * inverseLobes) * Sinc(t));
}

// A cubic of the (b, c) family as six times its polynomial pieces: on [0, 1)
// inner3 t^3 + inner2 t^2 + inner0, on [1, 2) outer3 t^3 + outer2 t^2 +
// outer1 t + outer0, summed left to right in float and divided by six as a
// multiplication.
struct CubicPieces
{
    float inner3, inner2, inner0;
    float outer3, outer2, outer1, outer0;
};

constexpr CubicPieces kMitchell = {7.0f,  -12.0f, 5.3333335f, -2.3333335f,
                                   12.0f, -20.0f, 10.666667f};                         // b = c = 1/3
constexpr CubicPieces kCatmullRom = {9.0f, -15.0f, 6.0f, -3.0f, 15.0f, -24.0f, 12.0f}; // b = 0, c = 1/2
constexpr CubicPieces kBSpline = {3.0f, -6.0f, 4.0f, -1.0f, 6.0f, -12.0f, 8.0f};       // b = 1, c = 0

float CubicFilter(float x, const CubicPieces& p)
{
    const float t = std::fabs(x);
    const float t2 = x * x;
    const float t3 = t2 * t;
    if (t < 1.0f)
        return (t3 * p.inner3 + t2 * p.inner2 + p.inner0) * 0.16666667f;
    if (t < 2.0f)
        return (t3 * p.outer3 + t2 * p.outer2 + t * p.outer1 + p.outer0) * 0.16666667f;
    return 0.0f;
}

} // namespace

float BoxFilter(float x)
{
    return (x >= -0.5f && x < 0.5f) ? 1.0f : 0.0f;
}

float TentFilter(float x)
{
    const float t = std::fabs(x);
    if (t >= 1.0f)
        return 0.0f;
    return 1.0f - t;
}

float QuadraticFilter(float x)
{
    const float t = std::fabs(x);
    if (t >= 1.0f)
        return 0.0f;
    if (t >= 0.5f)
        return t * t - t * 2.5f + 1.5f;
    return 1.0f - t * t * 2.0f;
}

float KaiserFilter(float x)
{
    const float t = std::fabs(x);
    // Written as a negated comparison so that NaN also gives 0 and never reaches
    // the series, which would not converge on it.
    if (!(t < 3.0f))
        return 0.0f;
    // Kaiser's parameter for 40 dB attenuation.
    static const double alpha = std::exp(std::log(11.122596799999998) * 0.4) + 1.5014944;
    const double s = Sinc(t);
    const double r = static_cast<double>(t * 0.33333334f);
    const double h = std::sqrt(1.0 - r * r) * alpha * 0.5;
    return Clean(BesselI0Series(h) / BesselI0Series(alpha * 0.5) * s);
}

float Lanczos2Filter(float x)
{
    return LanczosFilter<2>(x);
}

float Lanczos3Filter(float x)
{
    return LanczosFilter<3>(x);
}

float Lanczos4Filter(float x)
{
    return LanczosFilter<4>(x);
}

float Lanczos6Filter(float x)
{
    return LanczosFilter<6>(x);
}

float Lanczos8Filter(float x)
{
    return LanczosFilter<8>(x);
}

float Lanczos12Filter(float x)
{
    return LanczosFilter<12>(x);
}

float Lanczos64Filter(float x)
{
    return LanczosFilter<64>(x);
}

float MitchellFilter(float x)
{
    return CubicFilter(x, kMitchell);
}

float CatmullRomFilter(float x)
{
    return CubicFilter(x, kCatmullRom);
}

float BSplineFilter(float x)
{
    return CubicFilter(x, kBSpline);
}

float BlackmanFilter(float x)
{
    const float t = std::fabs(x);
    if (t >= 3.0f)
        return 0.0f;
    const double s = Sinc(t);
    const double u = static_cast<double>(t * 0.33333334f);
    return Clean(static_cast<double>(BlackmanWindow(u)) * s);
}

// Gaussian of standard deviation 1/2 under the Blackman window W(t / 1.25).
float GaussianFilter(float x)
{
    const float t = std::fabs(x);
    if (t >= 1.25f)
        return 0.0f;
    const double u = static_cast<double>(t * 0.8f);
    const double e = std::exp(static_cast<double>(t) * static_cast<double>(t) * -2.0);
    return Clean((static_cast<double>(BlackmanWindow(u)) * e) * std::sqrt(0.6366197723675814));
}

float BellFilter(float x)
{
    const float t = std::fabs(x);
    if (t < 0.5f)
        return 0.75f - t * t;
    if (t < 1.5f)
        return (t - 1.5f) * (t - 1.5f) * 0.5f;
    return 0.0f;
}

const ResampleFilter ResampleFilters[ZTI_RESAMPLE_FILTER_COUNT] = {
    {"box", BoxFilter, 0.5f},
    {"bilinear", TentFilter, 1.0f},
    {"quadratic", QuadraticFilter, 1.0f},
    {"kaiser", KaiserFilter, 3.0f},
    {"lanczos2", Lanczos2Filter, 2.0f},
    {"lanczos3", Lanczos3Filter, 3.0f},
    {"lanczos4", Lanczos4Filter, 4.0f},
    {"lanczos6", Lanczos6Filter, 6.0f},
    {"lanczos8", Lanczos8Filter, 8.0f},
    {"lanczos12", Lanczos12Filter, 12.0f},
    {"lanczos64", Lanczos64Filter, 64.0f},
    {"mitchell", MitchellFilter, 2.0f},
    {"catmullrom", CatmullRomFilter, 2.0f},
    {"bspline", BSplineFilter, 2.0f},
    {"blackman", BlackmanFilter, 3.0f},
    {"gaussian", GaussianFilter, 1.25f},
    {"bell", BellFilter, 1.5f},
};

const char* const ResampleFilterNames[ZTI_RESAMPLE_FILTER_COUNT] = {
    "box",        "bilinear", "quadratic", "kaiser",    "lanczos2",  "lanczos3",
    "lanczos4",   "lanczos6", "lanczos8",  "lanczos12", "lanczos64", "mitchell",
    "catmullrom", "bspline",  "blackman",  "gaussian",  "bell",
};

uint32_t WrapSamplePosition(int32_t position, uint32_t count, ZTI_WRAP_MODES wrap)
{
    // 64-bit arithmetic: negating INT32_MIN and 2n - j - 1 must not overflow.
    const int64_t j = position;
    const int64_t n = count;
    switch (wrap)
    {
    case ZTI_WM_WRAP:
        if (j >= 0)
            return static_cast<uint32_t>(j % n);
        else
        {
            const int64_t r = (-j) % n;
            return r == 0 ? 0u : static_cast<uint32_t>(n - r);
        }
    case ZTI_WM_MIRROR:
        if (j < 0)
            return static_cast<uint32_t>(-j < n - 1 ? -j : n - 1);
        if (j < n)
            return static_cast<uint32_t>(j);
        return static_cast<uint32_t>(2 * n - j - 1 > 0 ? 2 * n - j - 1 : 0);
    default:
        if (j < 0)
            return 0;
        if (j > n - 1)
            return static_cast<uint32_t>(n - 1);
        return static_cast<uint32_t>(j);
    }
}
