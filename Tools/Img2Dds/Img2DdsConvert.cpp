// ConvertFiles: the road of one input from its file to its DDS file.
#include "Img2DdsConvert.h"

#include "Base/ZtTLErrors.h"
#include "Compression/ZtICompress.h"
#include "File/ZtTLFile.h"
#include "File/ZtTLOutputFile.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIPixelFormats.h"
#include "Img2DdsDdsWriter.h"
#include "Img2DdsTargetSize.h"
#include "Resampler/ZtIResampler.h"
#include "String/ZtTLText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{
constexpr char kOpenFailed[] = "Failed to open image %s.\r\n";
constexpr char kResizeFailed[] = "Failed to resize image %s.\r\n";
constexpr char kMipLevelFailed[] = "Failed to create DXT mipmap %u for %s.\r\n";

// Why a source size is refused before anything is done with it: the message,
// which names the input and, from level 1 on, the mip level that cannot be
// made. No message: the size is accepted.
struct SizeRefusal
{
    const char* message = nullptr;
    uint32_t mipLevel = 0;
};

// The bytes of the DDS file being built, written out in one piece at the end.
// The file's exact size is reserved before its first byte is appended, so no
// append grows or copies it.
using CDdsFileBytes = CVector<uint8_t, uint32_t, 33554432>;

// Pixels of one row packed into an uncompressed layout, before they are appended.
using CRowBuffer = CVectorPoD<uint8_t>;

// The files the inputs name, sorted, so that each output is compared with all
// of them by one lookup.
using CInputFiles = CVectorPoD<ztstd::FileIdentity>;

// One stat per input: inputs that do not exist cannot be overwritten and are
// left out. False when the list cannot be had.
bool CollectInputFiles(const CPathList& inputs, CInputFiles& files)
{
    if (!files.Resize(inputs.GetSize()))
        return false;
    uint32_t found = 0;
    for (const CString& input : inputs)
    {
        if (ztstd::GetFileIdentity(input.GetString(), files[found]))
            ++found;
    }
    // Cutting the size cannot fail; only the spare storage may stay.
    files.SetCapacity(found);
    std::sort(files.begin(), files.end());
    return true;
}

void SwapRedBluePacked(CImage& image)
{
    const uint32_t bytesPerPixel = image.m_BytesPerPixel;
    const uint64_t byteMask = PixelByteMasks[bytesPerPixel];
    const uint64_t keepMask = PixelKeepMasks[bytesPerPixel];
    uint8_t* pixels = image.m_Pixels.GetData();
    for (uint32_t y = image.m_Height; y-- > 0;)
    {
        uint8_t* row = pixels + RowOffset(image.m_Pitch, y);
        for (uint32_t x = image.m_Width; x-- > 0;)
        {
            uint8_t* pixel = row + size_t(x) * bytesPerPixel;
            const uint64_t word = LoadPixelWord(pixel);
            const uint64_t c = ConvertPixel(image.m_Format, ZTI_PF_R16G16B16A16, word);
            const uint64_t red = (c >> 48) & 0xFFFF;
            const uint64_t blue = (c >> 16) & 0xFFFF;
            const uint64_t swapped = (c & 0x0000FFFF0000FFFFull) | (blue << 48) | (red << 16);
            const uint64_t value = ConvertPixel(ZTI_PF_R16G16B16A16, image.m_Format, swapped);
            StorePixelWord(pixel, (value & byteMask) | (word & keepMask));
        }
    }
}

// Half and float pixels hold R, G, B, A elements in memory order.
template <typename Element> void SwapRedBlueElements(CImage& image)
{
    uint8_t* pixels = image.m_Pixels.GetData();
    const size_t count = size_t(image.m_Width) * image.m_Height;
    for (size_t i = 0; i < count; ++i)
    {
        Element rgba[4];
        std::memcpy(rgba, pixels + i * sizeof rgba, sizeof rgba);
        std::swap(rgba[0], rgba[2]);
        std::memcpy(pixels + i * sizeof rgba, rgba, sizeof rgba);
    }
}

// The layout field of a float channel: clamped to [0, 1] and rounded.
uint64_t FloatToField(float value, uint32_t bits)
{
    const float maximum = float((1u << bits) - 1);
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; // NaN gives 0
    return uint64_t(clamped * maximum + 0.5f);
}

uint64_t PackFloatPixel(const LayoutPacking& packing, const float* rgba)
{
    uint64_t value = 0;
    for (int channel = 0; channel < 4; ++channel)
    {
        if (packing.bits[channel] != 0)
            value |= FloatToField(rgba[channel], packing.bits[channel]) << packing.shift[channel];
    }
    return value;
}

