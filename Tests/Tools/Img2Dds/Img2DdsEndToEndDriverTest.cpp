// The real img2dds binary on the conversion road of each file: sizing rules,
// flip, swap, normal renormalisation, block and float sources, failed inputs
// and failed writes, and that a run leaves no file it was not asked for.
#include "EndToEndSupport.h"
#include "Support/NativeTestFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <sys/resource.h>

namespace
{
using namespace endtoend;

const char kTasksFailed[] = "One or more tasks failed.\r\n";

// A DXT1 block of solid red.
const std::array<uint8_t, 8> kRedBlock = {0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00};

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}

// An A8R8G8B8 pixel word.
uint32_t Argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return a << 24 | r << 16 | g << 8 | b;
}

// ---- Sizing rules ----

struct SizingCase
{
    const char* name;
    int sourceWidth, sourceHeight;
    std::vector<std::string> options;
    int width, height;
};

class Img2DdsEndToEndSizing : public ::testing::TestWithParam<SizingCase>
{
};

TEST_P(Img2DdsEndToEndSizing, GivesTheTargetSize)
{
    const SizingCase& sizing = GetParam();
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(sizing.sourceWidth, sizing.sourceHeight, false), false);
    std::vector<std::string> arguments{"-file", "a.png", "-L8", "-nomipmap"};
    arguments.insert(arguments.end(), sizing.options.begin(), sizing.options.end());
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::optional<DdsFile> dds = ReadDds(dir / "a.dds");
    ASSERT_TRUE(dds);
    EXPECT_EQ(dds->width, uint32_t(sizing.width));
    EXPECT_EQ(dds->height, uint32_t(sizing.height));
    EXPECT_EQ(dds->bytes.size(), 128u + size_t(sizing.width) * size_t(sizing.height));
}

const SizingCase kSizingCases[] = {
    {"NearestTakesTheCloserPower", 100, 48, {"-rescale", "nearest"}, 128, 32},
    {"LoTakesTheLowerPower", 100, 48, {"-rescale", "lo"}, 64, 32},
    {"NextLoIsLo", 100, 48, {"-rescale", "next_lo"}, 64, 32},
    {"HiTakesTheUpperPower", 100, 48, {"-rescale", "hi"}, 128, 64},
    {"ClampComesAfterThePowerOfTwo", 100, 48, {"-rescale", "hi", "-clamp", "100", "60"}, 100, 60},
    {"RelativeScaleTruncates", 257, 3, {"-rel_scale", "0.5", "0.5"}, 128, 1},
    {"PrescaleNeedsBothSides", 20, 10, {"-prescale", "512", "0"}, 20, 10},
    {"PrescaleComesBeforeTheRelativeScale",
     20,
     10,
     {"-prescale", "16", "8", "-rel_scale", "0.5", "0.5"},
     8,
     4},
    {"PrescaleReadsTheNumericPrefix", 20, 10, {"-prescale", "12px", "7"}, 12, 7},
    {"Documented1000x600Nearest", 4, 4, {"-prescale", "1000", "600", "-rescale", "nearest"}, 1024, 512},
    {"Documented1000x600Lo", 4, 4, {"-prescale", "1000", "600", "-rescale", "lo"}, 512, 512},
    {"Documented1000x600Hi", 4, 4, {"-prescale", "1000", "600", "-rescale", "hi"}, 1024, 1024},
    {"Documented1000x600HiClamped",
     4,
     4,
     {"-prescale", "1000", "600", "-rescale", "hi", "-clamp", "600", "600"},
     600,
     600},
    {"NearestTieTakesTheLowerPower", 4, 4, {"-prescale", "768", "8", "-rescale", "nearest"}, 512, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndSizing, ::testing::ValuesIn(kSizingCases),
                         [](const ::testing::TestParamInfo<SizingCase>& info) { return info.param.name; });

// Sizes that cannot be made fail that file, never hang, and write nothing.
// The last cases fit the sizing rules but not the image object's limits or
// the resampler's (a resized RGB level past 4 GiB, the file of an
// uncompressed layout, a billion contributor rows): they fail before
// anything is allocated, where they once took gigabytes.
TEST(Img2DdsEndToEndSizingFailures, UnusableSizesFailTheFile)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-rel_scale", "-1", "1"},
        {"-rel_scale", "-1", "-1", "-rescale", "hi"},
        {"-rel_scale", "inf", "1"},
        {"-rel_scale", "nan", "1"},
        {"-rel_scale", "1e10", "1"},
        {"-rel_scale", "1e10", "1e10", "-rescale", "hi"},
        {"-rel_scale", "1e30", "1", "-rescale", "nearest"},
        {"-rel_scale", "0", "1"},
        {"-rel_scale", "0.01", "1"},
        {"-rel_scale", "70000", "70000"},
        {"-prescale", "-1000", "-1000"},
        {"-prescale", "-1000", "-1000", "-rescale", "hi"},
        {"-prescale", "38000", "38000"},
        {"-rel_scale", "5000", "5000"},
        {"-prescale", "37000", "37000", "-A8R8G8B8"},
        {"-prescale", "1000000000", "1", "-L8"},
    };
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
    for (const std::vector<std::string>& options : cases)
    {
        std::vector<std::string> arguments{"-file", "a.png"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        SCOPED_TRACE(options[1] + " " + options[2]);
        RunSettings settings;
        settings.timeoutSeconds = 30;
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments, settings);
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, "Failed to resize image a.png.\r\n");
        EXPECT_EQ(run.err, kTasksFailed);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.png"});
    }
}

