// Resizing of images: CImage::Resample runs the channels of the top level
// through one CResampler, interleaved, decoding colour to linear light first and
// encoding it back after; CImage::ResizeTo and CImage::Resize build on it.
// Packed formats decode and encode through 8-bit gamma tables and keep values in
// [0, 1]; half and float images apply the curves directly and keep colour above 1.
#include "Image/ZtIColorSpace.h"
#include "Image/ZtIImage.h"
#include "Resampler/ZtIResampler.h"
#include "String/ZtTLText.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// Channels resampled per format 0-9, and which channel (0 R, 1 G, 2 B, 3 A,
// 4 none) each resampler lane carries.
constexpr uint32_t ResampleChannelCount[10] = {1, 3, 3, 4, 4, 3, 4, 4, 4, 4};
constexpr int32_t ResampleChannelOrder[10][4] = {
    {3, 4, 4, 4}, {2, 1, 0, 4}, {2, 1, 0, 4}, {3, 2, 1, 0}, {3, 2, 1, 0},
    {2, 1, 0, 4}, {3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0},
};
constexpr int32_t kAlpha = 3;
constexpr uint32_t kMaxSlots = 4;

// Values per pixel in the resampler's rows: one lane for alpha images, four
// otherwise (the fourth idle for three-channel formats). format is 0-9.
uint32_t ResampleLanes(int32_t format)
{
    return ResampleChannelCount[format] == 1 ? 1 : 4;
}

// The colour curves of one call. A gamma of 0 or more is a power law (an
// exponent of 0 would turn every colour into 1 and then 0, so it means no
// curve); a negative gamma or NaN selects the sRGB curves.
class ColourCurves
{
public:
    explicit ColourCurves(float gamma)
        : m_Srgb(!(gamma >= 0.0f)), m_Gamma(gamma == 0.0f ? 1.0f : gamma), m_InverseGamma(1.0f / m_Gamma)
    {
        for (uint32_t n = 0; n < 256; ++n)
            m_DecodeTable[n] = Decode(static_cast<float>(n) * 0.003921569f);
        for (uint32_t n = 0; n < 4096; ++n)
        {
            const float code = Encode(static_cast<float>(n) * 0.000244140625f) * 255.0f + 0.5f;
            m_EncodeTable[n] = code >= 255.0f ? 255 : code > 0.0f ? static_cast<uint8_t>(code) : 0;
        }
    }

    float Decode(float value) const { return m_Srgb ? SrgbToLinear(value) : powf(value, m_Gamma); }
    float Encode(float value) const { return m_Srgb ? LinearToSrgb(value) : powf(value, m_InverseGamma); }

    // Linear value of the colour v in [0, 1] through the 8-bit table; the index is
    // truncated, not rounded.
    float DecodeThroughTable(float v) const { return m_DecodeTable[static_cast<int32_t>(v * 255.0f)]; }

    // 8-bit code of the linear value index / 4096 (index below 4096).
    uint32_t EncodedCode(uint32_t index) const { return m_EncodeTable[index]; }

    // High dynamic range colour: the curve is applied directly. Values below 0 or
    // NaN decode as 0 and results stay finite, so that a stray value cannot turn
    // its whole filter window into NaN or infinity.
    float DecodeUnbounded(float value) const
    {
        const float linear = value > 0.0f ? Decode(value) : 0.0f;
        return linear <= std::numeric_limits<float>::max() ? linear : std::numeric_limits<float>::max();
    }

private:
    bool m_Srgb;
    float m_Gamma;
    float m_InverseGamma;
    float m_DecodeTable[256];
    uint8_t m_EncodeTable[4096];
};

// Alpha of a half or float pixel: NaN counts as 0 and infinities as the largest
// finite values.
float FiniteSample(float value)
{
    if (std::isnan(value))
        return 0.0f;
    const float limit = std::numeric_limits<float>::max();
    return value > limit ? limit : value < -limit ? -limit : value;
}

// The resampled channels of a packed format, in resampler lane order: where
// each field lies, the value each code resamples as, and (colour) the code of
// each linear value in 4096 steps.
struct PackedChannel
{
    uint32_t shift;
    uint32_t max;
    bool alpha;
    CVectorPoD<float> decode;    // max + 1 entries
    CVectorPoD<uint32_t> encode; // 4096 entries, colour only
};