void ReadFloatPixel(int32_t format, const uint8_t* pixel, float* rgba)
{
    if (format == ZTI_PF_R32G32B32A32F)
    {
        std::memcpy(rgba, pixel, 4 * sizeof(float));
        return;
    }
    uint16_t halves[4];
    std::memcpy(halves, pixel, sizeof halves);
    HalfPixelToFloat(halves, rgba);
}

// Packs one level of an uncompressed image row by row and appends each row.
// PackPixel(source) gives the layout value of the pixel at source. Returns
// false when an append fails.
template <typename PackPixel>
bool AppendPackedRows(const uint8_t* pixels, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                      uint32_t layoutBytes, PackPixel packPixel, CRowBuffer& row, CDdsFileBytes& file)
{
    const uint64_t rowBytes = uint64_t(width) * layoutBytes;
    // 8 spare bytes take the excess of the 64-bit store of the last pixel.
    if (rowBytes + 8 > 0xFFFFFFFFull || !row.Resize(uint32_t(rowBytes + 8)))
        return false;
    const size_t pitch = size_t(width) * bytesPerPixel;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* source = pixels + pitch * y;
        uint8_t* target = row.GetData();
        for (uint32_t x = 0; x < width; ++x, source += bytesPerPixel, target += layoutBytes)
            StorePixelWord(target, packPixel(source));
        if (!file.Append(row.GetData(), uint32_t(rowBytes)))
            return false;
    }
    return true;
}

bool AppendPackedLevel(const CImage& level, const LayoutPacking& packing, CRowBuffer& row,
                       CDdsFileBytes& file)
{
    const int32_t format = level.m_Format;
    const uint32_t bytesPerPixel = BytesPerPixel[format];
    if (IsPackedFormat(format))
    {
        auto pack = [&](const uint8_t* pixel)
        { return PackPixel16(packing, ConvertPixel(format, ZTI_PF_R16G16B16A16, LoadPixelWord(pixel))); };
        return AppendPackedRows(level.m_Pixels.GetData(), bytesPerPixel, level.m_Width, level.m_Height,
                                packing.bytesPerPixel, pack, row, file);
    }
    auto pack = [&](const uint8_t* pixel)
    {
        float rgba[4];
        ReadFloatPixel(format, pixel, rgba);
        return PackFloatPixel(packing, rgba);
    };
    return AppendPackedRows(level.m_Pixels.GetData(), bytesPerPixel, level.m_Width, level.m_Height,
                            packing.bytesPerPixel, pack, row, file);
}

class CFileConversion
{
public:
    CFileConversion(const ConvertOptions& options, const CInputFiles& inputFiles, uint32_t index,
                    CAllocator* fileAllocator)
        : m_Options(options), m_InputFiles(inputFiles), m_Index(index),
          m_Input(options.inputs[index].GetString()), m_Output(options.outputs[index].GetString()),
          m_File(fileAllocator)
    {
    }

    // Converts the input; false when it failed (its message is printed).
    bool Run();

private:
    bool Fail(const char* format) const
    {
        std::printf(format, m_Input);
        return false;
    }
    bool Fail(const SizeRefusal& refusal) const
    {
        if (refusal.mipLevel == 0)
            return Fail(refusal.message);
        std::printf(refusal.message, refusal.mipLevel, m_Input);
        return false;
    }
    // The output cannot be written (the reason is on the debugger output).
    bool FailOutput() const
    {
        std::printf("Failed to create file %s.\r\n", m_Output);
        return false;
    }

    bool OutputIsUsable() const;
    // Makes sure that the DDS file of a top level of width x height fits the
    // output, once that size is known: false, with m_OutputRefused set, when
    // it does not.
    bool ReserveOutput(uint32_t width, uint32_t height);
    // Why a source of this format and size is refused, or no message when the
    // conversion can take it: the options must give it a target size, at which
    // its top level and the file fit the image object's limits, and the
    // resampler must be able to make its resize and every mip level. A source
    // that would be resized, or that no target size can be made for, fails as
    // a resize; one kept at its size as an image that cannot be opened; a mip
    // level that cannot be made names the first such level.
    SizeRefusal PlanTargetSize(int32_t format, uint32_t width, uint32_t height, uint32_t& targetWidth,
                               uint32_t& targetHeight);
    // The refusal of the first resample from a source of height rows, resized
    // or not to the target size, that the resampler cannot set up.
    SizeRefusal CheckResampling(uint32_t height, bool resized, uint32_t targetWidth,
                                uint32_t targetHeight) const;
    // The size check of the load (context: the conversion), which records the
    // refusal of a size it refuses.
    static bool AcceptsSourceSize(void* context, int32_t format, uint32_t width, uint32_t height);
    bool PrepareSource();
    bool AppendLevel(const CImage& level, uint32_t levelIndex);
    bool AppendMipChain(uint32_t levelCount);
    bool WriteFile();