// The size of every input is checked where its file's header tells it,
// before its pixels are decoded: a native-format file of a few kilobytes whose
// runs describe 32768 x 32768 A8 pixels, which as A8R8G8B8 make a file of
// 4 GiB and 128 bytes, fails at once (it was decoded and converted for two
// minutes at 15 GB before it failed), with the message of a file that cannot
// be opened as it keeps its size and of a resize when it would be resized. A
// large image that can be written still converts.
TEST(Img2DdsEndToEndSizingFailures, SizesFromTheHeaderAreCheckedBeforeDecoding)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        std::vector<std::string> options;
        std::vector<std::string> console;
        int status;
    };
    const Case cases[] = {
        {"kept size, file beyond 4 GiB", 32768, 32768, {}, {"Failed to open image big.zti."}, 10},
        {"resized to a file beyond 4 GiB",
         16384,
         16384,
         {"-rel_scale", "2", "2"},
         {"Failed to resize image big.zti."},
         10},
        {"64 MiB file",
         4096,
         4096,
         {},
         {"Converting big.zti to uncompressed format.", "Size: 67108992.", "Saved to big.dds."},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        WriteBytes(dir / "big.zti", zttest::UniformAlphaFile(c.width, c.height, 0x80));
        std::vector<std::string> arguments{"-file", "big.zti", "-A8R8G8B8", "-nomipmap"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, CrLfLines(c.console));
        if (c.status != 0)
        {
            EXPECT_EQ(run.err, kTasksFailed);
            EXPECT_EQ(dir.Files(), std::vector<std::string>{"big.zti"});
            continue;
        }
        const std::optional<DdsFile> dds = ReadDds(dir / "big.dds");
        ASSERT_TRUE(dds);
        EXPECT_EQ(dds->width, c.width);
        EXPECT_EQ(dds->height, c.height);
        EXPECT_EQ(WordAt(dds->bytes, dds->bytes.size() - 4), Argb(0, 0, 0, 0x80));
    }
}

// The resampler holds 16,384 source rows at once. A resize or mip level whose
// filter windows would need more fails before the image is decoded, with the
// message it always had: the first mip level that cannot be made, or the
// resize. Images two pixels wide keep the work small; the heights are the
// edges: 16,384 rows (which every filter and edge mode converts), a few rows
// more (the last levels fail), taller images (earlier levels), a height whose
// box halves hold exactly 16,384 rows, and -wrap, which holds the top rows
// until the bottom ones have come. A chain cut just below the first failing
// level still converts.
TEST(Img2DdsEndToEndSizingFailures, ResamplesBeyondTheRowWindowFailBeforeDecoding)
{
    struct Case
    {
        int height;
        std::vector<std::string> options;
        int failedLevel; // 0: converts; -1: the resize fails
    };
    const Case cases[] = {
        {16384, {}, 0},
        {16384, {"-wrap", "-Lanczos64"}, 0},
        {16385, {}, 12},
        {16385, {"-nmips", "12"}, 0},
        {16385, {"-Box"}, 14},
        {32768, {"-Box"}, 15},
        {16385, {"-Tent"}, 14},
        {24577, {"-Tent"}, 13},
        {20000, {"-Lanczos64"}, 8},
        {20000, {"-Lanczos64", "-nmips", "8"}, 0},
        {16385, {"-wrap"}, 1},
        {16385, {"-wrap", "-Box"}, 14},
        {16385, {"-mirror"}, 12},
        {16385, {"-rel_scale", "1", "0.0001", "-nomipmap"}, -1},
        {16385, {"-rel_scale", "1", "0.5", "-nmips", "2"}, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> arguments{"-file", "a.png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::string trace = std::to_string(c.height);
        for (const std::string& option : c.options)
            trace += " " + option;
        SCOPED_TRACE(trace);
        ScratchDirectory dir;
        WritePng(dir / "a.png", SolidImage(2, c.height, {10, 20, 30, 255}), false);
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
        if (c.failedLevel == 0)
        {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_TRUE(ReadDds(dir / "a.dds"));
            continue;
        }
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, c.failedLevel < 0 ? CrLfLines({"Failed to resize image a.png."})
                                             : CrLfLines({"Failed to create DXT mipmap " +
                                                          std::to_string(c.failedLevel) + " for a.png."}));
        EXPECT_EQ(run.err, kTasksFailed);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.png"});
    }
}

// The row window is judged from the header alone: files cut short, which
// fail as soon as their pixels are decoded, fail with the mip level instead,
// through a built-in reader and through FreeImage alike. Without a mip chain
// they are decoded, and fail as damaged.
TEST(Img2DdsEndToEndSizingFailures, RowWindowIsJudgedFromTheHeader)
{
    ScratchDirectory dir;
    std::vector<uint8_t> native = zttest::UniformAlphaFile(2, 20000, 0x80);
    native.resize(native.size() - 16);
    WriteBytes(dir / "cut.zti", native);
    WritePng(dir / "cut.png", SolidImage(2, 20000, {10, 20, 30, 255}), false);
    std::vector<uint8_t> png = ReadBytes(dir / "cut.png");
    png.resize(png.size() / 2);
    WriteBytes(dir / "cut.png", png);
    for (const char* input : {"cut.zti", "cut.png"})
    {
        SCOPED_TRACE(input);
        const ProcessResult mips = RunImg2Dds(dir.Path(), {"-file", input});
        EXPECT_EQ(mips.status, 10);
        EXPECT_EQ(mips.out, CrLfLines({std::string("Failed to create DXT mipmap 12 for ") + input + "."}));
        const ProcessResult top = RunImg2Dds(dir.Path(), {"-file", input, "-nomipmap"});
        EXPECT_EQ(top.status, 10);
        EXPECT_EQ(top.out, CrLfLines({std::string("Failed to open image ") + input + "."}));
    }
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"cut.png", "cut.zti"}));
}

