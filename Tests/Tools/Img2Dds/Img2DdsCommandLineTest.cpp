// The option parser as a pure function: arguments in, options, status and
// debugger text out.
#include "Img2DdsCommandLine.h"
#include "Platform/ZtPlatformDebug.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// Holds what one parse returns: the status ParseCommandLine gives back and the text written to the
// debugger while it ran.
struct ParseResult
{
    int32_t status;
    std::string debugText;
};

// Puts the program name in front of the given words so they start at index 1, as on a real command
// line. The capture is made before the call and read after it, so debugText holds only what this
// parse wrote. options is filled in place and keeps any field the caller set beforehand.
ParseResult Parse(std::initializer_list<const char*> arguments, ConvertOptions& options)
{
    std::vector<const char*> argv{"img2dds"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ParseResult result;
    ztplatform::CDebugCapture capture;
    result.status = ParseCommandLine(int(argv.size()), argv.data(), options);
    result.debugText = capture.Text();
    return result;
}

// Copies the parsed path list into standard strings, so EXPECT_EQ can compare whole lists and
// print them when they differ.
std::vector<std::string> Paths(const CPathList& list)
{
    std::vector<std::string> paths;
    for (const CString& path : list)
        paths.emplace_back(path.GetString());
    return paths;
}
} // namespace

// No words returns 0 and leaves the defaults: DXT3 with a chain capped at 32 levels, gamma -2.2,
// and three weights that add up to about 1 (0.212639 + 0.71516865 + 0.07219232).
TEST(Img2DdsCommandLine, DefaultsHoldWithoutOptions)
{
    ConvertOptions options;
    EXPECT_EQ(Parse({}, options).status, 0);
    EXPECT_EQ(options.format, OUTPUT_FORMAT_DXT3);
    EXPECT_EQ(options.quality, QUALITY_NORMAL);
    EXPECT_EQ(options.relScaleX, 1.0f);
    EXPECT_EQ(options.relScaleY, 1.0f);
    EXPECT_EQ(options.resizeFilter, ZTI_RF_BOX);
    EXPECT_EQ(options.mipFilter, ZTI_RF_KAISER);
    EXPECT_EQ(options.wrapMode, ZTI_WM_CLAMP);
    EXPECT_EQ(options.mipmaps, 1);
    EXPECT_EQ(options.mipCount, 32);
    EXPECT_EQ(options.weightR, 0.212639f);
    EXPECT_EQ(options.weightG, 0.71516865f);
    EXPECT_EQ(options.weightB, 0.07219232f);
    EXPECT_EQ(options.gamma, -2.2f);
    EXPECT_EQ(options.alphaThreshold, 0);
    EXPECT_EQ(options.inputs.GetSize(), 0u);
}

// Words match whatever their case, and -rescalelanczos3 is one option of its own, not -rescale
// followed by a value.
TEST(Img2DdsCommandLine, OptionsMatchWithoutRegardToCase)
{
    ConvertOptions options;
    ASSERT_EQ(Parse({"-Bc7", "-FILE", "a.png", "-NoMipMap", "-rescalelanczos3", "-KAISER"}, options).status,
              0);
    EXPECT_EQ(options.format, OUTPUT_FORMAT_BC7);
    EXPECT_EQ(Paths(options.inputs), std::vector<std::string>{"a.png"});
    EXPECT_EQ(options.mipmaps, 0);
    EXPECT_EQ(options.resizeFilter, ZTI_RF_LANCZOS3);
    EXPECT_EQ(options.mipFilter, ZTI_RF_KAISER);
}

TEST(Img2DdsCommandLine, OutputsPairWithTheirInputs)
{
    ConvertOptions options;
    ASSERT_EQ(
        Parse({"-file", "a.png", "-file", "b.png", "-outfile", "c.dds", "-file", "d.tga"}, options).status,
        0);
    // An -outfile names the output of the latest input that has none yet. So a.png keeps its
    // default a.dds, b.png takes c.dds, and d.tga, which comes after, falls back to d.dds.
    EXPECT_EQ(Paths(options.outputs), (std::vector<std::string>{"a.dds", "c.dds", "d.dds"}));
}

