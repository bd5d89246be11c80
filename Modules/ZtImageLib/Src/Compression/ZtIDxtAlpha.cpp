// Explicit and interpolated scalar blocks (DXT3 alpha, DXT5 alpha, BC4, BC5).
// Channel values outside 0..1 (float sources) and NaN are clamped before they
// become integers, so they saturate instead of wrapping into the byte fields.
#include "Compression/ZtIDxtAlpha.h"

namespace
{

// Clamps in float first: converting NaN or a huge value to int is undefined.
int QuantizeClamped(float scaled, float maxValue)
{
    float clamped = scaled > 0.0f ? scaled : 0.0f; // NaN fails the test and becomes 0
    clamped = clamped < maxValue ? clamped : maxValue;
    return static_cast<int>(clamped);
}

// Widens a range to at least `steps` so that the book has distinct codes.
void WidenRange(int& low, int& high, int steps)
{
    if (high - low < steps)
        high = low + steps < 255 ? low + steps : 255;
    if (high - low < steps)
        low = high - steps > 0 ? high - steps : 0;
}

// Picks for every valid pixel the code of least squared error (the lower code
// on ties) and returns the total error. Invalid pixels get code 0.
int FitCodes(const int values[16], uint32_t mask, const int codes[8], uint8_t indices[16])
{
    int total = 0;
    for (int p = 0; p < 16; ++p)
    {
        indices[p] = 0;
        if (!(mask & (1u << p)))
            continue;
        int bestError = 0x7FFFFFFF;
        for (int k = 0; k < 8; ++k)
        {
            int diff = values[p] - codes[k];
            int error = diff * diff;
            if (error < bestError)
            {
                bestError = error;
                indices[p] = static_cast<uint8_t>(k);
            }
        }
        total += bestError;
    }
    return total;
}

} // namespace

void CompressAlphaDxt3(const float pixels[16][4], uint32_t mask, uint8_t* out)
{
    for (int k = 0; k < 8; ++k)
    {
        int nibbles[2];
        for (int half = 0; half < 2; ++half)
        {
            int p = 2 * k + half;
            nibbles[half] = (mask & (1u << p)) ? QuantizeClamped(pixels[p][3] * 15.0f + 0.5f, 15.0f) : 0;
        }
        out[k] = static_cast<uint8_t>(nibbles[0] | (nibbles[1] << 4));
    }
}

void CompressChannelDxt5(const float pixels[16][4], uint32_t mask, uint8_t* out, int channel)
{
    int values[16];
    int min5 = 255, max5 = 0, min7 = 255, max7 = 0;
    for (int p = 0; p < 16; ++p)
    {
        values[p] = 0;
        if (!(mask & (1u << p)))
            continue;
        int v = QuantizeClamped(pixels[p][channel] * 255.0f, 255.0f);
        values[p] = v;
        min7 = v < min7 ? v : min7;
        max7 = v > max7 ? v : max7;
        if (v != 0 && v < min5)
            min5 = v;
        if (v != 255 && v > max5)
            max5 = v;
    }
    // With no qualifying value the range is empty (min above max); collapse it.
    min5 = min5 < max5 ? min5 : max5;
    min7 = min7 < max7 ? min7 : max7;
    WidenRange(min5, max5, 5);
    WidenRange(min7, max7, 7);

    const int codes5[8] = {min5,
                           max5,
                           (4 * min5 + max5) / 5,
                           (3 * min5 + 2 * max5) / 5,
                           (2 * min5 + 3 * max5) / 5,
                           (min5 + 4 * max5) / 5,
                           0,
                           255};
    int codes7[8] = {min7, max7};
    for (int k = 2; k < 8; ++k)
        codes7[k] = ((8 - k) * min7 + (k - 1) * max7) / 7;

    uint8_t indices5[16], indices7[16];
    int error5 = FitCodes(values, mask, codes5, indices5);
    int error7 = FitCodes(values, mask, codes7, indices7);
    if (error7 < error5)
        WriteAlphaBlock7(min7, max7, indices7, out);
    else
        WriteAlphaBlock5(min5, max5, indices5, out);
}

void WriteAlphaBlock5(int low, int high, const uint8_t indices[16], uint8_t* out)
{
    if (low <= high)
    {
        WriteAlphaBlock(low, high, indices, out);
        return;
    }
    uint8_t swapped[16];
    for (int p = 0; p < 16; ++p)
    {
        uint8_t index = indices[p];
        if (index <= 1)
            index ^= 1;
        else if (index <= 5)
            index = static_cast<uint8_t>(7 - index);
        swapped[p] = index;
    }
    WriteAlphaBlock(high, low, swapped, out);
}

void WriteAlphaBlock7(int low, int high, const uint8_t indices[16], uint8_t* out)
{
    if (!(low < high))
    {
        WriteAlphaBlock(low, high, indices, out);
        return;
    }
    uint8_t swapped[16];
    for (int p = 0; p < 16; ++p)
    {
        uint8_t index = indices[p];
        swapped[p] = index <= 1 ? static_cast<uint8_t>(index ^ 1) : static_cast<uint8_t>(9 - index);
    }
    WriteAlphaBlock(high, low, swapped, out);
}

void WriteAlphaBlock(int endpoint0, int endpoint1, const uint8_t indices[16], uint8_t* out)
{
    out[0] = static_cast<uint8_t>(endpoint0);
    out[1] = static_cast<uint8_t>(endpoint1);
    for (int half = 0; half < 2; ++half)
    {
        uint32_t bits = 0;
        for (int j = 0; j < 8; ++j)
            bits |= static_cast<uint32_t>(indices[8 * half + j] & 7) << (3 * j);
        uint8_t* dst = out + 2 + 3 * half;
        dst[0] = static_cast<uint8_t>(bits);
        dst[1] = static_cast<uint8_t>(bits >> 8);
        dst[2] = static_cast<uint8_t>(bits >> 16);
    }
}