// Runs limited to 64 MiB of address space, where the work of a check must
// not grow with the size a header claims. Under the sanitizers, whose shadow
// memory needs the address space, runs go without the limit.
RunSettings SmallAddressSpace()
{
    RunSettings settings;
#if !defined(__SANITIZE_ADDRESS__)
    settings.inChild = []
    {
        const rlimit limit = {64u << 20, 64u << 20};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    };
#endif
    return settings;
}

// An 8-bit run-length bitmap of the given size whose codes are repeated
// rows of width pixels of index 0, then the end of the bitmap.
std::vector<uint8_t> RunLengthBitmap(uint32_t width, uint32_t height, size_t rowCodes)
{
    std::vector<uint8_t> codes;
    for (size_t r = 0; r < rowCodes; ++r)
        codes.insert(codes.end(), {uint8_t(width), 0, 0, 0});
    codes.insert(codes.end(), {0, 1});
    const uint32_t offset = 14 + 40 + 4;
    std::vector<uint8_t> file(offset + codes.size());
    std::copy(codes.begin(), codes.end(), file.begin() + offset);
    const auto put = [&](size_t at, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = uint8_t(value >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put(2, uint32_t(offset + codes.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(30, 1, 4); // RLE8
    put(34, uint32_t(codes.size()), 4);
    put(46, 1, 4); // one palette entry, black
    return file;
}

// Run-length bitmaps of a few bytes that claim a tall image (4 x 151,000,001
// and 37 x 16,777,239: heights that the float sizing rounds, so a resize is
// planned) are refused by the rule that their codes must write enough of the
// image, before the size check, whose work may grow with the height: a run
// limited to 64 MiB of address space refuses them with the message of a file
// that cannot be opened.
TEST(Img2DdsEndToEndSizingFailures, ClaimedTallRunLengthBitmapsAreRefusedSmall)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        size_t rowCodes;
        size_t fileBytes;
    };
    const Case cases[] = {
        {"72-byte file", 4, 151000001, 3, 72},
        {"1 KiB file", 37, 16777239, 241, 1024},
    };
    const RunSettings settings = SmallAddressSpace();
    for (const Case& c : cases)
    {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-A8R8G8B8", "-nomipmap"}, std::vector<std::string>{}})
        {
            SCOPED_TRACE(std::string(c.name) +
                         (options.empty() ? " with the default mip chain" : " as A8R8G8B8"));
            ScratchDirectory dir;
            const std::vector<uint8_t> bitmap = RunLengthBitmap(c.width, c.height, c.rowCodes);
            ASSERT_EQ(bitmap.size(), c.fileBytes);
            WriteBytes(dir / "f.bmp", bitmap);
            std::vector<std::string> arguments{"-file", "f.bmp", "-outfile", "f.dds"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const ProcessResult run = RunImg2Dds(dir.Path(), arguments, settings);
            EXPECT_EQ(run.status, 10);
            EXPECT_EQ(run.out, CrLfLines({"Failed to open image f.bmp."}));
            EXPECT_EQ(run.err, kTasksFailed);
            EXPECT_EQ(dir.Files(), std::vector<std::string>{"f.bmp"});
        }
    }
}

// A native file of a few kilobytes that claims 2 x 151,000,000 pixels: the
// row window of each Box level is judged from a few windows, and the lists'
// sizes without storing them, so a run limited to 64 MiB of address space
// finds level 14 the first that cannot be made, before decoding.
TEST(Img2DdsEndToEndSizingFailures, RowWindowOfAVeryTallImageIsJudgedSmall)
{
    ScratchDirectory dir;
    WriteBytes(dir / "tall.zti", zttest::UniformAlphaFile(2, 151000000, 0x80));
    const RunSettings settings = SmallAddressSpace();
    const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "tall.zti", "-Box"}, settings);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to create DXT mipmap 14 for tall.zti."}));
    EXPECT_EQ(run.err, kTasksFailed);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"tall.zti"});
}

