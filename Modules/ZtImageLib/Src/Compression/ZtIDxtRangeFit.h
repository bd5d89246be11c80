// Endpoint fit from the extremes of the colour set along its principal axis.
// Fast and never fails; used for the range-fit request and for blocks without
// a colour (every pixel transparent or outside the image).
#pragma once

#include "Compression/ZtIDxtColorBlock.h"

class CAxisRangeFit : public CEndpointFit
{
public:
    CAxisRangeFit(const CBlockColorSet* colors, int32_t word, const ColorMetric* metric);

protected:
    void Compress3Color(uint8_t* block) override;
    void Compress4Color(uint8_t* block) override;

private:
    // Gives each point its nearest code (the lower code on ties) and writes the
    // block when the total error beats the best so far.
    template <int CodeCount> void FitCodes(const float (&codes)[CodeCount][3], uint8_t* block);

    float m_Metric[3];
    float m_Start[3];
    float m_End[3];
    float m_BestError;
};