bool PreparePackedChannel(PackedChannel& channel, int32_t format, int32_t c, const ColourCurves& curves)
{
    channel.shift = ChannelShifts[format][c];
    channel.max = ChannelMax(format, c);
    channel.alpha = c == kAlpha;
    if (!channel.decode.Resize(channel.max + 1))
        return false;
    for (uint32_t code = 0; code <= channel.max; ++code)
    {
        // The value as the pixel unpacking gives it: code / max in float.
        const float v = static_cast<float>(code) / static_cast<float>(channel.max);
        channel.decode[code] = channel.alpha ? v : curves.DecodeThroughTable(v);
    }
    if (channel.alpha)
        return true;
    if (!channel.encode.Resize(4096))
        return false;
    const float factor = static_cast<float>(channel.max) * 0.003921569f;
    for (uint32_t i = 0; i < 4096; ++i)
        channel.encode[i] = static_cast<uint32_t>(static_cast<float>(curves.EncodedCode(i)) * factor);
    return true;
}

// The field code of a resampled value r in [0, 1].
inline uint32_t PackedCode(const PackedChannel& channel, float r)
{
    if (channel.alpha)
    {
        // Alpha of every width rounds to the nearest code.
        const int32_t code = static_cast<int32_t>(r * static_cast<float>(channel.max) + 0.5f);
        return code < 0                                    ? 0
               : static_cast<uint32_t>(code) > channel.max ? channel.max
                                                           : static_cast<uint32_t>(code);
    }
    const int64_t index = static_cast<int64_t>(r * 4096.0f + 0.5f);
    return channel.encode[index < 0 ? 0 : index > 4095 ? 4095 : index];
}

// The field of resampler lane k of a packed format, known when compiling so that
// the per-pixel loops below run with constant shifts and masks.
template <int32_t Format> struct PackedLayout
{
    static constexpr uint32_t kSlots = ResampleChannelCount[Format];
    static constexpr uint32_t kLanes = kSlots == 1 ? 1 : 4;
    static constexpr uint32_t kBytesPerPixel = BytesPerPixel[Format];
    static constexpr uint32_t Shift(uint32_t k)
    {
        return ChannelShifts[Format][ResampleChannelOrder[Format][k]];
    }
    static constexpr uint32_t Max(uint32_t k) { return ChannelMax(Format, ResampleChannelOrder[Format][k]); }
};

// One source row of a packed format into interleaved values per pixel; lanes
// past the resampled channels hold 0. The 8 spare bytes after the level keep
// the last pixel's word inside it.
template <int32_t Format>
void DecodePackedRow(const PackedChannel* channels, const uint8_t* row, uint32_t width, float* values)
{
    using Layout = PackedLayout<Format>;
    const float* decode[Layout::kSlots];
    for (uint32_t k = 0; k < Layout::kSlots; ++k)
        decode[k] = channels[k].decode.GetData();
    for (uint32_t x = 0; x < width; ++x, values += Layout::kLanes)
    {
        const uint64_t word = LoadPixelWord(row + static_cast<size_t>(x) * Layout::kBytesPerPixel);
        for (uint32_t k = 0; k < Layout::kSlots; ++k)
            values[k] = decode[k][static_cast<uint32_t>(word >> Layout::Shift(k)) & Layout::Max(k)];
        for (uint32_t k = Layout::kSlots; k < Layout::kLanes; ++k)
            values[k] = 0.0f;
    }
}

// One destination row of a packed format from interleaved values per pixel. The
// resampled channels cover every bit of the pixel, so each pixel is one plain
// word store; pixels go in increasing address order, so the next pixel (or
// row) overwrites the excess bytes, and the last ones fall on the spare bytes
// as zeros.
template <int32_t Format>
void PackPackedRow(const PackedChannel* channels, const float* values, uint32_t width, uint8_t* row)
{
    using Layout = PackedLayout<Format>;
    for (uint32_t x = 0; x < width; ++x, values += Layout::kLanes)
    {
        uint64_t word = 0;
        for (uint32_t k = 0; k < Layout::kSlots; ++k)
            word |= static_cast<uint64_t>(PackedCode(channels[k], values[k])) << Layout::Shift(k);
        StorePixelWord(row + static_cast<size_t>(x) * Layout::kBytesPerPixel, word);
    }
}

using DecodePackedRowFunction = void (*)(const PackedChannel*, const uint8_t*, uint32_t, float*);
using PackPackedRowFunction = void (*)(const PackedChannel*, const float*, uint32_t, uint8_t*);