    const ConvertOptions& m_Options;
    const CInputFiles& m_InputFiles;
    uint32_t m_Index;
    const char* m_Input;
    const char* m_Output;
    // Opened before the input is read, and its size reserved as soon as the
    // input's header tells it, so that an output that cannot be written fails
    // the input before its work.
    std::optional<COutputFile> m_OutputFile;
    uint32_t m_ReservedBytes = 0;
    bool m_OutputRefused = false;
    CImage m_Source;
    CImage m_Encoded;
    CDdsFileBytes m_File;
    CRowBuffer m_Row;
    CompressWeights m_Weights{};
    int32_t m_InternalFormat = ZTI_PF_NONE;
    LayoutPacking m_Packing{};
    bool m_IsBlockFormat = false;
    SizeRefusal m_SizeRefusal;
    // The source size whose resamples CheckResampling has passed, so that the
    // check after the load does not build their contributor lists again.
    bool m_ResamplesChecked = false;
    uint32_t m_CheckedWidth = 0;
    uint32_t m_CheckedHeight = 0;
};

bool CFileConversion::OutputIsUsable() const
{
    const CVectorPoD<uint32_t, uint32_t, 32>& unnamed = m_Options.unnamedOutputs;
    if (std::find(unnamed.begin(), unnamed.end(), m_Index) != unnamed.end())
    {
        std::printf("Output name for %s is too long.\r\n", m_Input);
        return false;
    }
    // The list holds the inputs that were there when the run began; this
    // conversion's own input, which an earlier output of the run may have
    // made since, is looked at anew.
    ztstd::FileIdentity output, input;
    if (ztstd::GetFileIdentity(m_Output, output) &&
        (std::binary_search(m_InputFiles.begin(), m_InputFiles.end(), output) ||
         (ztstd::GetFileIdentity(m_Input, input) && input == output)))
    {
        std::printf("Output %s would overwrite an input; %s skipped.\r\n", m_Output, m_Input);
        return false;
    }
    return true;
}

SizeRefusal CFileConversion::PlanTargetSize(int32_t format, uint32_t width, uint32_t height,
                                            uint32_t& targetWidth, uint32_t& targetHeight)
{
    if (!ComputeTargetSize(m_Options, width, height, targetWidth, targetHeight))
        return {kResizeFailed};
    const bool resized = targetWidth != width || targetHeight != height;
    if (!FitsConversionLimits(m_Options, format, targetWidth, targetHeight))
        return {resized ? kResizeFailed : kOpenFailed};
    // Block-compressed images never reach the resampler.
    if (!IsUncompressedFormat(format) ||
        (m_ResamplesChecked && width == m_CheckedWidth && height == m_CheckedHeight))
        return {};
    const SizeRefusal refusal = CheckResampling(height, resized, targetWidth, targetHeight);
    m_ResamplesChecked = refusal.message == nullptr;
    m_CheckedWidth = width;
    m_CheckedHeight = height;
    return refusal;
}

SizeRefusal CFileConversion::CheckResampling(uint32_t height, bool resized, uint32_t targetWidth,
                                             uint32_t targetHeight) const
{
    const ZTI_WRAP_MODES wrap = static_cast<ZTI_WRAP_MODES>(m_Options.wrapMode);
    if (resized && !CResampler::CanResampleRows(height, targetHeight, m_Options.resizeFilter, wrap, 1.0f))
        return {kResizeFailed};
    // Every mip level is made from the resized top level.
    const uint32_t levels = MipLevelCount(m_Options, targetWidth, targetHeight);
    for (uint32_t k = 1; k < levels; ++k)
    {
        if (!CResampler::CanResampleRows(targetHeight, GetLevelSide(targetHeight, k), m_Options.mipFilter,
                                         wrap, 1.0f))
            return {kMipLevelFailed, k};
    }
    return {};
}

bool CFileConversion::ReserveOutput(uint32_t width, uint32_t height)
{
    // A size without a file to match fails later with its own message.
    uint32_t fileBytes;
    if (!ComputeDdsFileBytes(m_Options, width, height, fileBytes) || fileBytes == m_ReservedBytes)
        return true;
    m_ReservedBytes = fileBytes;
    m_OutputRefused = !m_OutputFile->Reserve(fileBytes);
    return !m_OutputRefused;
}

