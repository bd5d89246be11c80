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
// Selects the action ApplyRow takes for a matched row.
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

// One accepted name of an option. value is what the name itself selects (a format, quality or
// filter), and 0 where the option reads its arguments or needs no value.
struct Spelling
{
    const char* name;
    int32_t value;
};

// argumentCount is how many argv entries after the option the row consumes. A row is tried only
// when at least that many entries remain.
struct OptionRow
{
    std::span<const Spelling> spellings;
    int argumentCount;
    OptionKind kind;
};

constexpr Spelling kFileNames[] = {{"file", 0}};
constexpr Spelling kOutFileNames[] = {{"outfile", 0}};
// Several names give the same format, for example dxt1c and bc1, or dxt3 and bc2.
constexpr Spelling kFormatNames[] = {
    {"dxt1c", OUTPUT_FORMAT_DXT1C},
    {"bc1", OUTPUT_FORMAT_DXT1C},
    {"dxt1a", OUTPUT_FORMAT_DXT1A},
    {"bc1a", OUTPUT_FORMAT_DXT1A},
    {"dxt2", OUTPUT_FORMAT_DXT2},
    {"dxt3", OUTPUT_FORMAT_DXT3},
    {"bc2", OUTPUT_FORMAT_DXT3},
    {"dxt4", OUTPUT_FORMAT_DXT4},
    {"dxt5", OUTPUT_FORMAT_DXT5},
    {"bc3", OUTPUT_FORMAT_DXT5},
    {"bc4", OUTPUT_FORMAT_BC4},
    {"bc5", OUTPUT_FORMAT_BC5},
    {"bc6", OUTPUT_FORMAT_BC6H},
    {"bc6h", OUTPUT_FORMAT_BC6H},
    {"bc7", OUTPUT_FORMAT_BC7},
    {"A8B8G8R8", OUTPUT_FORMAT_A8B8G8R8},
    {"G16R16", OUTPUT_FORMAT_G16R16},
    {"A2B10G10R10", OUTPUT_FORMAT_A2B10G10R10},
    {"A1R5G5B5", OUTPUT_FORMAT_A1R5G5B5},
    {"R5G6B5", OUTPUT_FORMAT_R5G6B5},
    {"A8", OUTPUT_FORMAT_A8},
    {"A8R8G8B8", OUTPUT_FORMAT_A8R8G8B8},
    {"X8R8G8B8", OUTPUT_FORMAT_X8R8G8B8},
    {"X8B8G8R8", OUTPUT_FORMAT_X8B8G8R8},
    {"A2R10G10B10", OUTPUT_FORMAT_A2R10G10B10},
    {"R8G8B8", OUTPUT_FORMAT_R8G8B8},
    {"X1R5G5B5", OUTPUT_FORMAT_X1R5G5B5},
    {"A4R4G4B4", OUTPUT_FORMAT_A4R4G4B4},
    {"X4R4G4B4", OUTPUT_FORMAT_X4R4G4B4},
    {"A8R3G3B2", OUTPUT_FORMAT_A8R3G3B2},
    {"A8L8", OUTPUT_FORMAT_A8L8},
    {"L16", OUTPUT_FORMAT_L16},
    {"L8", OUTPUT_FORMAT_L8},
    {"A4L4", OUTPUT_FORMAT_A4L4},
};
constexpr Spelling kQualityNames[] = {{"quick", QUALITY_QUICK},
                                      {"quality_normal", QUALITY_NORMAL},
                                      {"quality_production", QUALITY_PRODUCTION},
                                      {"quality_highest", QUALITY_HIGHEST}};