constexpr DecodePackedRowFunction DecodePackedRowFunctions[8] = {
    DecodePackedRow<0>, DecodePackedRow<1>, DecodePackedRow<2>, DecodePackedRow<3>,
    DecodePackedRow<4>, DecodePackedRow<5>, DecodePackedRow<6>, DecodePackedRow<7>,
};
constexpr PackPackedRowFunction PackPackedRowFunctions[8] = {
    PackPackedRow<0>, PackPackedRow<1>, PackPackedRow<2>, PackPackedRow<3>,
    PackPackedRow<4>, PackPackedRow<5>, PackPackedRow<6>, PackPackedRow<7>,
};

// One pixel of a half or float row: four halves or four floats, R G B A.
template <int32_t Format> struct WidePixel
{
    static constexpr size_t kBytes = BytesPerPixel[Format];

    static void Load(const uint8_t* pixel, float* rgba)
    {
        if constexpr (Format == ZTI_PF_R16G16B16A16F)
        {
            uint16_t halves[4];
            std::memcpy(halves, pixel, sizeof halves);
            HalfPixelToFloat(halves, rgba);
        }
        else
            std::memcpy(rgba, pixel, 4 * sizeof(float));
    }

    static void Store(uint8_t* pixel, const float* rgba)
    {
        if constexpr (Format == ZTI_PF_R16G16B16A16F)
        {
            uint16_t halves[4];
            FloatPixelToHalf(rgba, halves);
            std::memcpy(pixel, halves, sizeof halves);
        }
        else
            std::memcpy(pixel, rgba, 4 * sizeof(float));
    }
};

// One source row of a half or float image into four values per pixel in lane
// order: alpha as it is (kept finite), colour through the curve.
template <int32_t Format>
void DecodeWideRow(const int32_t* order, const ColourCurves& curves, const uint8_t* row, uint32_t width,
                   float* values)
{
    for (uint32_t x = 0; x < width; ++x, values += 4, row += WidePixel<Format>::kBytes)
    {
        float rgba[4];
        WidePixel<Format>::Load(row, rgba);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int32_t c = order[k];
            values[k] = c == kAlpha ? FiniteSample(rgba[c]) : curves.DecodeUnbounded(rgba[c]);
        }
    }
}

template <int32_t Format>
void EncodeWideRow(const int32_t* order, const ColourCurves& curves, const float* values, uint32_t width,
                   uint8_t* row)
{
    for (uint32_t x = 0; x < width; ++x, values += 4, row += WidePixel<Format>::kBytes)
    {
        float rgba[4];
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int32_t c = order[k];
            rgba[c] = c == kAlpha ? values[k] : curves.Encode(values[k]);
        }
        WidePixel<Format>::Store(row, rgba);
    }
}

using DecodeWideRowFunction = void (*)(const int32_t*, const ColourCurves&, const uint8_t*, uint32_t, float*);
using EncodeWideRowFunction = void (*)(const int32_t*, const ColourCurves&, const float*, uint32_t, uint8_t*);

// Indexed by the format minus ZTI_PF_R16G16B16A16F.
constexpr DecodeWideRowFunction DecodeWideRowFunctions[2] = {DecodeWideRow<ZTI_PF_R16G16B16A16F>,
                                                             DecodeWideRow<ZTI_PF_R32G32B32A32F>};
constexpr EncodeWideRowFunction EncodeWideRowFunctions[2] = {EncodeWideRow<ZTI_PF_R16G16B16A16F>,
                                                             EncodeWideRow<ZTI_PF_R32G32B32A32F>};

// Everything one Resample call needs besides the images, released in reverse
// order: curves, channel tables, the source and output rows and the resampler.
struct ResampleJob
{
    explicit ResampleJob(float gamma) : curves(gamma) {}

    ColourCurves curves;
    PackedChannel packed[kMaxSlots];
    CVectorPoD<float> sourceRow;
    CVectorPoD<float> outputRow;
    CResampler resampler;
};

} // namespace

