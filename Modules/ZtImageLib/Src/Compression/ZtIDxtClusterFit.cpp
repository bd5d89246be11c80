// Ordered cluster fit: SIMD least-squares search over every split of the
// axis-ordered colours. The channel sums and the weight travel in one vector,
// the weight in the last lane.
#include "Compression/ZtIDxtClusterFit.h"

#include "Compression/ZtIDxtPrincipalAxis.h"

#include <cfloat>
#include <emmintrin.h>

namespace
{

// Copies the weight lane into all four lanes, so that weight sums can scale whole vectors.
inline __m128 SplatW(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
}

// The processor's reciprocal estimate refined by one Newton-Raphson step.
inline __m128 Reciprocal(__m128 x)
{
    // For x = 0 the estimate is infinity and the residual 1 - 0 x infinity is NaN, so a zero
    // determinant gives NaN rather than a huge finite factor.
    const __m128 estimate = _mm_rcp_ps(x);
    const __m128 residual = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(x, estimate));
    return _mm_add_ps(estimate, _mm_mul_ps(estimate, residual));
}

// Truncation of all four lanes; NaN lanes stay NaN so that a degenerate
// split keeps an error that never compares less.
inline __m128 Truncate(__m128 x)
{
    // The integer conversion gives the same out-of-range result for NaN as for huge values, so the
    // ordered mask puts the NaN lanes of x back.
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    const __m128 ordered = _mm_cmpord_ps(x, x);
    return _mm_or_ps(_mm_and_ps(ordered, truncated), _mm_andnot_ps(ordered, x));
}

inline void StoreColor(__m128 v, float out[3])
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    out[0] = lanes[0];
    out[1] = lanes[1];
    out[2] = lanes[2];
}

} // namespace

COrderedClusterFit::COrderedClusterFit(const CBlockColorSet* colors, int32_t word, const ColorMetric* metric)
    : CEndpointFit(colors, word), m_BestError(FLT_MAX)
{
    // In both cases the snapped endpoints carry 0 in the last lane, because the grid's last lane
    // is 0, so the weight lane adds nothing to a finite error.
    if (word & ZTI_DXT_PERCEPTUAL)
        m_Metric = _mm_setr_ps(metric->weightR, metric->weightG, metric->weightB, 0.0f);
    else
        m_Metric = _mm_set1_ps(1.0f);
    float axis[3];
    ComputePrincipalAxis(ComputeWeightedCovariance(colors->count, colors->points, colors->weights), axis);
    // Both attempts order along the same axis, so the order is built once.
    BuildOrdering(axis);
}

void COrderedClusterFit::BuildOrdering(const float axis[3])
{
    const int count = m_Colors->count;
    float dots[16];
    for (int i = 0; i < count; ++i)
    {
        const float* p = m_Colors->points[i];
        // Red, blue, then green: the order of the sum decides its rounding,
        // hence the order of nearly equal colours and the bytes written.
        dots[i] = p[0] * axis[0] + p[2] * axis[2] + p[1] * axis[1];
        m_Order[i] = static_cast<uint8_t>(i);
    }
    // Insertion sort with a strict comparison: equal projections keep their original order, so the
    // order is stable and the same on every run.
    for (int i = 1; i < count; ++i)
    {
        const float dot = dots[i];
        const uint8_t index = m_Order[i];
        int j = i;
        for (; j > 0 && dots[j - 1] > dot; --j)
        {
            dots[j] = dots[j - 1];
            m_Order[j] = m_Order[j - 1];
        }
        dots[j] = dot;
        m_Order[j] = index;
    }
    m_Total = _mm_setzero_ps();
    for (int k = 0; k < count; ++k)
    {
        const float* p = m_Colors->points[m_Order[k]];
        const float w = m_Colors->weights[m_Order[k]];
        // Channels are premultiplied by the weight and the weight rides in lane 3, so summing a
        // run of m_Points gives the weighted colour sum and the weight sum at once.
        m_Points[k] = _mm_setr_ps(p[0] * w, p[1] * w, p[2] * w, w);
        m_Total = _mm_add_ps(m_Total, m_Points[k]);
    }
}