constexpr Spelling kPrescaleNames[] = {{"prescale", 0}};
constexpr Spelling kRescaleNames[] = {{"rescale", 0}};
constexpr Spelling kRelScaleNames[] = {{"rel_scale", 0}};
constexpr Spelling kFilterByNameNames[] = {{"f", 0}};
// These select the same filter constants as kMipFilterNames; only the Rescale prefix on the name
// sends a value to resizeFilter instead of mipFilter.
constexpr Spelling kResizeFilterNames[] = {
    {"RescaleBox", ZTI_RF_BOX},
    {"RescaleTent", ZTI_RF_TENT},
    {"RescaleQuadratic", ZTI_RF_QUADRATIC},
    {"RescaleKaiser", ZTI_RF_KAISER},
    {"RescaleLanczos2", ZTI_RF_LANCZOS2},
    {"RescaleLanczos3", ZTI_RF_LANCZOS3},
    {"RescaleLanczos4", ZTI_RF_LANCZOS4},
    {"RescaleLanczos6", ZTI_RF_LANCZOS6},
    {"RescaleLanczos8", ZTI_RF_LANCZOS8},
    {"RescaleLanczos12", ZTI_RF_LANCZOS12},
    {"RescaleLanczos64", ZTI_RF_LANCZOS64},
    {"RescaleMitchell", ZTI_RF_MITCHELL},
    {"RescaleCatrom", ZTI_RF_CATROM},
    {"RescaleBSpline", ZTI_RF_BSPLINE},
    {"RescaleBlackman", ZTI_RF_BLACKMAN},
    {"RescaleGaussian", ZTI_RF_GAUSSIAN},
    {"RescaleBell", ZTI_RF_BELL},
};
constexpr Spelling kMipFilterNames[] = {
    {"Box", ZTI_RF_BOX},
    {"Tent", ZTI_RF_TENT},
    {"Quadratic", ZTI_RF_QUADRATIC},
    {"Kaiser", ZTI_RF_KAISER},
    {"Lanczos2", ZTI_RF_LANCZOS2},
    {"Lanczos3", ZTI_RF_LANCZOS3},
    {"Lanczos4", ZTI_RF_LANCZOS4},
    {"Lanczos6", ZTI_RF_LANCZOS6},
    {"Lanczos8", ZTI_RF_LANCZOS8},
    {"Lanczos12", ZTI_RF_LANCZOS12},
    {"Lanczos64", ZTI_RF_LANCZOS64},
    {"Mitchell", ZTI_RF_MITCHELL},
    {"Catrom", ZTI_RF_CATROM},
    {"BSpline", ZTI_RF_BSPLINE},
    {"Blackman", ZTI_RF_BLACKMAN},
    {"Gaussian", ZTI_RF_GAUSSIAN},
    {"Bell", ZTI_RF_BELL},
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

// Order matters: rows are tried top to bottom and the first that fits acts. kClampNames appears in
// two rows. -clamp with at least two entries after it is ClampSize and takes them as numbers; with
// fewer left it falls through to WrapClamp. So "-clamp 512" at the end sets the wrap mode, and
// "512" is then read as an option and fails the parse because it lacks a '-'.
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

// Words for -rescale; next_lo gives the same mode as lo. An unknown word fails the parse.
constexpr Spelling kRescaleWords[] = {
    {"nearest", RESCALE_NEAREST}, {"hi", RESCALE_HI}, {"lo", RESCALE_LO}, {"next_lo", RESCALE_LO}};
// Words for -f; lanczos selects ZTI_RF_LANCZOS64. An unknown word is consumed and ignored, unlike
// with -rescale.
constexpr Spelling kFilterWords[] = {{"box", ZTI_RF_BOX},           {"quadratic", ZTI_RF_QUADRATIC},
                                     {"bspline", ZTI_RF_BSPLINE},   {"mitchell", ZTI_RF_MITCHELL},
                                     {"lanczos", ZTI_RF_LANCZOS64}, {"kaiser", ZTI_RF_KAISER}};

// Linear search: the first spelling for which ztstd::WStrICmp reports a match wins, and null means
// the name is not in the list.
const Spelling* FindSpelling(std::span<const Spelling> spellings, const char* name)
{
    for (const Spelling& spelling : spellings)
    {
        if (ztstd::WStrICmp(spelling.name, name) == 0)
            return &spelling;
    }
    return nullptr;
}

// Parses with ztstd::WToF and narrows the result to float.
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
    // Scratch output: only whether NormaliseWeights succeeds is used here.
    float normalised[3];
    return NormaliseWeights(r, g, b, normalised);
}