bool CFileConversion::AcceptsSourceSize(void* context, int32_t format, uint32_t width, uint32_t height)
{
    CFileConversion& conversion = *static_cast<CFileConversion*>(context);
    uint32_t targetWidth, targetHeight;
    conversion.m_SizeRefusal = conversion.PlanTargetSize(format, width, height, targetWidth, targetHeight);
    return conversion.m_SizeRefusal.message == nullptr && conversion.ReserveOutput(targetWidth, targetHeight);
}

bool CFileConversion::PrepareSource()
{
    // The readers ask about the image's size where its header tells it,
    // before they decode its pixels, so that an image that can never be
    // written fails at once, not after minutes and gigabytes of work.
    const ImageSizeCheck sizeCheck = {AcceptsSourceSize, this};
    int openError = 0;
    if (!m_Source.LoadFile(m_Input, &sizeCheck, &openError))
    {
        if (m_OutputRefused)
            return FailOutput();
        // A process out of descriptors is no fault of the image: it is told
        // as the outputs' failures are, with the system's reason.
        if (openError == EMFILE || openError == ENFILE)
        {
            ztstd::ReportFileFailure("OPEN", m_Input, strerrordesc_np(openError));
            return false;
        }
        return Fail(m_SizeRefusal.message != nullptr ? m_SizeRefusal : SizeRefusal{kOpenFailed});
    }
    // Every image meets the limits at its target size before anything is done
    // with it or allocated for it, also where only the decode told its size.
    uint32_t width = 0;
    uint32_t height = 0;
    const SizeRefusal refusal =
        PlanTargetSize(m_Source.m_Format, m_Source.m_Width, m_Source.m_Height, width, height);
    if (refusal.message != nullptr)
        return Fail(refusal);
    if (!ReserveOutput(width, height))
        return FailOutput();
    if (m_Options.flip && !m_Source.FlipVertical())
        return Fail("Failed to flip image %s.\r\n");
    if (m_Options.swap && !SwapRedBlue(m_Source))
        return Fail("Failed to swap red and blue of image %s.\r\n");
    if ((width != m_Source.m_Width || height != m_Source.m_Height) &&
        !m_Source.Resize(width, height, m_Options.resizeFilter, m_Options.gamma, m_Options.wrapMode, 1.0f))
        return Fail(kResizeFailed);
    return true;
}

// Appends one encoded or packed level (0 = the top level). The top level of
// a block format has been encoded into m_Encoded already.
bool CFileConversion::AppendLevel(const CImage& level, uint32_t levelIndex)
{
    if (m_IsBlockFormat)
    {
        if (levelIndex != 0 && !level.Compress(m_InternalFormat, m_Encoded, &m_Weights))
        {
            std::printf("Failed to create DXT level-%u surface for %s.\r\n", levelIndex, m_Input);
            return false;
        }
        if (!m_File.Append(m_Encoded.m_Pixels.GetData(), m_Encoded.m_Pixels.GetSize()))
            return Fail("Failed to save DXT level-1 surface for %s.\r\n");
        return true;
    }
    if (!IsUncompressedFormat(level.m_Format))
    {
        std::printf("Cannot write the block-compressed image %s to an uncompressed format.\r\n", m_Input);
        return false;
    }
    if (!AppendPackedLevel(level, m_Packing, m_Row, m_File))
        return Fail("Failed to save DXT level-1 uncompressed surface for %s.\r\n");
    return true;
}

bool CFileConversion::AppendMipChain(uint32_t levelCount)
{
    uint32_t width = m_Source.m_Width;
    uint32_t height = m_Source.m_Height;
    for (uint32_t k = 1; k < levelCount; ++k)
    {
        width = std::max(width >> 1, 1u);
        height = std::max(height >> 1, 1u);
        std::printf("Generating mipmap %u (%u by %u).\r\n", k, width, height);
        CImage level;
        if (!m_Source.ResizeTo(width, height, m_Options.mipFilter, level, m_Options.gamma, m_Options.wrapMode,
                               1.0f))
            return Fail({kMipLevelFailed, k});
        if (m_Options.normalize)
            level.Normalize();
        if (!AppendLevel(level, k))
            return false;
    }
    return true;
}

