// Channel converters between the packed formats, and the packing and unpacking
// of single pixels and rows to four floats or four half floats.
#include "Image/ZtIPixelFormats.h"

#include "Math/ZtTLFloat16.h"

#include <utility>

namespace
{
// The one rule behind every channel converter, for a source channel of A bits and
// a target channel of B bits. Widening multiplies by the float nearest to
// (2^B - 1) / (2^A - 1) and truncates, so a few top values land one code low;
// stored files depend on exactly these results.
template <uint32_t A, uint32_t B> uint32_t WidenChannel(uint32_t value)
{
    constexpr float factor =
        static_cast<float>(static_cast<double>((1u << B) - 1) / static_cast<double>((1u << A) - 1));
    return static_cast<uint32_t>(static_cast<float>(value) * factor);
}

template <uint32_t Shift> uint32_t NarrowChannel(uint32_t value)
{
    return value >> Shift;
}

uint32_t KeepChannel(uint32_t value)
{
    return value;
}

uint32_t ZeroChannel(uint32_t)
{
    return 0;
}

template <uint32_t B> uint32_t OpaqueAlpha(uint32_t)
{
    return (1u << B) - 1;
}

template <int Source, int Target, int Channel> constexpr ChannelConverter PickConverter()
{
    constexpr uint32_t a = ChannelBits[Source][Channel];
    constexpr uint32_t b = ChannelBits[Target][Channel];
    if constexpr (b == 0)
        return ZeroChannel;
    else if constexpr (a == 0)
        return Channel == 3 ? OpaqueAlpha<b> : ZeroChannel;
    else if constexpr (a == b)
        return KeepChannel;
    else if constexpr (a > b)
        return NarrowChannel<a - b>;
    else
        return WidenChannel<a, b>;
}

template <size_t... I> constexpr ChannelConverterTable BuildConverterTable(std::index_sequence<I...>)
{
    ChannelConverterTable table{};
    ((table[I / 32][(I / 4) % 8][I % 4] = PickConverter<I / 32, (I / 4) % 8, I % 4>()), ...);
    return table;
}

// Per-channel shift and maximum of one packed format, made once per format.
struct PackedLayout
{
    uint32_t shift[4];
    uint32_t max[4];
    float scale[4];   // max as a float
    float divisor[4]; // scale, or 1 for an absent channel
    float absent[4];  // what an absent channel reads as: 0, or 1 for alpha

    constexpr explicit PackedLayout(int32_t format) : shift(), max(), scale(), divisor(), absent()
    {
        const bool packed = IsPackedFormat(format);
        for (int c = 0; c < 4; ++c)
        {
            shift[c] = packed ? ChannelShifts[format][c] : 0;
            max[c] = packed ? ChannelMax(format, c) : 0;
            scale[c] = static_cast<float>(max[c]);
            divisor[c] = max[c] != 0 ? scale[c] : 1.0f;
            absent[c] = max[c] == 0 && c == 3 ? 1.0f : 0.0f;
        }
    }

    // Without a branch per channel: an absent channel masks to 0, and adding 0 to
    // a present one leaves its quotient exact.
    void Unpack(uint64_t packed, float* rgba) const
    {
        for (int c = 0; c < 4; ++c)
            rgba[c] = static_cast<float>(static_cast<uint32_t>(packed >> shift[c]) & max[c]) / divisor[c] +
                      absent[c];
    }

    uint64_t Pack(const float* rgba) const
    {
        uint64_t packed = 0;
        for (int c = 0; c < 4; ++c)
        {
            float x = rgba[c];
            if (!(x >= 0.0f)) // below 0 or NaN
                x = 0.0f;
            if (x > 1.0f)
                x = 1.0f;
            const float y = scale[c] * x + 0.5f;
            packed |= static_cast<uint64_t>(static_cast<uint32_t>(y)) << shift[c];
        }
        return packed;
    }
};

// The converters and channel positions of one pair of packed formats.
struct ChannelConversion
{
    const std::array<ChannelConverter, 4>& converters;
    uint32_t sourceShift[4];
    uint32_t sourceMax[4];
    uint32_t targetShift[4];

    ChannelConversion(int32_t source, int32_t target) : converters(ChannelConverters[source][target])
    {
        for (int c = 0; c < 4; ++c)
        {
            sourceShift[c] = ChannelShifts[source][c];
            sourceMax[c] = ChannelMax(source, c);
            targetShift[c] = ChannelShifts[target][c];
        }
    }

    uint64_t Convert(uint64_t packed) const
    {
        uint64_t result = 0;
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t value = static_cast<uint32_t>(packed >> sourceShift[c]) & sourceMax[c];
            result |= static_cast<uint64_t>(converters[c](value)) << targetShift[c];
        }
        return result;
    }
};

template <size_t... F>
constexpr std::array<PackedLayout, sizeof...(F)> BuildLayouts(std::index_sequence<F...>)
{
    return {PackedLayout(static_cast<int32_t>(F))...};
}

