// Endpoint fit by exhaustive search: the colours are ordered along the
// principal axis, every split of that order into 3 or 4 consecutive clusters
// gets least-squares endpoints, and the split of least error is written.
#pragma once

#include "Compression/ZtIDxtColorBlock.h"

#include <xmmintrin.h>

class COrderedClusterFit : public CEndpointFit
{
public:
    COrderedClusterFit(const CBlockColorSet* colors, int32_t word, const ColorMetric* metric);

protected:
    void Compress3Color(uint8_t* block) override;
    void Compress4Color(uint8_t* block) override;

private:
    // The best split of one search: its error, endpoints and cluster ends.
    struct BestSplit
    {
        float error;
        __m128 start;
        __m128 end;
        int ends[4];
    };

    // Sorts the points by their projection on the axis (stable) and builds the
    // weighted points and their total.
    void BuildOrdering(const float axis[3]);

    // Least-squares endpoints of one split, clamped and snapped to the grid;
    // the split replaces best when its error is strictly lower (a degenerate
    // split has a NaN error and never does). ends: the split's cluster ends.
    // Inlined into the search loops, which call it about 1100 times a block.
    [[gnu::always_inline]] inline void TrySplit(__m128 alphax, __m128 alpha2, __m128 betax, __m128 beta2,
                                                __m128 alphabeta, const int* ends, int clusters,
                                                BestSplit& best) const;

    // When the search beat the fit's best error: gives the ordered points of
    // cluster c the code codes[c] and writes the 3- or 4-colour block.
    void WriteBestSplit(const BestSplit& best, const uint8_t* codes, int clusters, uint8_t* block);

    uint8_t m_Order[16];
    __m128 m_Points[16]; // (x w, y w, z w, w) in axis order
    __m128 m_Total;
    __m128 m_Metric;
    float m_BestError;
};