// Each row must return 6, and one bare word is enough for that. Only the too-many-outputs rows
// write to the debugger from the parser itself.
TEST(Img2DdsCommandLine, InvalidCallsEndTheRunWithStatus6)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        const char* debugText;
    };
    const Case cases[] = {
        {{"x.png"}, ""},
        {{"-outfile", "o.dds", "-file", "a.png"}, "Too many outputs for the given number of inputs.\r\n"},
        {{"-file", "a.png", "-outfile", "x.dds", "-outfile", "y.dds"},
         "Too many outputs for the given number of inputs.\r\n"},
        {{"-clamp", "512"}, ""}, // the wrap-mode row takes -clamp, then "512" is a bare word
        {{"-rescale", "up"}, ""},
        {{"-weight", "1", "2"}, ""}, // too few values: skipped, then "1" is a bare word
        {{"--file", "a.png"}, ""},   // unknown option skipped, then a bare word
        {{"-nmip", "3"}, ""},
        {{"-weight", "0", "0", "0"}, ""}, // weights that sum to 0 cannot weight anything
        {{"-weight", "-1", "1", "1"}, ""},
        {{"-weight", "nan", "1", "1"}, ""},
        {{"-weight", "inf", "1", "1"}, ""},
        {{"-weight", "1e-39", "0", "0"}, ""},   // 1 / sum overflows
        {{"-weight", "3e38", "3e38", "0"}, ""}, // the sum overflows
    };
    for (const Case& c : cases)
    {
        ConvertOptions options;
        const ParseResult result = Parse(c.arguments, options);
        // The row's first word goes into any failure message to show which row failed.
        EXPECT_EQ(result.status, 6) << *c.arguments.begin();
        EXPECT_EQ(result.debugText, c.debugText) << *c.arguments.begin();
    }
}

// Every value below differs from its default, so each assert shows that its row read its words.
TEST(Img2DdsCommandLine, ArgumentsAreReadAsTheTableSays)
{
    ConvertOptions options;
    ASSERT_EQ(Parse({"-clamp",     "512",        "256",
                     "-prescale",  "12px",       "7",
                     "-rel_scale", "0.5",        "2",
                     "-nmips",     "2147483648", "-alpha_threshold",
                     "300",        "-f",         "lanczos",
                     "-mirror",    "-norm",      "-flip",
                     "-swap",      "-gamma",     "1.0",
                     "-rgbe",      "-weights",   "1",
                     "2",          "3",          "-quality_highest",
                     "-pause"},
                    options)
                  .status,
              0);
    EXPECT_EQ(options.clampWidth, 512);
    EXPECT_EQ(options.clampHeight, 256);
    // "12px" gives 12: the number comes from the word's leading digits.
    EXPECT_EQ(options.prescaleWidth, 12);
    EXPECT_EQ(options.prescaleHeight, 7);
    EXPECT_EQ(options.relScaleX, 0.5f);
    EXPECT_EQ(options.relScaleY, 2.0f);
    // 2147483648 does not fit int32_t and lands as 0x80000000, the lowest value. The header tests
    // treat such a count as no limit.
    EXPECT_EQ(options.mipCount, int32_t(0x80000000u));
    // 300 ends as 255, and the next test shows that -1 does too.
    EXPECT_EQ(options.alphaThreshold, 255);
    EXPECT_EQ(options.resizeFilter, ZTI_RF_LANCZOS64);
    EXPECT_EQ(options.wrapMode, ZTI_WM_MIRROR);
    EXPECT_EQ(options.normalize, 1);
    EXPECT_EQ(options.flip, 1);
    EXPECT_EQ(options.swap, 1);
    EXPECT_EQ(options.gamma, 0.0f); // -rgbe came last
    EXPECT_EQ(options.rgbe, 1);
    // weightB keeps the 3 it was given, so the parser stores the weights as written, without
    // scaling them.
    EXPECT_EQ(options.weightB, 3.0f);
    EXPECT_EQ(options.quality, QUALITY_HIGHEST);
    EXPECT_EQ(options.pause, 1);
}

