// Resampling filter kernels, the table that names them and the edge handling of
// sample positions. The kernels are pure functions of a distance in filter units;
// their exact float/double arithmetic is fixed because every resize and mip level
// is normalised from their values.
#pragma once

#include <cstdint>

enum ZTI_RESAMPLE_FILTERS : int32_t
{
    ZTI_RF_BOX = 0,
    ZTI_RF_TENT = 1,
    ZTI_RF_QUADRATIC = 2,
    ZTI_RF_KAISER = 3,
    ZTI_RF_LANCZOS2 = 4,
    ZTI_RF_LANCZOS3 = 5,
    ZTI_RF_LANCZOS4 = 6,
    ZTI_RF_LANCZOS6 = 7,
    ZTI_RF_LANCZOS8 = 8,
    ZTI_RF_LANCZOS12 = 9,
    ZTI_RF_LANCZOS64 = 10,
    ZTI_RF_MITCHELL = 11,
    ZTI_RF_CATROM = 12,
    ZTI_RF_BSPLINE = 13,
    ZTI_RF_BLACKMAN = 14,
    ZTI_RF_GAUSSIAN = 15,
    ZTI_RF_BELL = 16,
};

// Number of rows of ResampleFilters; filter values at or above it are invalid.
constexpr uint32_t ZTI_RESAMPLE_FILTER_COUNT = 17;

// Edge handling of positions outside the source; any other value clamps.
enum ZTI_WRAP_MODES : int32_t
{
    ZTI_WM_CLAMP = 0,
    ZTI_WM_WRAP = 1,
    ZTI_WM_MIRROR = 2,
};

using ResampleKernel = float (*)(float);

struct ResampleFilter
{
    const char* name;
    ResampleKernel kernel;
    float support; // half width in source samples at scale 1; the kernel is 0 at and beyond it
};

extern const ResampleFilter ResampleFilters[ZTI_RESAMPLE_FILTER_COUNT];
extern const char* const ResampleFilterNames[ZTI_RESAMPLE_FILTER_COUNT];

float BoxFilter(float x);
float TentFilter(float x);
float QuadraticFilter(float x);
float KaiserFilter(float x);
float Lanczos2Filter(float x);
float Lanczos3Filter(float x);
float Lanczos4Filter(float x);
float Lanczos6Filter(float x);
float Lanczos8Filter(float x);
float Lanczos12Filter(float x);
float Lanczos64Filter(float x);
float MitchellFilter(float x);
float CatmullRomFilter(float x);
float BSplineFilter(float x);
float BlackmanFilter(float x);
float GaussianFilter(float x);
float BellFilter(float x);

// Maps an integer sample position onto a source axis of count samples (count >= 1).
// Mirror does not repeat the low edge sample (-1 -> 1) but repeats the high one
// (count -> count - 1).
uint32_t WrapSamplePosition(int32_t position, uint32_t count, ZTI_WRAP_MODES wrap);
