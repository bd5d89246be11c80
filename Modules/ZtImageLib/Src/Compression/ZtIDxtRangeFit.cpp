// Range fit: endpoints at the extreme colours along the principal axis,
// snapped to the 5:6:5 grid, with the codes chosen by nearest distance.
#include "Compression/ZtIDxtRangeFit.h"

#include "Compression/ZtIDxtPrincipalAxis.h"

#include <cfloat>

CAxisRangeFit::CAxisRangeFit(const CBlockColorSet* colors, int32_t word, const ColorMetric* metric)
    : CEndpointFit(colors, word), m_Start{}, m_End{}, m_BestError(FLT_MAX)
{
    // Without the perceptual flag every channel weighs 1, so FitCodes measures plain squared
    // distance.
    const bool perceptual = (word & ZTI_DXT_PERCEPTUAL) != 0;
    m_Metric[0] = perceptual ? metric->weightR : 1.0f;
    m_Metric[1] = perceptual ? metric->weightG : 1.0f;
    m_Metric[2] = perceptual ? metric->weightB : 1.0f;

    const int count = colors->count;
    float axis[3];
    // Only the axis direction matters here: its length does not change which points are extreme,
    // and flipping its sign only swaps start and end.
    ComputePrincipalAxis(ComputeWeightedCovariance(count, colors->points, colors->weights), axis);

    if (count > 0)
    {
        const float(*points)[3] = colors->points;
        auto dot = [&axis](const float* p) { return p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2]; };
        // Start and end both begin at point 0 and move to the points of least and greatest
        // projection. With count 0 both stay zero, and so does the axis.
        int startPoint = 0, endPoint = 0;
        float minDot = dot(points[0]);
        float maxDot = minDot;
        for (int i = 1; i < count; ++i)
        {
            const float d = dot(points[i]);
            if (d < minDot)
            {
                startPoint = i;
                minDot = d;
            }
            else if (d > maxDot)
            {
                endPoint = i;
                maxDot = d;
            }
        }
        for (int c = 0; c < 3; ++c)
        {
            m_Start[c] = points[startPoint][c];
            m_End[c] = points[endPoint][c];
        }
    }
    // The codes below are built from the snapped endpoints, so the error FitCodes measures belongs
    // to the endpoints it writes.
    SnapToGrid565(m_Start);
    SnapToGrid565(m_End);
}

template <int CodeCount> void CAxisRangeFit::FitCodes(const float (&codes)[CodeCount][3], uint8_t* block)
{
    // Sized for a 4x4 block, so the colour count must not exceed 16.
    uint8_t pointIndices[16];
    float error = 0.0f;
    for (int i = 0; i < m_Colors->count; ++i)
    {
        const float* point = m_Colors->points[i];
        float bestDistance = FLT_MAX;
        uint8_t bestCode = 0;
        for (int k = 0; k < CodeCount; ++k)
        {
            float distance = 0.0f;
            for (int c = 0; c < 3; ++c)
            {
                const float delta = m_Metric[c] * (point[c] - codes[k][c]);
                distance += delta * delta;
            }
            if (distance < bestDistance)
            {
                bestDistance = distance;
                bestCode = static_cast<uint8_t>(k);
            }
        }
        pointIndices[i] = bestCode;
        error += bestDistance;
    }
    // m_BestError is shared by both modes, so after Compress3Color and Compress4Color the block
    // holds the mode of lower total error, the earlier one on ties.
    if (error < m_BestError)
    {
        WriteBlock(CodeCount, m_Start, m_End, pointIndices, block);
        m_BestError = error;
    }
}

void CAxisRangeFit::Compress3Color(uint8_t* block)
{
    float codes[3][3];
    for (int c = 0; c < 3; ++c)
    {
        codes[0][c] = m_Start[c];
        codes[1][c] = m_End[c];
        // Code 2 is the midpoint of the endpoints.
        codes[2][c] = 0.5f * m_Start[c] + 0.5f * m_End[c];
    }
    FitCodes(codes, block);
}

void CAxisRangeFit::Compress4Color(uint8_t* block)
{
    float codes[4][3];
    for (int c = 0; c < 3; ++c)
    {
        codes[0][c] = m_Start[c];
        codes[1][c] = m_End[c];
        // Codes 2 and 3 lie a third and two thirds of the way from start to end.
        codes[2][c] = 0.6666667f * m_Start[c] + 0.33333334f * m_End[c];
        codes[3][c] = 0.33333334f * m_Start[c] + 0.6666667f * m_End[c];
    }
    FitCodes(codes, block);
}