void COrderedClusterFit::TrySplit(__m128 alphax, __m128 alpha2, __m128 betax, __m128 beta2, __m128 alphabeta,
                                  const int* ends, int clusters, BestSplit& best) const
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 grid = _mm_setr_ps(kGrid565[0], kGrid565[1], kGrid565[2], 0.0f);
    const __m128 gridInverse = _mm_setr_ps(kGrid565Inverse[0], kGrid565Inverse[1], kGrid565Inverse[2], 0.0f);

    // The 2x2 normal equations of the split are solved by Cramer's rule: factor is one over the
    // determinant, a is the start endpoint and b the end endpoint.
    const __m128 factor = Reciprocal(_mm_sub_ps(_mm_mul_ps(alpha2, beta2), _mm_mul_ps(alphabeta, alphabeta)));
    __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(alphax, beta2), _mm_mul_ps(betax, alphabeta)), factor);
    __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(betax, alpha2), _mm_mul_ps(alphax, alphabeta)), factor);

    // Constant first: max/min return the second operand for NaN, keeping it.
    a = _mm_min_ps(one, _mm_max_ps(zero, a));
    b = _mm_min_ps(one, _mm_max_ps(zero, b));
    // Nearest grid level: red 0.5 gives 31 x 0.5 + 0.5 = 16, truncated to 16, so the endpoint
    // becomes 16/31.
    a = _mm_mul_ps(Truncate(_mm_add_ps(_mm_mul_ps(grid, a), half)), gridInverse);
    b = _mm_mul_ps(Truncate(_mm_add_ps(_mm_mul_ps(grid, b), half)), gridInverse);

    // Squared error without its constant term, which is the same for every split.
    const __m128 e1 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, a), alpha2), _mm_mul_ps(_mm_mul_ps(b, b), beta2));
    const __m128 e2 = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(a, b), alphabeta), _mm_mul_ps(a, alphax));
    const __m128 e3 = _mm_sub_ps(e2, _mm_mul_ps(b, betax));
    __m128 e = _mm_mul_ps(_mm_add_ps(e1, _mm_mul_ps(two, e3)), m_Metric);
    // The two shuffles add all four lanes into every lane, so lane 0 holds the total error.
    e = _mm_add_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(1, 0, 3, 2)));
    e = _mm_add_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 3, 0, 1)));
    const float error = _mm_cvtss_f32(e);
    // best starts from m_BestError, so only a split that beats this fit's earlier attempt is
    // recorded.
    if (error < best.error)
    {
        best.error = error;
        best.start = a;
        best.end = b;
        for (int c = 0; c < clusters; ++c)
            best.ends[c] = ends[c];
    }
}

void COrderedClusterFit::WriteBestSplit(const BestSplit& best, const uint8_t* codes, int clusters,
                                        uint8_t* block)
{
    // No split beat the earlier attempt, so whatever block was already written stays as it is.
    if (!(best.error < m_BestError))
        return;
    uint8_t pointIndices[16];
    int cluster = 0;
    for (int m = 0; m < m_Colors->count; ++m)
    {
        // The while skips empty clusters; the last entry of ends equals count, so the cluster
        // index stays inside the array.
        while (m >= best.ends[cluster])
            ++cluster;
        // m counts positions in axis order, so the code goes to the point's original slot,
        // m_Order[m].
        pointIndices[m_Order[m]] = codes[cluster];
    }
    float start[3], end[3];
    StoreColor(best.start, start);
    StoreColor(best.end, end);
    WriteBlock(clusters, start, end, pointIndices, block);
    m_BestError = best.error;
}

