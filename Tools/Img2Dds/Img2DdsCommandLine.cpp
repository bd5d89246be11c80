// Option parsing: the rows of the option table are tried in order; the first
// whose name matches and whose arguments are all present acts.
#include "Img2DdsCommandLine.h"

#include "Base/ZtTLErrors.h"
#include "File/ZtTLFile.h"
#include "String/ZtTLText.h"

#include <climits>
#include <cmath>
#include <span>

namespace
{
enum class OptionKind
{
    File,
    OutFile,
    Format,
    Quality,
    Prescale,
    Rescale,
    RelScale,
    FilterByName,
    ResizeFilter,
    MipFilter,
    ClampSize,
    ClampScale,
    NoMipmaps,
    MipCount,
    Rgbe,
    Flip,
    Swap,
    Normalize,
    Weights,
    Gamma,
    WrapClamp,
    WrapRepeat,
    WrapMirror,
    AlphaThreshold,
    Pause,
};

struct Spelling
{
    const char* name;
    int32_t value;
};

struct OptionRow
{
    std::span<const Spelling> spellings;
    int argumentCount;
    OptionKind kind;
};

constexpr Spelling kFileNames[] = {{"file", 0}};
constexpr Spelling kOutFileNames[] = {{"outfile", 0}};
constexpr Spelling kFormatNames[] = {
    {"dxt1c", 0},     {"bc1", 0},       {"dxt1a", 1},        {"bc1a", 1},      {"dxt2", 2},
    {"dxt3", 3},      {"bc2", 3},       {"dxt4", 4},         {"dxt5", 5},      {"bc3", 5},
    {"bc4", 6},       {"bc5", 7},       {"bc6", 8},          {"bc6h", 8},      {"bc7", 9},
    {"A8B8G8R8", 10}, {"G16R16", 11},   {"A2B10G10R10", 12}, {"A1R5G5B5", 13}, {"R5G6B5", 14},
    {"A8", 15},       {"A8R8G8B8", 16}, {"X8R8G8B8", 17},    {"X8B8G8R8", 18}, {"A2R10G10B10", 19},
    {"R8G8B8", 20},   {"X1R5G5B5", 21}, {"A4R4G4B4", 22},    {"X4R4G4B4", 23}, {"A8R3G3B2", 24},
    {"A8L8", 25},     {"L16", 26},      {"L8", 27},          {"A4L4", 28},
};
constexpr Spelling kQualityNames[] = {
    {"quick", 0}, {"quality_normal", 1}, {"quality_production", 2}, {"quality_highest", 3}};
constexpr Spelling kPrescaleNames[] = {{"prescale", 0}};
constexpr Spelling kRescaleNames[] = {{"rescale", 0}};
constexpr Spelling kRelScaleNames[] = {{"rel_scale", 0}};
constexpr Spelling kFilterByNameNames[] = {{"f", 0}};
constexpr Spelling kResizeFilterNames[] = {
    {"RescaleBox", 0},      {"RescaleTent", 1},      {"RescaleQuadratic", 2},  {"RescaleKaiser", 3},
    {"RescaleLanczos2", 4}, {"RescaleLanczos3", 5},  {"RescaleLanczos4", 6},   {"RescaleLanczos6", 7},
    {"RescaleLanczos8", 8}, {"RescaleLanczos12", 9}, {"RescaleLanczos64", 10}, {"RescaleMitchell", 11},
    {"RescaleCatrom", 12},  {"RescaleBSpline", 13},  {"RescaleBlackman", 14},  {"RescaleGaussian", 15},
    {"RescaleBell", 16},
};
constexpr Spelling kMipFilterNames[] = {
    {"Box", 0},      {"Tent", 1},     {"Quadratic", 2}, {"Kaiser", 3},    {"Lanczos2", 4},   {"Lanczos3", 5},
    {"Lanczos4", 6}, {"Lanczos6", 7}, {"Lanczos8", 8},  {"Lanczos12", 9}, {"Lanczos64", 10}, {"Mitchell", 11},
    {"Catrom", 12},  {"BSpline", 13}, {"Blackman", 14}, {"Gaussian", 15}, {"Bell", 16},
};
constexpr Spelling kClampNames[] = {{"clamp", 0}};
constexpr Spelling kClampScaleNames[] = {{"clampScale", 0}};
constexpr Spelling kNoMipmapNames[] = {{"nomipmap", 0}, {"nomipmaps", 0}, {"nomips", 0}};
constexpr Spelling kMipCountNames[] = {{"nmips", 0}};
constexpr Spelling kRgbeNames[] = {{"rgbe", 0}};
constexpr Spelling kFlipNames[] = {{"flip", 0}};
constexpr Spelling kSwapNames[] = {{"swap", 0}};
constexpr Spelling kNormalizeNames[] = {{"norm", 0}, {"normalize", 0}};
constexpr Spelling kWeightNames[] = {{"weight", 0}, {"weights", 0}};
constexpr Spelling kGammaNames[] = {{"gamma", 0}, {"g", 0}};
constexpr Spelling kRepeatNames[] = {{"repeat", 0}, {"wrap", 0}};
constexpr Spelling kMirrorNames[] = {{"mirror", 0}, {"reflect", 0}};
constexpr Spelling kAlphaThresholdNames[] = {{"alpha_threshold", 0}, {"alpha_thresh", 0}};
constexpr Spelling kPauseNames[] = {{"pause", 0}};

const OptionRow kOptionTable[] = {
    {kFileNames, 1, OptionKind::File},
    {kOutFileNames, 1, OptionKind::OutFile},
    {kFormatNames, 0, OptionKind::Format},
    {kQualityNames, 0, OptionKind::Quality},
    {kPrescaleNames, 2, OptionKind::Prescale},
    {kRescaleNames, 1, OptionKind::Rescale},
    {kRelScaleNames, 2, OptionKind::RelScale},
    {kFilterByNameNames, 1, OptionKind::FilterByName},
    {kResizeFilterNames, 0, OptionKind::ResizeFilter},
    {kMipFilterNames, 0, OptionKind::MipFilter},
    {kClampNames, 2, OptionKind::ClampSize},
    {kClampScaleNames, 2, OptionKind::ClampScale},
    {kNoMipmapNames, 0, OptionKind::NoMipmaps},
    {kMipCountNames, 1, OptionKind::MipCount},
    {kRgbeNames, 0, OptionKind::Rgbe},
    {kFlipNames, 0, OptionKind::Flip},
    {kSwapNames, 0, OptionKind::Swap},
    {kNormalizeNames, 0, OptionKind::Normalize},
    {kWeightNames, 3, OptionKind::Weights},
    {kGammaNames, 1, OptionKind::Gamma},
    {kClampNames, 0, OptionKind::WrapClamp},
    {kRepeatNames, 0, OptionKind::WrapRepeat},
    {kMirrorNames, 0, OptionKind::WrapMirror},
    {kAlphaThresholdNames, 1, OptionKind::AlphaThreshold},
    {kPauseNames, 0, OptionKind::Pause},
};

constexpr Spelling kRescaleWords[] = {
    {"nearest", RESCALE_NEAREST}, {"hi", RESCALE_HI}, {"lo", RESCALE_LO}, {"next_lo", RESCALE_LO}};
constexpr Spelling kFilterWords[] = {{"box", 0},       {"quadratic", 2}, {"bspline", 13},
                                     {"mitchell", 11}, {"lanczos", 10},  {"kaiser", 3}};

const Spelling* FindSpelling(std::span<const Spelling> spellings, const char* name)
{
    for (const Spelling& spelling : spellings)
    {
        if (ztstd::WStrICmp(spelling.name, name) == 0)
            return &spelling;
    }
    return nullptr;
}

float ReadReal(const char* text)
{
    return float(ztstd::WToF(text));
}

// Colour weights must be usable as a weighting: finite, none negative, and
// their sum invertible so that the scaled weights are finite too.
bool AreUsableWeights(float r, float g, float b)
{
    const float values[3] = {r, g, b};
    for (float value : values)
    {
        if (!std::isfinite(value) || value < 0.0f)
            return false;
    }
    float normalised[3];
    return NormaliseWeights(r, g, b, normalised);
}

int32_t PushPath(CPathList& list, const CString& path)
{
    return list.Push(path) ? ZTSTD_E_SUCCESS : ZTSTD_E_OUTOFMEMORY;
}

// Pushes a copy of the text; a path that cannot be stored is status 1.
int32_t PushPathText(CPathList& list, const char* text)
{
    CString path;
    if (!path.Assign(text, uint32_t(ztstd::StrLen(text))))
        return ZTSTD_E_OUTOFMEMORY;
    return PushPath(list, path);
}

// Gives input number `index` its default output name. A name too long for
// the platform is stored empty and the input listed as unnamed; the
// conversion then fails that input.
int32_t PushDefaultOutput(ConvertOptions& options, uint32_t index)
{
    CString name;
    if (!MakeDefaultOutputName(options.inputs[index].GetString(), name) &&
        !options.unnamedOutputs.Append(&index, 1))
        return ZTSTD_E_OUTOFMEMORY;
    return PushPath(options.outputs, name);
}

int32_t HandleOutFile(ConvertOptions& options, const char* path)
{
    if (options.outputs.GetSize() >= options.inputs.GetSize())
    {
        ztstd::DebugPrint("Too many outputs for the given number of inputs.\r\n");
        return ZTSTD_E_INVALIDCALL;
    }
    while (options.outputs.GetSize() + 1 < options.inputs.GetSize())
    {
        if (const int32_t status = PushDefaultOutput(options, options.outputs.GetSize()))
            return status;
    }
    return PushPathText(options.outputs, path);
}

// Carries out one matched row. `arguments` points at the row's arguments.
int32_t ApplyRow(const OptionRow& row, const Spelling& spelling, const char* const* arguments,
                 ConvertOptions& options)
{
    switch (row.kind)
    {
    case OptionKind::File:
        return PushPathText(options.inputs, arguments[0]);
    case OptionKind::OutFile:
        return HandleOutFile(options, arguments[0]);
    case OptionKind::Format:
        options.format = spelling.value;
        break;
    case OptionKind::Quality:
        options.quality = spelling.value;
        break;
    case OptionKind::Prescale:
        options.prescaleWidth = ztstd::WToI(arguments[0]);
        options.prescaleHeight = ztstd::WToI(arguments[1]);
        break;
    case OptionKind::Rescale:
    {
        const Spelling* word = FindSpelling(kRescaleWords, arguments[0]);
        if (!word)
            return ZTSTD_E_INVALIDCALL;
        options.rescaleMode = word->value;
        break;
    }
    case OptionKind::RelScale:
        options.relScaleX = ReadReal(arguments[0]);
        options.relScaleY = ReadReal(arguments[1]);
        break;
    case OptionKind::FilterByName:
        if (const Spelling* word = FindSpelling(kFilterWords, arguments[0]))
            options.resizeFilter = word->value;
        break;
    case OptionKind::ResizeFilter:
        options.resizeFilter = spelling.value;
        break;
    case OptionKind::MipFilter:
        options.mipFilter = spelling.value;
        break;
    case OptionKind::ClampSize:
        options.clampWidth = ztstd::WToI(arguments[0]);
        options.clampHeight = ztstd::WToI(arguments[1]);
        break;
    case OptionKind::ClampScale:
        options.clampScaleX = ReadReal(arguments[0]);
        options.clampScaleY = ReadReal(arguments[1]);
        break;
    case OptionKind::NoMipmaps:
        options.mipmaps = 0;
        break;
    case OptionKind::MipCount:
        options.mipCount = ztstd::WToI(arguments[0]);
        break;
    case OptionKind::Rgbe:
        options.rgbe = 1;
        options.gamma = 0.0f;
        break;
    case OptionKind::Flip:
        options.flip = 1;
        break;
    case OptionKind::Swap:
        options.swap = 1;
        break;
    case OptionKind::Normalize:
        options.normalize = 1;
        break;
    case OptionKind::Weights:
        options.weightR = ReadReal(arguments[0]);
        options.weightG = ReadReal(arguments[1]);
        options.weightB = ReadReal(arguments[2]);
        if (!AreUsableWeights(options.weightR, options.weightG, options.weightB))
            return ZTSTD_E_INVALIDCALL;
        break;
    case OptionKind::Gamma:
        options.gamma = ReadReal(arguments[0]);
        break;
    case OptionKind::WrapClamp:
        options.wrapMode = 0;
        break;
    case OptionKind::WrapRepeat:
        options.wrapMode = 1;
        break;
    case OptionKind::WrapMirror:
        options.wrapMode = 2;
        break;
    case OptionKind::AlphaThreshold:
    {
        const uint32_t threshold = uint32_t(ztstd::WToI(arguments[0]));
        options.alphaThreshold = uint8_t(threshold <= 255 ? threshold : 255);
        break;
    }
    case OptionKind::Pause:
        options.pause = 1;
        break;
    }
    return ZTSTD_E_SUCCESS;
}
} // namespace

