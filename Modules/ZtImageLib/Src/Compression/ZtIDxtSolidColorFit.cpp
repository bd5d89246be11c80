// Solid-colour fit and its four lookup tables, generated at compile time.
#include "Compression/ZtIDxtSolidColorFit.h"

namespace
{

// Builds the table of one channel width (5 or 6 bits) and colour mode (3 or 4):
// exact hits first, in the order of the endpoint pairs, then the misses are
// filled from their neighbours with the error growing by one per step.
constexpr SolidColorTable BuildSolidColorTable(int bits, int mode)
{
    // Every entry begins with error 255, which marks it as not yet reached.
    SolidColorTable table{};
    for (int t = 0; t < 256; ++t)
    {
        for (int slot = 0; slot < 2; ++slot)
        {
            table[6 * t + 3 * slot + 0] = 0;
            table[6 * t + 3 * slot + 1] = 0;
            table[6 * t + 3 * slot + 2] = 255;
        }
    }
    const int levels = 1 << bits;
    for (int s = 0; s < levels; ++s)
    {
        for (int e = 0; e < levels; ++e)
        {
            // The grid level is widened to 8 bits by repeating its top bits: 5-bit 31 gives 248 |
            // 7 = 255, and 6-bit 63 gives 252 | 3 = 255.
            const int a = (s << (8 - bits)) | (s >> (2 * bits - 8));
            const int b = (e << (8 - bits)) | (e >> (2 * bits - 8));
            // Slot 0 reaches only the start value itself. Slot 1 reaches the first interpolant:
            // the midpoint in three-colour mode and (2a + b)/3 in four-colour mode.
            const int values[2] = {a, mode == 3 ? (a + b) / 2 : (2 * a + b) / 3};
            for (int slot = 0; slot < 2; ++slot)
            {
                uint8_t* entry = &table[6 * values[slot] + 3 * slot];
                // Only the first pair to hit a value is kept. For slot 0 that pair has e = 0, and
                // for slot 1 it has the smallest s, then the smallest e.
                if (entry[2] != 0)
                {
                    entry[0] = static_cast<uint8_t>(s);
                    entry[1] = static_cast<uint8_t>(e);
                    entry[2] = 0;
                }
            }
        }
    }
    // Errors spread to worse neighbours one step at a time until nothing changes, so each entry
    // ends with its distance to the nearest exact hit and that hit's endpoints.
    bool changed = true;
    while (changed)
    {
        changed = false;
        for (int slot = 0; slot < 2; ++slot)
        {
            for (int t = 0; t < 256; ++t)
            {
                uint8_t* entry = &table[6 * t + 3 * slot];
                for (int neighbour : {t + 1, t - 1})
                {
                    if (neighbour < 0 || neighbour > 255)
                        continue;
                    const uint8_t* other = &table[6 * neighbour + 3 * slot];
                    if (entry[2] > other[2] + 1)
                    {
                        entry[0] = other[0];
                        entry[1] = other[1];
                        entry[2] = static_cast<uint8_t>(other[2] + 1);
                        changed = true;
                    }
                }
            }
        }
    }
    return table;
}

} // namespace

constinit const SolidColorTable g_SolidColorTable5x3 = BuildSolidColorTable(5, 3);
constinit const SolidColorTable g_SolidColorTable6x3 = BuildSolidColorTable(6, 3);
constinit const SolidColorTable g_SolidColorTable5x4 = BuildSolidColorTable(5, 4);
constinit const SolidColorTable g_SolidColorTable6x4 = BuildSolidColorTable(6, 4);

CSolidColorFit::CSolidColorFit(const CBlockColorSet* colors, int32_t word)
    : CEndpointFit(colors, word), m_BestError(2147483647)
{
    // Only the first point is read, because the fit takes every point to share its colour.
    for (int c = 0; c < 3; ++c)
        m_Color[c] = static_cast<uint8_t>(QuantizeChannel(colors->points[0][c], 255.0f));
}

void CSolidColorFit::CompressMode(int codeCount, const SolidColorTable& fiveBit,
                                  const SolidColorTable& sixBit, uint8_t* block)
{
    // Red and blue read the five-bit table and green the six-bit one.
    const SolidColorTable* tables[3] = {&fiveBit, &sixBit, &fiveBit};
    float start[3], end[3];
    uint8_t index = 0;
    int32_t bestError = 2147483647;
    for (int slot = 0; slot < 2; ++slot)
    {
        int error = 0;
        for (int c = 0; c < 3; ++c)
        {
            // The tables give an error per channel; squaring and summing those errors ranks the
            // two slots, and slot 0 wins ties.
            const int channelError = (*tables[c])[6 * m_Color[c] + 3 * slot + 2];
            error += channelError * channelError;
        }
        if (error < bestError)
        {
            for (int c = 0; c < 3; ++c)
            {
                start[c] = (*tables[c])[6 * m_Color[c] + 3 * slot + 0] * kGrid565Inverse[c];
                end[c] = (*tables[c])[6 * m_Color[c] + 3 * slot + 1] * kGrid565Inverse[c];
            }
            // Slot 0 uses code 0, the start itself, and slot 1 uses code 2, the first interpolant.
            index = static_cast<uint8_t>(2 * slot);
            bestError = error;
        }
    }
    // m_BestError is shared by both modes, so the three-colour and four-colour lookups keep
    // whichever gives less error.
    if (bestError < m_BestError)
    {
        WriteBlock(codeCount, start, end, &index, block);
        m_BestError = bestError;
    }
}

void CSolidColorFit::Compress3Color(uint8_t* block)
{
    CompressMode(3, g_SolidColorTable5x3, g_SolidColorTable6x3, block);
}

void CSolidColorFit::Compress4Color(uint8_t* block)
{
    CompressMode(4, g_SolidColorTable5x4, g_SolidColorTable6x4, block);
}