// ---- Mip filters and edge modes ----

// Bright points, lines and a bright left column and top row on dark ground,
// so that the filters' lobes and the edge modes show in the mip levels.
Rgba8Image LinesImage(int width, int height)
{
    Rgba8Image image(width, height);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = image.At(x, y);
            p[0] = (x == 11 && y == 7) || (x == 3 && y == 12) ? 255 : 0;
            p[1] = x % 3 == 0 || y % 4 == 1 ? 240 : 20;
            p[2] = x == 0 || y == 0 ? 255 : 0;
            p[3] = 255;
        }
    }
    return image;
}

// The mip levels of an A8R8G8B8 file as RGBA pictures, the top level first.
std::vector<Rgba8Image> ReadLevels(const DdsFile& dds)
{
    std::vector<Rgba8Image> levels;
    size_t offset = dds.dataOffset;
    for (uint32_t k = 0; k < dds.mipCount; ++k)
    {
        Rgba8Image level(LevelSide(int(dds.width), int(k)), LevelSide(int(dds.height), int(k)));
        for (size_t i = 0; i < level.pixels.size() / 4; ++i, offset += 4)
        {
            const uint8_t* bgra = &dds.bytes[offset];
            uint8_t* rgba = &level.pixels[i * 4];
            rgba[0] = bgra[2], rgba[1] = bgra[1], rgba[2] = bgra[0], rgba[3] = bgra[3];
        }
        levels.push_back(level);
    }
    return levels;
}

// Every mip level is the top level resized with the chosen mip filter and
// edge mode: it matches the direct reference of that filter and mode within
// rounding, and lies further than twice the rounding from the reference of
// the default choice (Kaiser, clamp), so an option that were ignored would
// show. Box never reaches past the edges, so its edge modes agree.
TEST(Img2DdsEndToEndMipFilters, EachFilterAndEdgeModeMakesItsOwnLevels)
{
    const char* const filters[] = {"Box",      "Tent",     "Quadratic", "Kaiser",    "Lanczos2",  "Lanczos3",
                                   "Lanczos4", "Lanczos6", "Lanczos8",  "Lanczos12", "Lanczos64", "Mitchell",
                                   "Catrom",   "BSpline",  "Blackman",  "Gaussian",  "Bell"};
    const char* const edgeModes[] = {"-clamp", "-wrap", "-mirror"};
    constexpr uint32_t kDefaultFilter = 3;
    constexpr int kRounding = 1; // codes: the tool's gamma tables against exact curves
    const int width = 24, height = 16;
    const Rgba8Image source = LinesImage(width, height);
    ScratchDirectory dir;
    WritePng(dir / "a.png", source, false);

    for (uint32_t filter = 0; filter < std::size(filters); ++filter)
    {
        for (int32_t wrap = 0; wrap < 3; ++wrap)
        {
            const std::string filterOption = std::string("-") + filters[filter];
            SCOPED_TRACE(filterOption + " " + edgeModes[wrap]);
            const ProcessResult run =
                RunImg2Dds(dir.Path(), {"-file", "a.png", "-A8R8G8B8", filterOption, edgeModes[wrap]});
            ASSERT_EQ(run.status, 0) << run.out;
            const std::optional<DdsFile> dds = ReadDds(dir / "a.dds");
            ASSERT_TRUE(dds);
            const std::vector<Rgba8Image> levels = ReadLevels(*dds);
            ASSERT_EQ(levels.size(), 5u);
            EXPECT_EQ(levels[0].pixels, source.pixels);

            int largestFromDefault = 0;
            for (size_t k = 1; k < levels.size(); ++k)
            {
                const int w = levels[k].width, h = levels[k].height;
                const ChannelError own =
                    CompareImages(levels[k], FilterResize(source, w, h, filter, wrap), 7);
                EXPECT_LE(own.largest, kRounding) << "level " << k;
                const ChannelError fromDefault =
                    CompareImages(levels[k], FilterResize(source, w, h, kDefaultFilter, 0), 7);
                largestFromDefault = std::max(largestFromDefault, fromDefault.largest);
            }
            if (filter != kDefaultFilter || wrap != 0)
            {
                EXPECT_GT(largestFromDefault, 2 * kRounding);
            }
        }
    }
}