// Writes the file's bytes to the output opened before the work, in one
// write. A replaced file changes only once the new one is complete, so a
// failed write never leaves a partial file or destroys an earlier one. The
// file is said to be saved where it is: under another path when its directory
// was renamed meanwhile.
bool CFileConversion::WriteFile()
{
    std::printf("Size: %u.\r\n", m_File.GetSize());
    if (!m_OutputFile->Write(m_File.GetData(), m_File.GetSize()) || !m_OutputFile->Commit())
        return FailOutput();
    const char* saved = m_OutputFile->SavedPath();
    if (saved[0] != '\0')
    {
        std::printf("Saved to %s.\r\n", saved);
        ztstd::DebugPrint(saved);
        ztstd::DebugPrint("\r\n");
    }
    else
    {
        std::printf("Huh? %s.\r\n", m_Output);
    }
    return true;
}

bool CFileConversion::Run()
{
    if (!OutputIsUsable())
        return false;
    // The output is opened as its write will use it before the input is even
    // read: an output that cannot be written fails the input at once.
    m_OutputFile.emplace(m_Output);
    if (!m_OutputFile->IsOpen())
        return FailOutput();
    if (!PrepareSource())
        return false;

    m_IsBlockFormat = IsBlockOutputFormat(m_Options.format);
    m_InternalFormat = int32_t(FindFourCcRow(m_Options.format).internalFormat);
    m_Packing = MakeLayoutPacking(FindUncompressedRow(m_Options.format));
    m_Weights.alphaThreshold = float(m_Options.alphaThreshold) / 255.0f;
    // The parser has refused weights that do not scale to finite values.
    float weights[3];
    NormaliseWeights(m_Options.weightR, m_Options.weightG, m_Options.weightB, weights);
    m_Weights.weightR = weights[0];
    m_Weights.weightG = weights[1];
    m_Weights.weightB = weights[2];

    const uint32_t width = m_Source.m_Width;
    const uint32_t height = m_Source.m_Height;
    // The file's exact size, which the limits have checked, is reserved at
    // once: growing a buffer of gigabytes would copy all of it each time.
    uint32_t fileBytes;
    static constexpr char kMagic[4] = {'D', 'D', 'S', ' '};
    if (!ComputeDdsFileBytes(m_Options, width, height, fileBytes) || !m_File.SetCapacity(fileBytes) ||
        !m_File.Append(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic))
        return Fail("Failed to create DXT header for %s.\r\n");
    if (m_IsBlockFormat)
    {
        std::printf("Converting %s to DXT.\r\n", m_Input);
        if (!m_Source.Compress(m_InternalFormat, m_Encoded, &m_Weights))
            return Fail("Failed to create DXT compression for %s.\r\n");
    }

    DDS_HEADER header;
    FillDdsHeader(m_Options, width, height, m_Encoded.m_Pitch, header);
    if (!m_File.Append(reinterpret_cast<const uint8_t*>(&header), sizeof header))
        return Fail("Failed to create DXT header for %s.\r\n");

    if (TakesDx10Header(m_Options.format))
    {
        DDS_HEADER_DXT10 extension;
        FillDdsHeaderDxt10(m_Options.format, extension);
        if (!m_File.Append(reinterpret_cast<const uint8_t*>(&extension), sizeof extension))
            return Fail("Failed to save DXT extended header for %s.\r\n");
    }
    if (!m_IsBlockFormat)
        std::printf("Converting %s to uncompressed format.\r\n", m_Input);

    if (!AppendLevel(m_Source, 0) || !AppendMipChain(header.dwMipMapCount))
        return false;
    return WriteFile();
}
} // namespace

bool SwapRedBlue(CImage& image)
{
    if (IsPackedFormat(image.m_Format))
        SwapRedBluePacked(image);
    else if (image.m_Format == ZTI_PF_R16G16B16A16F)
        SwapRedBlueElements<uint16_t>(image);
    else if (image.m_Format == ZTI_PF_R32G32B32A32F)
        SwapRedBlueElements<float>(image);
    else
        return false;
    return true;
}

int32_t ConvertFiles(const ConvertOptions& options, CAllocator* fileAllocator)
{
    CInputFiles inputFiles;
    if (!CollectInputFiles(options.inputs, inputFiles))
        return ZTSTD_E_OUTOFMEMORY;
    int32_t result = ZTSTD_E_SUCCESS;
    for (uint32_t index = 0; index < options.inputs.GetSize(); ++index)
    {
        CFileConversion conversion(options, inputFiles, index, fileAllocator);
        if (!conversion.Run())
            result = ZTSTD_E_TASKSFAILED;
    }
    return result;
}