bool MakeDefaultOutputName(const char* inputPath, CString& name)
{
    static constexpr char kExtension[] = ".dds";
    char buffer[PATH_MAX];
    const uint64_t length = ztstd::StrLen(inputPath);
    // The finished name must fit, with its terminator, in a platform path.
    if (length + sizeof kExtension > sizeof buffer)
    {
        name.Assign("", 0);
        return false;
    }
    ztstd::MemCpy(buffer, inputPath, length + 1);
    ztstd::RemoveExtension(buffer);
    const uint64_t stem = ztstd::StrLen(buffer);
    ztstd::MemCpy(buffer + stem, kExtension, sizeof kExtension);
    return name.Assign(buffer, uint32_t(stem + sizeof kExtension - 1)) != 0;
}

int32_t ParseCommandLine(int argc, const char* const* argv, ConvertOptions& options)
{
    int index = 1;
    while (index < argc)
    {
        const char* argument = argv[index];
        if (argument[0] != '-')
            return ZTSTD_E_INVALIDCALL;
        const char* name = argument + 1;
        const int remaining = argc - index - 1;

        bool matched = false;
        for (const OptionRow& row : kOptionTable)
        {
            if (row.argumentCount > remaining)
                continue;
            const Spelling* spelling = FindSpelling(row.spellings, name);
            if (!spelling)
                continue;
            if (const int32_t status = ApplyRow(row, *spelling, argv + index + 1, options))
                return status;
            index += 1 + row.argumentCount;
            matched = true;
            break;
        }
        if (!matched)
            ++index;
    }

    for (uint32_t input = options.outputs.GetSize(); input < options.inputs.GetSize(); ++input)
    {
        if (const int32_t status = PushDefaultOutput(options, input))
            return status;
    }
    return ZTSTD_E_SUCCESS;
}