// ---- Image passes ----

TEST(Img2DdsEndToEndPasses, FlipTurnsTheRowsOver)
{
    ScratchDirectory dir;
    Rgba8Image image = SolidImage(4, 3, {0, 0, 255, 255});
    for (int x = 0; x < 4; ++x)
        image.At(x, 0)[0] = 255, image.At(x, 0)[2] = 0;
    WritePng(dir / "a.png", image, false);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "a.png", "-flip", "-A8R8G8B8", "-nomipmap"}).status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "a.dds");
    ASSERT_EQ(bytes.size(), 128u + 12 * 4);
    for (int y = 0; y < 3; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_EQ(WordAt(bytes, 128 + size_t(y * 4 + x) * 4),
                      y == 2 ? Argb(255, 0, 0, 255) : Argb(0, 0, 255, 255))
                << x << "," << y;
        }
    }
}

TEST(Img2DdsEndToEndPasses, SwapExchangesRedAndBlue)
{
    ScratchDirectory dir;
    Rgba8Image image(5, 3);
    for (int i = 0; i < 15; ++i)
    {
        uint8_t* p = &image.pixels[size_t(i) * 4];
        p[0] = uint8_t(10 + i), p[1] = uint8_t(100 + i), p[2] = uint8_t(200 + i), p[3] = uint8_t(50 + i);
    }
    WritePng(dir / "a.png", image, true);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "a.png", "-swap", "-A8R8G8B8", "-nomipmap"}).status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "a.dds");
    ASSERT_EQ(bytes.size(), 128u + 15 * 4);
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(WordAt(bytes, 128 + i * 4), Argb(200 + i, 100 + i, 10 + i, 50 + i)) << "pixel " << i;
}

// -normalize makes every mip level's pixels unit normals again and leaves the
// top level exactly as loaded.
TEST(Img2DdsEndToEndPasses, NormalizeRenormalisesMipLevelsOnly)
{
    ScratchDirectory dir;
    constexpr int side = 16;
    Rgba8Image image(side, side);
    for (int y = 0; y < side; ++y)
    {
        for (int x = 0; x < side; ++x)
        {
            const double nx = -0.7 + 1.4 * x / (side - 1), ny = -0.7 + 1.4 * y / (side - 1);
            const double n[3] = {nx, ny, std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny))};
            for (int c = 0; c < 3; ++c)
                image.At(x, y)[c] = uint8_t(std::lround((n[c] + 1) / 2 * 255));
            image.At(x, y)[3] = 255;
        }
    }
    WritePng(dir / "n.png", image, false);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "n.png", "-outfile", "plain.dds", "-A8R8G8B8"}).status, 0);
    ASSERT_EQ(
        RunImg2Dds(dir.Path(), {"-file", "n.png", "-outfile", "norm.dds", "-A8R8G8B8", "-normalize"}).status,
        0);
    const std::vector<uint8_t> plain = ReadBytes(dir / "plain.dds");
    const std::vector<uint8_t> norm = ReadBytes(dir / "norm.dds");
    ASSERT_EQ(plain.size(), norm.size());
    const size_t topEnd = 128 + side * side * 4;
    ASSERT_GT(norm.size(), topEnd);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + topEnd, norm.begin())) << "the top level changed";
    EXPECT_FALSE(std::equal(plain.begin() + topEnd, plain.end(), norm.begin() + topEnd))
        << "no mip level changed";
    for (size_t offset = topEnd; offset < norm.size(); offset += 4)
    {
        const uint32_t word = WordAt(norm, offset);
        double length = 0;
        for (int shift : {16, 8, 0})
        {
            const double component = ((word >> shift) & 0xFF) / 255.0 * 2 - 1;
            length += component * component;
        }
        EXPECT_NEAR(std::sqrt(length), 1.0, 0.02) << "at byte " << offset;
    }
}

// ---- Inputs that fail, outputs that cannot be written ----

const std::vector<std::string> kDxt3ChainOf8x8 = {"Converting a.png to DXT.", "Generating mipmap 1 (4 by 4).",
                                                  "Generating mipmap 2 (2 by 2).",
                                                  "Generating mipmap 3 (1 by 1).", "Size: 240."};

// Inputs that cannot be read fail one by one, and the good input after them
// is still written.
TEST(Img2DdsEndToEndFailures, UnreadableInputsDoNotStopTheRun)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
    WriteBytes(dir / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    WriteBytes(dir / "empty.png", {});
    std::filesystem::create_directory(dir / "folder");

    const std::vector<std::string> bad{"missing.png", "broken.png", "empty.png", "folder"};
    std::vector<std::string> arguments, console;
    for (const std::string& input : bad)
    {
        arguments.insert(arguments.end(), {"-file", input});
        console.push_back("Failed to open image " + input + ".");
    }
    arguments.insert(arguments.end(), {"-file", "a.png"});
    console.insert(console.end(), kDxt3ChainOf8x8.begin(), kDxt3ChainOf8x8.end());
    console.push_back("Saved to a.dds.");

    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines(console));
    EXPECT_EQ(run.err, std::string("a.dds\r\n") + kTasksFailed);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.dds", "a.png", "broken.png", "empty.png"}));
}