uint32_t CImage::Resample(uint32_t newWidth, uint32_t newHeight, int32_t filter, CImage& destination,
                          float gamma, int32_t wrap, float filterScale) const
{
    if (newWidth == m_Width && newHeight == m_Height)
    {
        const uint32_t bytes = m_Pixels.GetSize();
        if (destination.m_Pixels.GetSize() == bytes && bytes != 0 && &destination != this)
            ztstd::MemCpy(destination.m_Pixels.GetData(), m_Pixels.GetData(), bytes);
        return 1;
    }
    if (IsBlockFormat(m_Format))
        return 0;
    if (static_cast<uint32_t>(filter) >= ZTI_RESAMPLE_FILTER_COUNT)
    {
        ztstd::DebugPrint("CImage::Resample(): Invalid filter.\r\n");
        return 0;
    }
    // Only a well-formed uncompressed top level of a nonzero size can be read,
    // and only a destination of the new size and this format written.
    const int32_t format = m_Format;
    uint32_t destinationBytes;
    if (!IsUncompressedFormat(format) || m_Width == 0 || m_Height == 0 || newWidth == 0 || newHeight == 0 ||
        !ValidateImage(*this) || &destination == this || destination.m_Format != format ||
        destination.m_Width != newWidth || destination.m_Height != newHeight ||
        !ComputeSurfaceSize(format, newWidth, newHeight, destinationBytes) ||
        destination.m_Pixels.GetSize() < destinationBytes)
        return 0;

    // All channels go through one resampler, interleaved.
    const uint32_t slots = ResampleChannelCount[format];
    const uint32_t lanes = ResampleLanes(format);
    const int32_t* order = ResampleChannelOrder[format];
    const bool packed = IsPackedFormat(format);
    const uint32_t bytesPerPixel = BytesPerPixel[format];
    const size_t sourcePitch = static_cast<size_t>(m_Width) * bytesPerPixel;
    const size_t destinationPitch = static_cast<size_t>(newWidth) * bytesPerPixel;

    if (!CResampler::FitsLimits(m_Width, m_Height, newWidth, newHeight, lanes))
        return 0;
    ResampleJob job(gamma);
    if (!job.outputRow.Resize(newWidth * lanes) || !job.sourceRow.Resize(m_Width * lanes))
        return 0;
    if (job.resampler.Init(m_Width, m_Height, newWidth, newHeight, (ZTI_WRAP_MODES)wrap, 0.0f, 1.0f,
                           ResampleFilterNames[filter], nullptr, nullptr, filterScale, filterScale,
                           &job.outputRow, lanes) != ZTSTD_E_SUCCESS)
        return 0;
    for (uint32_t k = 0; k < slots; ++k)
    {
        // Half and float colour keeps its range above 1; below 0 (and NaN)
        // always becomes 0.
        if (!packed && order[k] != kAlpha)
            job.resampler.SetChannelRange(k, 0.0f, std::numeric_limits<float>::infinity());
        if (packed && !PreparePackedChannel(job.packed[k], format, order[k], job.curves))
            return 0;
    }

    uint32_t rowsDone = 0;
    for (uint32_t y = 0; y < m_Height; ++y)
    {
        const uint8_t* sourceRow = m_Pixels.GetData() + y * sourcePitch;
        float* values = job.sourceRow.GetData();
        if (packed)
            DecodePackedRowFunctions[format](job.packed, sourceRow, m_Width, values);
        else
            DecodeWideRowFunctions[format - ZTI_PF_R16G16B16A16F](order, job.curves, sourceRow, m_Width,
                                                                  values);
        if (!job.resampler.PutLine(values))
            return 0;

        while (const CVectorPoD<float>* line = job.resampler.GetLine())
        {
            uint8_t* destinationRow = destination.m_Pixels.GetData() + rowsDone * destinationPitch;
            const float* results = line->GetData();
            if (packed)
                PackPackedRowFunctions[format](job.packed, results, newWidth, destinationRow);
            else
                EncodeWideRowFunctions[format - ZTI_PF_R16G16B16A16F](order, job.curves, results, newWidth,
                                                                      destinationRow);
            ++rowsDone;
        }
    }
    return rowsDone == newHeight;
}

uint32_t CImage::ResizeTo(uint32_t newWidth, uint32_t newHeight, int32_t filter, CImage& destination,
                          float gamma, int32_t wrap, float filterScale) const
{
    if (newWidth == m_Width && newHeight == m_Height)
        return &destination == this || CopyImage(*this, destination);
    // Creating the destination empties it, so it must not be this image. A
    // size the resampler cannot reach is refused before the destination is
    // allocated.
    if (!IsUncompressedFormat(m_Format) || &destination == this ||
        !CResampler::FitsLimits(m_Width, m_Height, newWidth, newHeight, ResampleLanes(m_Format)))
        return 0;
    if (!destination.Create(m_Format, newWidth, newHeight, 1, 1))
        return 0;
    destination.m_Linear = m_Linear != 0 ? 1 : 0;
    return Resample(newWidth, newHeight, filter, destination, gamma, wrap, filterScale);
}

uint32_t CImage::Resize(uint32_t newWidth, uint32_t newHeight, int32_t filter, float gamma, int32_t wrap,
                        float filterScale)
{
    if (newWidth == m_Width && newHeight == m_Height)
        return 1;
    CImage resized;
    return ResizeTo(newWidth, newHeight, filter, resized, gamma, wrap, filterScale) &&
           CopyImage(resized, *this);
}