TEST(Img2DdsCommandLine, EdgeRowsOfTheTable)
{
    {
        ConvertOptions options;
        ASSERT_EQ(Parse({"-clamp", "-nomipmap", "-dxt5"}, options).status, 0);
        // The size row takes the next two words as its numbers.
        EXPECT_EQ(options.mipmaps, 1);
        EXPECT_EQ(options.format, OUTPUT_FORMAT_DXT3);
    }
    {
        ConvertOptions options;
        // Wrap mode is set to wrap first, so the assert shows that a final -clamp sets clamp
        // rather than leaving the default.
        options.wrapMode = ZTI_WM_WRAP;
        ASSERT_EQ(Parse({"-clamp"}, options).status, 0);
        EXPECT_EQ(options.wrapMode, ZTI_WM_CLAMP);
    }
    {
        ConvertOptions options;
        // The unknown word "nearest" is still consumed and the box default stays. A trailing
        // -rescale with no word after it changes nothing.
        ASSERT_EQ(Parse({"-f", "nearest", "-rescale"}, options).status, 0);
        EXPECT_EQ(options.resizeFilter, ZTI_RF_BOX);
        EXPECT_EQ(options.rescaleMode, RESCALE_NONE);
    }
    {
        ConvertOptions options;
        ASSERT_EQ(Parse({"-alpha_thresh", "-1", "-rescale", "next_lo", "-gamma", "1.0"}, options).status, 0);
        // -alpha_thresh is accepted as well. -1 maps to the same 255 as 300 does.
        EXPECT_EQ(options.alphaThreshold, 255);
        EXPECT_EQ(options.rescaleMode, RESCALE_LO);
        EXPECT_EQ(options.gamma, 1.0f);
    }
}

TEST(Img2DdsCommandLine, DefaultOutputNames)
{
    // Only the text after the last dot of the last component is replaced. dir.v2 keeps its dot,
    // a.tar.gz loses only .gz, and .hidden, whose only dot leads the name, gets .dds appended.
    const std::pair<std::string, std::string> cases[] = {
        {"photos/cat.png", "photos/cat.dds"}, {"cat", "cat.dds"},        {"a.b.c", "a.b.dds"},
        {"dir.v2/cat", "dir.v2/cat.dds"},     {"a.tar.gz", "a.tar.dds"}, {".hidden", ".hidden.dds"},
    };
    for (const auto& [input, expected] : cases)
    {
        CString name;
        ASSERT_TRUE(MakeDefaultOutputName(input.c_str(), name));
        EXPECT_EQ(std::string(name.GetString()), expected);
    }
}

TEST(Img2DdsCommandLine, LongDefaultNamesAreNeverCut)
{
    // Names of 257 to 4000 characters come back whole with .dds added, for example 4000 + 4 = 4004
    // characters.
    for (size_t length : {257u, 260u, 300u, 4000u})
    {
        const std::string input(length, 'n');
        CString name;
        ASSERT_TRUE(MakeDefaultOutputName(input.c_str(), name));
        EXPECT_EQ(std::string(name.GetString()), input + ".dds");
    }
    // At 4093 characters the name with .dds would be 4097. The call fails and leaves name empty
    // instead of returning a cut name.
    const std::string tooLong(4093, 'n');
    CString name;
    EXPECT_FALSE(MakeDefaultOutputName(tooLong.c_str(), name));
    EXPECT_EQ(name.GetLength(), 0u);
}