// DDS files cut short, or whose size needs far more data than they hold, are
// refused without reading past their end, and by FreeImage too, which would
// otherwise fill the missing blocks with zeros.
TEST(Img2DdsEndToEndFailures, MalformedDdsInputsAreReadSafely)
{
    ScratchDirectory dir;
    WriteDxt1Dds(dir / "short.bin", 64, 64, kRedBlock);
    std::vector<uint8_t> bytes = ReadBytes(dir / "short.bin");
    bytes.resize(128 + 100);
    WriteBytes(dir / "short.bin", bytes);
    bytes.resize(128 + 8);
    for (size_t offset : {12, 16})
        std::memset(&bytes[offset], 0xFF, 4);
    WriteBytes(dir / "huge.bin", bytes);
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "short.bin", "-file", "huge.bin", "-nomipmap"});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to open image short.bin.", "Failed to open image huge.bin."}));
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"huge.bin", "short.bin"}));
}

// An output that cannot be opened fails its input before the input is read.
TEST(Img2DdsEndToEndFailures, OutputIntoAMissingDirectory)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
    const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", "missing/a.dds"});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to create file missing/a.dds."}));
    const std::string opening = "FAILED TO OPEN FILE missing/a.dds";
    ASSERT_EQ(run.err.substr(0, opening.size()), opening) << run.err;
    const size_t lineEnd = run.err.find("\r\n");
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_EQ(run.err[lineEnd - 1], '.');
    EXPECT_EQ(run.err.substr(lineEnd + 2), kTasksFailed);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.png"});
}

// An output beyond the file-size limit (which ends the process unless SIGXFSZ
// is ignored, as img2dds does) fails that input with the system's reason as
// soon as the input's header tells the output's size, and leaves neither a
// partial file nor a temporary one; an earlier file of the output's name
// keeps its content, and the next input is still written.
TEST(Img2DdsEndToEndFailures, FailedWriteKeepsTheEarlierFile)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
    WritePng(dir / "b.png", SolidImage(4, 4, {10, 20, 30, 255}), false);
    const std::vector<uint8_t> earlier{'o', 'l', 'd'};
    WriteBytes(dir / "a.dds", earlier);
    RunSettings settings;
    settings.fileSizeLimit = 200; // a.dds needs 240 bytes, b.dds 176
    const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "a.png", "-file", "b.png"}, settings);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to create file a.dds.", "Converting b.png to DXT.",
                                  "Generating mipmap 1 (2 by 2).", "Generating mipmap 2 (1 by 1).",
                                  "Size: 176.", "Saved to b.dds."}));
    EXPECT_EQ(run.err,
              "FAILED TO WRITE FILE a.dds: File too large.\r\nb.dds\r\n" + std::string(kTasksFailed));
    EXPECT_EQ(ReadBytes(dir / "a.dds"), earlier);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.dds", "a.png", "b.dds", "b.png"}));
}

// An output that names an input of the run fails that input; no input is
// written over, and the other inputs still convert.
TEST(Img2DdsEndToEndFailures, OutputNamingAnInputIsRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-file", "a.png", "-outfile", "a.png"},
        {"-file", "a.png", "-outfile", "./a.png"},
        {"-file", "a.png", "-outfile", "sub/../a.png"},
        {"-file", "a.png", "-outfile", "link.png"},    // a hard link to a.png
        {"-file", "a.png", "-outfile", "symlink.png"}, // a symbolic link to a.png
        {"-file", "a.png", "-outfile", "b.png", "-file", "b.png"},
    };
    for (const std::vector<std::string>& arguments : cases)
    {
        SCOPED_TRACE(arguments[3]);
        ScratchDirectory dir;
        WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
        WritePng(dir / "b.png", SolidImage(8, 8, {40, 50, 60, 255}), false);
        std::filesystem::create_directory(dir / "sub");
        std::filesystem::create_hard_link(dir / "a.png", dir / "link.png");
        std::filesystem::create_symlink("a.png", dir / "symlink.png");
        const std::vector<uint8_t> a = ReadBytes(dir / "a.png"), b = ReadBytes(dir / "b.png");
        const bool secondInput = arguments.size() > 4;
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
        EXPECT_EQ(run.status, 10);
        const size_t newline = run.out.find("\r\n");
        ASSERT_NE(newline, std::string::npos);
        EXPECT_NE(run.out.substr(0, newline).find("a.png"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Saved to a.png"), std::string::npos);
        EXPECT_EQ(run.out.find("Saved to b.png"), std::string::npos);
        EXPECT_EQ(ReadBytes(dir / "a.png"), a);
        EXPECT_EQ(ReadBytes(dir / "b.png"), b);
        EXPECT_EQ(run.err, secondInput ? std::string("b.dds\r\n") + kTasksFailed : std::string(kTasksFailed));
        const std::vector<std::string> files =
            secondInput ? std::vector<std::string>{"a.png", "b.dds", "b.png", "link.png", "symlink.png"}
                        : std::vector<std::string>{"a.png", "b.png", "link.png", "symlink.png"};
        EXPECT_EQ(dir.Files(), files);
    }
}

// An input that was not there when the run began, and that an earlier output
// of the run made, is refused as its own output all the same: the run does
// not write over the file it converts.
TEST(Img2DdsEndToEndFailures, OutputNamingItsInputMadeByTheRunIsRefused)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(8, 8, {10, 20, 30, 255}), false);
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", "c.dds", "-file", "c.dds"});
    EXPECT_EQ(run.status, 10);
    const size_t saved = run.out.find("Saved to");
    ASSERT_NE(saved, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(saved),
              "Saved to c.dds.\r\nOutput c.dds would overwrite an input; c.dds skipped.\r\n");
    const ProcessResult alone = RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", "alone.dds"});
    ASSERT_EQ(alone.status, 0);
    EXPECT_EQ(ReadBytes(dir / "c.dds"), ReadBytes(dir / "alone.dds"));
}