void COrderedClusterFit::Compress3Color(uint8_t* block)
{
    const int count = m_Colors->count;
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 quarter = _mm_set1_ps(0.25f);

    // Clusters: points [0, i) take the start endpoint, [i, j) the midpoint and [j, count) the end;
    // part0, part1 and part2 hold their weighted sums.
    BestSplit best = {m_BestError, _mm_setzero_ps(), _mm_setzero_ps(), {}};

    __m128 part0 = _mm_setzero_ps();
    for (int i = 0; i < count; ++i)
    {
        // For i = 0 the middle cluster starts with point 0 and j at 1, which skips the split with
        // every point at the end. With count 2 the splits are {0,1,2}, {0,2,2}, {1,1,2} and
        // {1,2,2}.
        __m128 part1 = i == 0 ? m_Points[0] : _mm_setzero_ps();
        for (int j = i == 0 ? 1 : i; j <= count; ++j)
        {
            const __m128 part2 = _mm_sub_ps(_mm_sub_ps(m_Total, part0), part1);
            const __m128 w1Quarter = _mm_mul_ps(SplatW(part1), quarter);
            // The start coefficient is 1, 1/2 and 0 across the three clusters and the end
            // coefficient the reverse, so alphabeta is a quarter of the middle weight.
            const __m128 alphax = _mm_add_ps(part0, _mm_mul_ps(half, part1));
            const __m128 alpha2 = _mm_add_ps(SplatW(part0), w1Quarter);
            const __m128 betax = _mm_add_ps(part2, _mm_mul_ps(half, part1));
            const __m128 beta2 = _mm_add_ps(SplatW(part2), w1Quarter);
            const int ends[3] = {i, j, count};
            TrySplit(alphax, alpha2, betax, beta2, w1Quarter, ends, 3, best);
            if (j < count)
                part1 = _mm_add_ps(part1, m_Points[j]);
        }
        part0 = _mm_add_ps(part0, m_Points[i]);
    }

    static constexpr uint8_t kCodes[3] = {0, 2, 1}; // start, midpoint, end
    WriteBestSplit(best, kCodes, 3, block);
}

void COrderedClusterFit::Compress4Color(uint8_t* block)
{
    const int count = m_Colors->count;
    const __m128 oneThird = _mm_set1_ps(0.33333334f);
    const __m128 twoThirds = _mm_set1_ps(0.6666667f);
    const __m128 oneNinth = _mm_set1_ps(0.11111111f);
    const __m128 fourNinths = _mm_set1_ps(0.44444445f);
    const __m128 twoNinths = _mm_set1_ps(0.22222222f);

    BestSplit best = {m_BestError, _mm_setzero_ps(), _mm_setzero_ps(), {}};

    // Four clusters with start coefficients 1, 2/3, 1/3 and 0; part0 to part3 are their weighted
    // sums, with part3 derived from the total.
    __m128 part0 = _mm_setzero_ps();
    for (int i = 0; i < count; ++i)
    {
        __m128 part1 = _mm_setzero_ps();
        for (int j = i; j <= count; ++j)
        {
            // As in the 3-colour search, j = 0 puts point 0 in the third cluster and starts k at
            // 1, skipping the split with every point at the end.
            __m128 part2 = j == 0 ? m_Points[0] : _mm_setzero_ps();
            const __m128 w0 = SplatW(part0);
            const __m128 w1 = SplatW(part1);
            // partial and betaPartial depend only on part0 and part1, so they are computed once
            // per j instead of inside the k loop.
            const __m128 partial = _mm_add_ps(part0, _mm_mul_ps(twoThirds, part1));
            const __m128 betaPartial = _mm_mul_ps(oneThird, part1);
            for (int k = j == 0 ? 1 : j; k <= count; ++k)
            {
                const __m128 part3 = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(m_Total, part0), part1), part2);
                const __m128 w2 = SplatW(part2);
                const __m128 alphax = _mm_add_ps(partial, _mm_mul_ps(oneThird, part2));
                // alpha2 = w0 + 4/9 w1 + 1/9 w2, beta2 is its mirror and alphabeta = 2/9 (w1 +
                // w2): the sums of the squared and cross coefficients over the clusters.
                const __m128 alpha2 =
                    _mm_add_ps(_mm_add_ps(w0, _mm_mul_ps(fourNinths, w1)), _mm_mul_ps(oneNinth, w2));
                const __m128 betax = _mm_add_ps(_mm_add_ps(part3, betaPartial), _mm_mul_ps(twoThirds, part2));
                const __m128 beta2 = _mm_add_ps(_mm_add_ps(SplatW(part3), _mm_mul_ps(oneNinth, w1)),
                                                _mm_mul_ps(fourNinths, w2));
                const __m128 alphabeta = _mm_mul_ps(twoNinths, _mm_add_ps(w1, w2));
                const int ends[4] = {i, j, k, count};
                TrySplit(alphax, alpha2, betax, beta2, alphabeta, ends, 4, best);
                if (k < count)
                    part2 = _mm_add_ps(part2, m_Points[k]);
            }
            if (j < count)
                part1 = _mm_add_ps(part1, m_Points[j]);
        }
        part0 = _mm_add_ps(part0, m_Points[i]);
    }

    static constexpr uint8_t kCodes[4] = {0, 2, 3, 1}; // start, one third, two thirds, end
    WriteBestSplit(best, kCodes, 4, block);
}
