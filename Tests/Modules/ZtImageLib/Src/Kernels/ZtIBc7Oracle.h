// Test oracle: the BC7 estimation and quantisation steps written plainly for
// one block, with scalar arithmetic in the same order as the four-lane
// kernels and the same estimate instructions, so that on one machine every
// lane of the kernels must match it bit for bit. Tables come from the test
// decoder in Tests/Support, not from the kernels.
#pragma once

#include "Support/DecodeBc6hBc7.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace bc7oracle
{

// One block as the oracle reads it. The kernels hold the same data as four lanes.
struct Block
{
    float pixels[4][16]; // [channel][pixel], 0..255 scale
};

// cvttss truncates toward zero. Inputs outside the int32 range and inputs that are not a number
// give INT_MIN.
inline int32_t Trunc(float x)
{
    return _mm_cvttss_si32(_mm_set_ss(x));
}
// Keeps the low 32 bits of a 64-bit result, so that overflow wraps the way 32-bit lane arithmetic
// does.
inline int32_t Wrap(int64_t x)
{
    return static_cast<int32_t>(static_cast<uint32_t>(x));
}
// The hardware estimate is followed by one Newton step, r(2 - xr). Because the estimate may differ
// between processors, bit-exact agreement holds only on one machine.
inline float Rcp(float x)
{
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    return r * (2.0f - x * r);
}
// The reciprocal square root estimate is refined by one Newton step, r(3 - xr²)/2. For example, x
// = 4 gives about 0.5.
inline float Rsqrt(float x)
{
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return r * (3.0f - x * r * r) * 0.5f;
}
// Written as a < b ? a : b, so when either input is not a number the second one comes back, as
// with minss. In FitAxisEndpoints the running value is passed second, so a projection that is not
// a number is skipped.
inline float MinF(float a, float b)
{
    return a < b ? a : b;
}
inline float MaxF(float a, float b)
{
    return a > b ? a : b;
}
inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Builds 2 bits per pixel, holding pixel p's subset at bits 2p..2p+1. Partitions 64 and up are
// three-subset shapes, indexed by partition & 63.
inline uint32_t PartitionWord(int partition)
{
    const int subsets = partition < 64 ? 2 : 3;
    uint32_t word = 0;
    for (int p = 0; p < 16; ++p)
        word |= static_cast<uint32_t>(testsupport::Bc7PartitionSubset(subsets, partition & 63, p)) << (2 * p);
    return word;
}

// Sets bit p for each pixel whose 2-bit field in the partition word equals `subset`.
inline uint32_t SubsetMask(int partition, int subset)
{
    const uint32_t word = PartitionWord(partition);
    uint32_t mask = 0;
    for (int p = 0; p < 16; ++p)
        if (((word >> (2 * p)) & 3) == static_cast<uint32_t>(subset))
            mask |= 1u << p;
    return mask;
}

// Indexes a symmetric 4×4 matrix stored as its 10 upper-triangle entries. Pair(c, d) == Pair(d,
// c). The diagonal sits at 0, 4, 7 and 9, and for example (1, 2) maps to 5.
inline int Pair(int c, int d)
{
    static const int kPair[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
    return kPair[c][d];
}

// Raw first and second moments of the masked pixels: per-channel sums, the packed products
// x_c·x_d, and the number of pixels.
struct Moments
{
    float products[10] = {};
    float sums[4] = {};
    float count = 0;
};

inline Moments ComputeMoments(const Block& b, uint32_t mask, int channels)
{
    Moments m;
    for (int p = 0; p < 16; ++p)
    {
        // Pixels outside the mask are multiplied by 0 rather than skipped, so every pixel goes
        // through the same operations. Channels at or above `channels` keep their zero sums.
        const float w = ((mask >> p) & 1) ? 1.0f : 0.0f;
        float x[4];
        for (int c = 0; c < channels; ++c)
            x[c] = b.pixels[c][p] * w;
        m.count += w;
        for (int c = 0; c < channels; ++c)
        {
            m.sums[c] += x[c];
            for (int d = c; d < channels; ++d)
                m.products[Pair(c, d)] += x[c] * x[d];
        }
    }
    return m;
}

// Computes v = m·v for the first n channels. The temporary r keeps the old v intact until every
// row is done.
inline void MatVec(float v[4], const float m[10], int n)
{
    float r[4];
    for (int i = 0; i < n; ++i)
    {
        float s = m[Pair(i, 0)] * v[0];
        for (int j = 1; j < n; ++j)
            s += m[Pair(i, j)] * v[j];
        r[i] = s;
    }
    for (int i = 0; i < n; ++i)
        v[i] = r[i];
}

inline float SquaredLength(const float v[4], int n)
{
    float s = v[0] * v[0];
    for (int i = 1; i < n; ++i)
        s += v[i] * v[i];
    return s;
}

// Starts from the all-ones vector, applies the matrix `products` times, and normalises after every
// second product. So 8 products normalise 4 times, and 4 products normalise twice; an even count
// leaves v at unit length.
inline void PowerIterate(float v[4], const float m[10], int n, int products)
{
    for (int i = 0; i < 4; ++i)
        v[i] = 1.0f;
    for (int step = 1; step <= products; ++step)
    {
        MatVec(v, m, n);
        if (step % 2 == 0)
        {
            const float inv = Rsqrt(SquaredLength(v, n));
            for (int i = 0; i < n; ++i)
                v[i] *= inv;
        }
    }
}

// Any n other than 3 computes all four channels. Each entry becomes products -
// sums_c·sums_d/count, which is the covariance sum about the mean.
inline void Centred(float cov[10], const Moments& m, int n)
{
    n = n == 3 ? 3 : 4;
    const float r = Rcp(m.count);
    for (int c = 0; c < n; ++c)
        for (int d = c; d < n; ++d)
            cov[Pair(c, d)] = m.products[Pair(c, d)] - m.sums[c] * m.sums[d] * r;
}

// Computes the subset's mean and then its principal axis. The covariance is scaled down and a
// small value is added to its diagonal before 8 power-iteration products. For a subset of equal
// pixels the covariance is zero, and the diagonal term alone leads to the axis (1, 1, 1)/√3 for 3
// channels.
inline void SubsetAxis(float axis[4], float mean[4], const Block& b, uint32_t mask, int n)
{
    const Moments m = ComputeMoments(b, mask, n);
    const float r = Rcp(m.count);
    for (int c = 0; c < n; ++c)
        mean[c] = m.sums[c] * r;
    float cov[10] = {};
    Centred(cov, m, n);
    for (int c = 0; c < n; ++c)
        for (int d = c; d < n; ++d)
        {
            cov[Pair(c, d)] /= 65536.0f;
            if (c == d)
                cov[Pair(c, d)] += 1.0000001e-6f;
        }
    PowerIterate(axis, cov, n, 8);
}

// Projects each masked pixel onto the axis relative to the mean, keeps the lowest and highest
// projections, and places the endpoints at mean + axis·t for those two values of t.
inline void FitAxisEndpoints(float ep[8], const Block& b, uint32_t mask, int n)
{
    float axis[4] = {};
    float mean[4] = {};
    SubsetAxis(axis, mean, b, mask, n);
    float lo = INFINITY;
    float hi = -INFINITY;
    for (int p = 0; p < 16; ++p)
    {
        if (((mask >> p) & 1) == 0)
            continue;
        float t = (b.pixels[0][p] - mean[0]) * axis[0];
        for (int c = 1; c < n; ++c)
            t += (b.pixels[c][p] - mean[c]) * axis[c];
        lo = MinF(t, lo);
        hi = MaxF(t, hi);
    }
    // The negated test also catches a span that is not a number. A span under 1 is widened by 0.5
    // on each side, so a constant subset gets endpoints at mean ∓ 0.5·axis instead of two equal
    // points.
    if (!(hi - lo >= 1.0f))
    {
        lo -= 0.5f;
        hi += 0.5f;
    }
    for (int c = 0; c < n; ++c)
    {
        ep[c] = axis[c] * lo + mean[c];
        ep[4 + c] = axis[c] * hi + mean[c];
    }
}

// Returns the trace minus the largest eigenvalue of the scaled covariance, which is the spread
// left off the best-fitting line. Overwrites the caller's cov.
inline float LineFitError(float cov[10], int n)
{
    for (int i = 0; i < 10; ++i)
        cov[i] *= 1.0f / 65536.0f;
    // The diagonal term goes on the first three channels whatever n is.
    for (int c = 0; c < 3; ++c)
        cov[Pair(c, c)] += 1.0000001e-6f;
    float v[4];
    PowerIterate(v, cov, n, 4);
    MatVec(v, cov, n);
    // After the normalised power iteration, |A·v| estimates the largest eigenvalue. Rounding can
    // push trace - λ slightly below 0, which the clamp removes.
    const float lambda = std::sqrt(SquaredLength(v, n));
    float trace = cov[0];
    for (int c = 1; c < n; ++c)
        trace += cov[Pair(c, c)];
    return MaxF(trace - lambda, 0.0f);
}

// Only subset 0's moments are summed from pixels. Subset 1's are the whole block's minus subset
// 0's, so this scores two-subset partitions only.
inline float PartitionError(const Block& b, uint32_t mask0, const Moments& block, int n)
{
    const Moments m0 = ComputeMoments(b, mask0, n);
    Moments m1 = {};
    for (int i = 0; i < 10; ++i)
        m1.products[i] = block.products[i] - m0.products[i];
    for (int c = 0; c < 4; ++c)
        m1.sums[c] = block.sums[c] - m0.sums[c];
    m1.count = block.count - m0.count;
    float c0[10] = {};
    float c1[10] = {};
    Centred(c0, m0, n);
    Centred(c1, m1, n);
    const float e0 = LineFitError(c0, n);
    const float e1 = LineFitError(c1, n);
    return e0 + e1;
}

// A selection sort stopped after `count` steps: the `count` smallest keys end up first in
// ascending order, and the rest are left unordered.
inline void PartialSort(int32_t* keys, int total, int count)
{
    for (int i = 0; i < count; ++i)
    {
        int best = i;
        for (int j = i + 1; j < total; ++j)
            if (keys[j] < keys[best])
                best = j;
        const int32_t first = keys[i];
        keys[i] = keys[best];
        keys[best] = first;
    }
}

// Scores the first `partitions` two-subset shapes and brings the `keep` best to the front.
inline void Rank(int32_t keys[64], const Block& b, int n, int partitions, int keep)
{
    const Moments block = ComputeMoments(b, 0xFFFF, n);
    for (int p = 0; p < partitions; ++p)
    {
        const float e = PartitionError(b, SubsetMask(p, 0), block, n);
        // The error in quarter units sits above 6 bits that hold the partition number. Ties in
        // truncated error favour the lower partition, and key & 63 recovers the partition. For
        // example, e = 2.3 with p = 5 gives trunc(9.2)·64 + 5 = 581.
        keys[p] = Wrap((static_cast<int64_t>(Trunc(e * 4.0f)) * 64) + p);
    }
    PartialSort(keys, partitions, keep);
}

// --- Quantisation ---------------------------------------------------------------

inline int ExpandedBits(int mode)
{
    // The bits per stored endpoint value, including any p-bit, that Replicate expands to 8 bits.
    static const int kBits[8] = {5, 7, 5, 8, 5, 7, 8, 6};
    return kBits[mode];
}

// Shifts q to the top of 8 bits and fills the low bits with q's own top bits. For example, 5 bits
// with q = 31 gives 248 | 7 = 255. At 8 bits q is returned unchanged.
inline int Replicate(int q, int bits)
{
    return bits >= 8 ? q : (q << (8 - bits)) | (q >> (2 * bits - 8));
}

// Finds the nearest value of the form 2h + pbit. For example, x = 100.5 with pbit 1 gives half =
// trunc(50.25) = 50, so 101; with pbit 0 it gives trunc(50.75) = 50, so 100. For an x that is not
// a number, Trunc gives INT_MIN, and doubling it wraps to 0, leaving pbit.
inline int QuantizeWithPbit(float x, int pbit, int lo, int hi)
{
    const int32_t half = Trunc((x - static_cast<float>(pbit)) * 0.5f + 0.5f);
    return Clamp(Wrap(static_cast<int64_t>(half) * 2 + pbit), lo, hi);
}

// Each endpoint gets one p-bit shared by its four channels. All channels are quantised both ways,
// but only the first `channels` are compared after expansion. Equal errors choose odd. If the
// errors are not a number the comparison is false, so even is chosen; a value that is not a number
// therefore stores 0.
inline void QuantizePbit(int32_t qep[8], const float ep[8], int mode, int channels)
{
    // m is the largest stored value. Even candidates are clamped to 0..m-1 and odd ones to 1..m.
    const int m = mode == 0 ? 31 : mode == 7 ? 63 : 255;
    for (int e = 0; e < 2; ++e)
    {
        int even[4];
        int odd[4];
        float evenError = 0;
        float oddError = 0;
        for (int c = 0; c < 4; ++c)
        {
            const float v = ep[4 * e + c];
            const float x = v * 0.0039215689f * static_cast<float>(m);
            even[c] = QuantizeWithPbit(x, 0, 0, m - 1);
            odd[c] = QuantizeWithPbit(x, 1, 1, m);
            if (c < channels)
            {
                const float de = v - static_cast<float>(Replicate(even[c], ExpandedBits(mode)));
                const float dodd = v - static_cast<float>(Replicate(odd[c], ExpandedBits(mode)));
                evenError += de * de;
                oddError += dodd * dodd;
            }
        }
        for (int c = 0; c < 4; ++c)
            qep[4 * e + c] = oddError <= evenError ? odd[c] : even[c];
    }
}

// In the shared p-bit mode both endpoints of a subset take one p-bit. All eight values are
// quantised with p = 0 into 0..126 and with p = 1 into 1..127.
inline void QuantizeSharedPbit(int32_t qep[8], const float ep[8])
{
    int q[2][8];
    float error[2] = {0, 0};
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 8; ++i)
        {
            q[p][i] = QuantizeWithPbit(ep[i] * 0.0039215689f * 127.0f, p, p, 126 + p);
            // Slots 3 and 7, the fourth channel of each endpoint, are left out of the error.
            if ((i & 3) != 3)
            {
                const float d = ep[i] - static_cast<float>(Replicate(q[p][i], 7));
                error[p] += d * d;
            }
        }
    // Equal errors choose p-bit 1.
    const int p = error[1] <= error[0] ? 1 : 0;
    for (int i = 0; i < 8; ++i)
        qep[i] = q[p][i];
}

inline int SubsetCount(int mode)
{
    static const int kCount[8] = {3, 2, 3, 2, 1, 1, 1, 2};
    return kCount[mode];
}

// Subset s uses ep[8s..8s+7]. Modes 0, 3, 6 and 7 have a p-bit per endpoint, mode 1 a p-bit per
// subset, and modes 2, 4 and 5 round plainly.
inline void Quantize(int32_t* qep, const float* ep, int mode, int channels)
{
    for (int s = 0; s < SubsetCount(mode); ++s)
    {
        if (mode == 0 || mode == 3 || mode == 6 || mode == 7)
            QuantizePbit(qep + 8 * s, ep + 8 * s, mode, channels);
        else if (mode == 1)
            QuantizeSharedPbit(qep + 8 * s, ep + 8 * s);
        else
        {
            // The plain path rounds all eight values to 0..m whatever `channels` is: 0..127 in
            // mode 5 and 0..31 in modes 2 and 4.
            const int m = mode == 5 ? 127 : 31;
            for (int i = 0; i < 8; ++i)
                qep[8 * s + i] =
                    Clamp(Trunc(ep[8 * s + i] * 0.0039215689f * static_cast<float>(m) + 0.5f), 0, m);
        }
    }
}

// Writes 8 values for each subset of the mode. The caller's array must hold that many.
inline void Dequantize(float* ep, const int32_t* qep, int mode)
{
    for (int i = 0; i < 8 * SubsetCount(mode); ++i)
        ep[i] = static_cast<float>(Replicate(qep[i], ExpandedBits(mode)));
}

// Interpolation weights out of 64 for each index. Any bit count other than 2 or 3 gets the 4-bit
// table.
inline const int* Weights(int bits)
{
    static const int k2[4] = {0, 21, 43, 64};
    static const int k3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
    static const int k4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    return bits == 2 ? k2 : bits == 3 ? k3 : k4;
}

// A pixel's error as the total counts it: truncated toward zero without
// wrapping, and 0 when it is not a number.
inline float PixelErrorCounted(float x)
{
    if (std::isnan(x))
        return 0.0f;
    // Beyond ±2^31 Trunc would give INT_MIN, so those errors skip it and stay whole. For example,
    // 3.9 counts 3 and 3e9 counts 3e9.
    return std::fabs(x) < 2147483648.0f ? static_cast<float>(Trunc(x)) : x;
}

// For each pixel, projects onto its subset's endpoint segment, tries the two indices around the
// projection using the decoder's integer interpolation, and keeps the closer one. It returns the
// sum of the counted errors.
inline float QuantizeIndices(uint32_t qblock[2], const Block& b, int bits, const float* ep,
                             uint32_t partitionWord, int channels)
{
    const int levels = 1 << bits;
    const int* w = Weights(bits);
    qblock[0] = qblock[1] = 0;
    float total = 0;
    for (int p = 0; p < 16; ++p)
    {
        // The subset number selects endpoint group 8s. A field of 3 would read past three subsets.
        const int s = (partitionWord >> (2 * p)) & 3;
        const float* e0 = ep + 8 * s;
        const float* e1 = ep + 8 * s + 4;
        float num = 0;
        float den = 0;
        for (int c = 0; c < channels; ++c)
        {
            num += (b.pixels[c][p] - e0[c]) * (e1[c] - e0[c]);
            den += (e1[c] - e0[c]) * (e1[c] - e0[c]);
        }
        // q is clamped to 1..levels-1 so that q and q-1 are both valid. When den is 0 (equal
        // endpoints) the quotient is not a number, Trunc gives INT_MIN, and q becomes 1.
        const int q = Clamp(Trunc(num / den * static_cast<float>(levels) + 0.5f), 1, levels - 1);
        float err[2];
        for (int k = 0; k < 2; ++k)
        {
            const int weight = w[q - k];
            err[k] = 0;
            for (int c = 0; c < channels; ++c)
            {
                // Reproduces the decoder's rounding: (e0·(64-w) + e1·w + 32)/64, truncated.
                const float r = static_cast<float>(Trunc(
                    (e0[c] * static_cast<float>(64 - weight) + e1[c] * static_cast<float>(weight) + 32.0f) *
                    (1.0f / 64.0f)));
                const float d = r - b.pixels[c][p];
                err[k] += d * d * 1.0f;
            }
        }
        // Equal errors keep q, the higher index. Errors that are not a number compare false, so
        // they take q-1.
        const int chosen = err[0] <= err[1] ? q : q - 1;
        const float e = err[0] <= err[1] ? err[0] : err[1];
        // Each index takes 4 bits: pixels 0..7 go in word 0 and pixels 8..15 in word 1, whatever
        // the index width.
        qblock[p / 8] |= static_cast<uint32_t>(chosen) << (4 * (p % 8));
        total += PixelErrorCounted(e);
    }
    return total;
}

// Least-squares endpoints for the masked pixels, modelling each pixel as (e0(d-w) + e1·w)/d. The
// normal equations are P·e0 + Q·e1 = d·t and Q·e0 + R·e1 = d·u, solved by Cramer's rule. Only the
// first `channels` of each endpoint are written.
inline void Refine(float ep[8], const Block& b, int bits, const uint32_t qblock[2], uint32_t mask,
                   int channels)
{
    const float d = static_cast<float>((1 << bits) - 1);
    float n = 0, sw = 0, sw2 = 0, s[4] = {}, t[4] = {};
    for (int p = 0; p < 16; ++p)
    {
        if (((mask >> p) & 1) == 0)
            continue;
        // Each index is read as a 4-bit field; the model assumes it is at most d.
        const float w = static_cast<float>((qblock[p / 8] >> (4 * (p % 8))) & 15);
        n += 1;
        sw += w;
        sw2 += w * w;
        for (int c = 0; c < channels; ++c)
        {
            s[c] += b.pixels[c][p];
            t[c] += b.pixels[c][p] * (d - w);
        }
    }
    // P = Σ(d-w)², Q = Σw(d-w) and R = Σw², expanded into the running sums. u below is Σx·w.
    const float P = d * d * n - 2.0f * d * sw + sw2;
    const float Q = d * sw - sw2;
    const float R = sw2;
    const float det = R * P - Q * Q;
    const float k = d * Rcp(det);
    // Determinants under 0.001, or not a number, fall back to the subset mean for both endpoints.
    // For example, 8 pixels all with index 5 and d = 7 give P = 32, Q = 80 and R = 200, so det =
    // 6400 - 6400 = 0.
    const bool singular = !(std::fabs(det) >= 0.001f);
    for (int c = 0; c < channels; ++c)
    {
        const float u = d * s[c] - t[c];
        if (singular)
            ep[c] = ep[4 + c] = s[c] * Rcp(n);
        else
        {
            ep[c] = (R * t[c] - Q * u) * k;
            ep[4 + c] = (u * P - t[c] * Q) * k;
        }
    }
}

} // namespace bc7oracle