// ---- Block-compressed and float sources ----

// Pictures reach the file row for row and channel for channel, whichever
// reader takes them: PNG with and without alpha, and a bottom-up TGA.
TEST(Img2DdsEndToEndSources, ReadersKeepRowsAndChannels)
{
    ScratchDirectory dir;
    Rgba8Image image(6, 5);
    for (int y = 0; y < 5; ++y)
    {
        for (int x = 0; x < 6; ++x)
        {
            uint8_t* p = image.At(x, y);
            p[0] = uint8_t(40 * x), p[1] = uint8_t(50 * y), p[2] = uint8_t(200 - 7 * (x + y)),
            p[3] = uint8_t(255 - 9 * x);
        }
    }
    WritePng(dir / "rgba.png", image, true);
    WritePng(dir / "rgb.png", image, false);
    WriteTga(dir / "rgba.tga", image);
    for (const std::string stem : {"rgba", "rgb"})
    {
        for (const std::string extension : {".png", ".tga"})
        {
            if (!std::filesystem::exists(dir / (stem + extension)))
                continue;
            SCOPED_TRACE(stem + extension);
            const std::string output = stem + extension + ".dds";
            ASSERT_EQ(RunImg2Dds(dir.Path(),
                                 {"-file", stem + extension, "-outfile", output, "-A8R8G8B8", "-nomipmap"})
                          .status,
                      0);
            const std::vector<uint8_t> bytes = ReadBytes(dir / output);
            ASSERT_EQ(bytes.size(), 128u + 30 * 4);
            for (int i = 0; i < 30; ++i)
            {
                const uint8_t* p = &image.pixels[size_t(i) * 4];
                const uint32_t alpha = stem == "rgb" ? 255 : p[3];
                EXPECT_EQ(WordAt(bytes, 128 + size_t(i) * 4), Argb(p[0], p[1], p[2], alpha)) << "pixel " << i;
            }
        }
    }
}

TEST(Img2DdsEndToEndSources, BlockSourceInItsOwnFormatIsCopiedThrough)
{
    ScratchDirectory dir;
    WriteDxt1Dds(dir / "t.dds", 8, 8, kRedBlock);
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "t.dds", "-outfile", "c.dds", "-dxt1c", "-nomipmap"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, CrLfLines({"Converting t.dds to DXT.", "Size: 160.", "Saved to c.dds."}));
    EXPECT_EQ(ReadBytes(dir / "c.dds"), ReadBytes(dir / "t.dds"));
}