// A failed push becomes an out-of-memory status, the only failure this function returns.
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
    // Because of the &&, the input is listed as unnamed only when no name could be made, and
    // out-of-memory is returned only if that listing also fails. The name is pushed either way,
    // even when empty, so outputs stay aligned with inputs by index.
    if (!MakeDefaultOutputName(options.inputs[index].GetString(), name) &&
        !options.unnamedOutputs.Append(&index, 1))
        return ZTSTD_E_OUTOFMEMORY;
    return PushPath(options.outputs, name);
}

int32_t HandleOutFile(ConvertOptions& options, const char* path)
{
    // Outputs pair with inputs by position, so an -outfile needs an input that has no output yet.
    // An -outfile before any -file, or a second -outfile after the same -file, is rejected.
    if (options.outputs.GetSize() >= options.inputs.GetSize())
    {
        ztstd::DebugPrint("Too many outputs for the given number of inputs.\r\n");
        return ZTSTD_E_INVALIDCALL;
    }
    // Earlier inputs that got no -outfile take default names first, so this path lands at the
    // index of the latest input. For -file a.tga -file b.tga -outfile x.dds, a.tga gets its
    // default name at index 0 and x.dds goes to index 1.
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
    // File and OutFile return their own status; every other kind either returns an error or breaks
    // out to success.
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
        // Stored unchecked; the sizing tests expect a negative prescale to fail later, in
        // ComputeTargetSize.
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
        // The argument is consumed even when the word is unknown, and resizeFilter then keeps its
        // earlier value.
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
        // gamma is zeroed here, so a -gamma given before -rgbe is lost, while one given after it
        // wins.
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
        // The weights are stored before the check, so a failed check stops the parse with them
        // already in options.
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
        options.wrapMode = ZTI_WM_CLAMP;
        break;
    case OptionKind::WrapRepeat:
        options.wrapMode = ZTI_WM_WRAP;
        break;
    case OptionKind::WrapMirror:
        options.wrapMode = ZTI_WM_MIRROR;
        break;
    case OptionKind::AlphaThreshold:
    {
        // A negative number wraps to a large unsigned value and is clamped as well: -1 becomes
        // 4294967295 and then 255, just as 300 becomes 255.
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

// Builds the default output name: ztstd::RemoveExtension cuts the input path, then ".dds" is
// appended. It returns false with an empty name when the path is too long, or false when Assign
// fails.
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
    // sizeof kExtension is 5 with its terminator, so the longest input accepted is PATH_MAX - 5
    // characters. The copy includes the input's terminator, so buffer is a complete string before
    // RemoveExtension works on it.
    ztstd::MemCpy(buffer, inputPath, length + 1);
    ztstd::RemoveExtension(buffer);
    const uint64_t stem = ztstd::StrLen(buffer);
    ztstd::MemCpy(buffer + stem, kExtension, sizeof kExtension);
    // The stored length leaves out the terminator: the stem plus the 4 characters of ".dds".
    return name.Assign(buffer, uint32_t(stem + sizeof kExtension - 1)) != 0;
}

// Walks argv from index 1, skipping the program name. Each entry it reaches must start with '-',
// or the whole parse fails. An option that no row takes, whether unknown or short of arguments for
// every row with that name, is skipped by one entry.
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
            // For example, "-nmips" as the last entry has 0 remaining, so its row needing 1 is
            // skipped and the option is ignored.
            if (row.argumentCount > remaining)
                continue;
            const Spelling* spelling = FindSpelling(row.spellings, name);
            if (!spelling)
                continue;
            // The first error from ApplyRow ends the parse, and options keep any changes made by
            // earlier rows.
            if (const int32_t status = ApplyRow(row, *spelling, argv + index + 1, options))
                return status;
            index += 1 + row.argumentCount;
            matched = true;
            break;
        }
        if (!matched)
            ++index;
    }

    // Inputs after the last -outfile get default names here, so on success outputs and inputs have
    // the same count.
    for (uint32_t input = options.outputs.GetSize(); input < options.inputs.GetSize(); ++input)
    {
        if (const int32_t status = PushDefaultOutput(options, input))
            return status;
    }
    return ZTSTD_E_SUCCESS;
}