// The layouts of the packed formats 0-7, then at 8 one without channels that
// stands for every other format value, so that no table is read past its end.
constexpr std::array<PackedLayout, 9> PackedLayouts = BuildLayouts(std::make_index_sequence<9>());

const PackedLayout& LayoutOf(int32_t format)
{
    return PackedLayouts[IsPackedFormat(format) ? format : 8];
}

// Unpacks count packed pixels; store writes each pixel's four floats as the
// OutStep bytes of its output pixel.
template <size_t OutStep, typename Store>
void UnpackRow(int32_t format, const uint8_t* source, uint8_t* destination, uint32_t count, Store store)
{
    if (!IsPackedFormat(format))
        return;
    const PackedLayout& layout = LayoutOf(format);
    const uint32_t step = BytesPerPixel[format];
    for (uint32_t i = 0; i < count; ++i, source += step, destination += OutStep)
    {
        float rgba[4];
        layout.Unpack(LoadPixelWord(source), rgba);
        store(rgba, destination);
    }
}

// Packs count pixels of InStep bytes each, which load turns into four floats,
// with plain 64-bit stores in increasing address order.
template <size_t InStep, typename Load>
void PackRow(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count, Load load)
{
    if (!IsPackedFormat(format))
        return;
    const PackedLayout& layout = LayoutOf(format);
    const uint32_t step = BytesPerPixel[format];
    for (uint32_t i = 0; i < count; ++i, source += InStep, destination += step)
    {
        float rgba[4];
        load(source, rgba);
        StorePixelWord(destination, layout.Pack(rgba));
    }
}
} // namespace

constinit const ChannelConverterTable ChannelConverters =
    BuildConverterTable(std::make_index_sequence<8 * 8 * 4>());

void UnpackPixelFloat(int32_t format, uint64_t packed, float* rgba)
{
    LayoutOf(format).Unpack(packed, rgba);
}

void UnpackPixelHalf(int32_t format, uint64_t packed, uint16_t* rgba)
{
    float values[4];
    LayoutOf(format).Unpack(packed, values);
    FloatPixelToHalf(values, rgba);
}

void HalfPixelToFloat(const uint16_t* halves, float* rgba)
{
    for (int c = 0; c < 4; ++c)
        rgba[c] = CFloat16::ToFloat(&halves[c]);
}

void FloatPixelToHalf(const float* rgba, uint16_t* halves)
{
    for (int c = 0; c < 4; ++c)
        CFloat16::FromFloat(&halves[c], rgba[c]);
}

uint64_t PackPixelFloat(int32_t format, const float* rgba)
{
    return LayoutOf(format).Pack(rgba);
}

uint64_t PackPixelHalf(int32_t format, const uint16_t* rgba)
{
    float values[4];
    HalfPixelToFloat(rgba, values);
    return LayoutOf(format).Pack(values);
}

uint64_t ConvertPixel(int32_t source, int32_t target, uint64_t packed)
{
    if (!IsPackedFormat(source) || !IsPackedFormat(target))
        return 0;
    return ChannelConversion(source, target).Convert(packed);
}

void ConvertRow(int32_t source, int32_t target, const uint8_t* from, uint8_t* to, uint32_t count)
{
    if (!IsPackedFormat(source) || !IsPackedFormat(target))
        return;
    const ChannelConversion conversion(source, target);
    const uint32_t fromStep = BytesPerPixel[source];
    const uint32_t toStep = BytesPerPixel[target];
    for (uint32_t i = 0; i < count; ++i, from += fromStep, to += toStep)
        StorePixelWord(to, conversion.Convert(LoadPixelWord(from)));
}

void UnpackRowFloat(int32_t format, const uint8_t* source, uint8_t* destination, uint32_t count)
{
    UnpackRow<4 * sizeof(float)>(format, source, destination, count,
                                 [](const float* rgba, uint8_t* out)
                                 { std::memcpy(out, rgba, 4 * sizeof(float)); });
}

void UnpackRowHalf(int32_t format, const uint8_t* source, uint8_t* destination, uint32_t count)
{
    UnpackRow<4 * sizeof(uint16_t)>(format, source, destination, count,
                                    [](const float* rgba, uint8_t* out)
                                    {
                                        uint16_t halves[4];
                                        FloatPixelToHalf(rgba, halves);
                                        std::memcpy(out, halves, sizeof halves);
                                    });
}

void PackRowFloat(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count)
{
    PackRow<4 * sizeof(float)>(source, format, destination, count,
                               [](const uint8_t* in, float* rgba)
                               { std::memcpy(rgba, in, 4 * sizeof(float)); });
}

void PackRowHalf(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count)
{
    PackRow<4 * sizeof(uint16_t)>(source, format, destination, count,
                                  [](const uint8_t* in, float* rgba)
                                  {
                                      uint16_t halves[4];
                                      std::memcpy(halves, in, sizeof halves);
                                      HalfPixelToFloat(halves, rgba);
                                  });
}