// What a block source cannot do fails that file with one message and writes
// nothing: mip levels, another block format, -swap, an uncompressed layout,
// an output over itself, or -flip.
TEST(Img2DdsEndToEndSources, BlockSourceFailsWhatItCannotDo)
{
    struct BlockCase
    {
        std::vector<std::string> arguments;
        std::vector<std::string> console; // exact, when known
    };
    const BlockCase cases[] = {
        {{"-file", "t.dds", "-outfile", "c.dds", "-dxt1c"},
         {"Converting t.dds to DXT.", "Generating mipmap 1 (4 by 4).",
          "Failed to create DXT mipmap 1 for t.dds."}},
        {{"-file", "t.dds", "-outfile", "c.dds", "-dxt5", "-nomipmap"},
         {"Converting t.dds to DXT.", "Failed to create DXT compression for t.dds."}},
        {{"-file", "t.dds", "-outfile", "c.dds", "-dxt1c", "-nomipmap", "-swap"}, {}},
        {{"-file", "t.dds", "-outfile", "c.dds", "-A8R8G8B8", "-nomipmap"}, {}},
        {{"-file", "t.dds", "-outfile", "c.dds", "-L8"}, {}},
        {{"-file", "t.dds", "-dxt1c", "-nomipmap"}, {}},
        {{"-file", "t.dds", "-outfile", "c.dds", "-dxt1c", "-nomipmap", "-flip"},
         {"Failed to flip image t.dds."}},
    };
    for (const BlockCase& block : cases)
    {
        SCOPED_TRACE(block.arguments.back());
        ScratchDirectory dir;
        WriteDxt1Dds(dir / "t.dds", 8, 8, kRedBlock);
        const std::vector<uint8_t> source = ReadBytes(dir / "t.dds");
        const ProcessResult run = RunImg2Dds(dir.Path(), block.arguments);
        EXPECT_EQ(run.status, 10);
        if (!block.console.empty())
        {
            EXPECT_EQ(run.out, CrLfLines(block.console));
        }
        else
        {
            // The last console line names the input; nothing is saved.
            ASSERT_GE(run.out.size(), 2u);
            const size_t lastLine = run.out.rfind("\r\n", run.out.size() - 3);
            const std::string last = run.out.substr(lastLine == std::string::npos ? 0 : lastLine + 2);
            EXPECT_NE(last.find("t.dds"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Saved to"), std::string::npos) << run.out;
        }
        EXPECT_EQ(run.err, kTasksFailed);
        EXPECT_EQ(ReadBytes(dir / "t.dds"), source);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"t.dds"});
    }
}

// Float pixels pack clamped to [0, 1] and rounded; -swap exchanges red and
// blue of float pixels too.
TEST(Img2DdsEndToEndSources, FloatSourcesPackClamped)
{
    ScratchDirectory dir;
    WriteRadiance(dir / "h.hdr", 4, 1,
                  {2.0f, 0.25f, 0.0f, 0.5f, 1.0f, 0.75f, 0.0f, 0.0f, 0.0f, 1.5f, 3.0f, 0.125f});
    WritePfm(dir / "f.pfm", 2, 1, {-0.5f, 0.5f, 2.0f, 0.25f, -3.0f, 1.0f});
    struct FloatCase
    {
        std::vector<std::string> arguments;
        std::string output;
        std::vector<uint32_t> pixels;
    };
    const FloatCase cases[] = {
        {{"-file", "h.hdr"},
         "h.dds",
         {Argb(255, 64, 0, 255), Argb(128, 255, 191, 255), Argb(0, 0, 0, 255), Argb(255, 255, 32, 255)}},
        {{"-file", "h.hdr", "-swap", "-outfile", "s.dds"},
         "s.dds",
         {Argb(0, 64, 255, 255), Argb(191, 255, 128, 255), Argb(0, 0, 0, 255), Argb(32, 255, 255, 255)}},
        {{"-file", "f.pfm"}, "f.dds", {Argb(0, 128, 255, 255), Argb(64, 0, 255, 255)}},
    };
    for (const FloatCase& floating : cases)
    {
        SCOPED_TRACE(floating.output);
        std::vector<std::string> arguments = floating.arguments;
        arguments.insert(arguments.end(), {"-A8R8G8B8", "-nomipmap"});
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::vector<uint8_t> bytes = ReadBytes(dir / floating.output);
        ASSERT_EQ(bytes.size(), 128 + floating.pixels.size() * 4);
        for (size_t i = 0; i < floating.pixels.size(); ++i)
        {
            const uint32_t actual = WordAt(bytes, 128 + i * 4), expected = floating.pixels[i];
            for (int shift = 0; shift < 32; shift += 8)
            {
                EXPECT_NEAR(int((actual >> shift) & 0xFF), int((expected >> shift) & 0xFF), 1)
                    << "pixel " << i << " bits " << shift;
            }
        }
    }

    // The float road through the resampler and the block encoder completes,
    // values above 1 included.
    std::vector<float> ramp;
    for (int i = 0; i < 8 * 8 * 3; ++i)
        ramp.push_back(float(i % 7) * 0.25f);
    WriteRadiance(dir / "g.hdr", 8, 8, ramp);
    const ProcessResult chain = RunImg2Dds(dir.Path(), {"-file", "g.hdr", "-dxt5"});
    EXPECT_EQ(chain.status, 0) << chain.out << chain.err;
    const std::optional<DdsFile> dds = ReadDds(dir / "g.dds");
    ASSERT_TRUE(dds);
    EXPECT_EQ(dds->mipCount, 4u);
    EXPECT_EQ(dds->bytes.size(), 128u + (4 + 1 + 1 + 1) * 16);
    EXPECT_EQ(dir.Files(),
              (std::vector<std::string>{"f.dds", "f.pfm", "g.dds", "g.hdr", "h.dds", "h.hdr", "s.dds"}));
}

} // namespace
