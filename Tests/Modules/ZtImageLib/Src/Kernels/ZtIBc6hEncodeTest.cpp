// BC6H encoder: the block walk, the mode trials and the searches, checked by decoding every block
// with the test decoder, by comparing the two compiled versions byte for byte, and by the span
// tests of single mode trials.
#include "ZtIKernelPackTestVersions.h"

#include "Math/ZtTLFloat16.h"
#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace ztkernel;
using packtest::KernelVersionName;
using packtest::KernelVersionTest;
using packtest::LaneF32;
using packtest::LaneI32;
using packtest::MaskOfBits;

template <int index> struct Bc6hVersion;
#define ZT_BC6H_TEST_VERSION(index, ns, level)                                                               \
    template <> struct Bc6hVersion<index>                                                                    \
    {                                                                                                        \
        static constexpr const char* kName = #ns;                                                            \
        static constexpr ZTI_KERNEL_ISA kLevel = level;                                                      \
        using State = ns::Bc6hBlockState;                                                                    \
        static constexpr auto EncodeBc6hBlocks = &ns::EncodeBc6hBlocks;                                      \
        static constexpr auto SetupBc6hBlock = &ns::SetupBc6hBlock;                                          \
        /* One trial on its own, sharing no fits with another. */                                            \
        static void TestBc6hMode(State* state, int mode, bool encode, float margin, LaneMask execMask)       \
        {                                                                                                    \
            ns::Bc6hSharedFits fits;                                                                         \
            ns::TestBc6hMode(state, &fits, mode, encode, margin, execMask);                                  \
        }                                                                                                    \
    };
ZT_BC6H_TEST_VERSION(0, sse2, ZTI_ISA_SSE2)
ZT_BC6H_TEST_VERSION(1, sse41, ZTI_ISA_SSE4)
#undef ZT_BC6H_TEST_VERSION

using Bc6hVersions = ::testing::Types<Bc6hVersion<0>, Bc6hVersion<1>>;

uint16_t HalfOf(float value)
{
    return CFloat16(value).m_Bits;
}

float FloatOfHalf(uint16_t half)
{
    return CFloat16::ToFloat(&half);
}

// A float RGBA surface whose red, green and blue hold half patterns (alpha 0), as the kernel
// expects it.
struct HalfSurface
{
    int width = 0;
    int height = 0;
    std::vector<float> pixels;

    HalfSurface(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, 0.0f) {}

    float* At(int x, int y) { return &pixels[(size_t(y) * width + x) * 4]; }
    void SetPattern(int x, int y, int c, float pattern) { At(x, y)[c] = pattern; }
    void SetValue(int x, int y, int c, float value) { At(x, y)[c] = HalfOf(value); }
    float ValueAt(int x, int y, int c) { return FloatOfHalf(uint16_t(At(x, y)[c])); }

    KernelSurface Kernel() const { return {pixels.data(), width, height, ptrdiff_t(width) * 16}; }
    size_t BlockCount() const { return size_t(width / 4) * (height / 4); }
};

Bc6hSettings SlowSettings()
{
    Bc6hSettings settings;
    InitBc6hSettings(&settings);
    return settings;
}

Bc6hSettings QuickSettings(bool fastMode, int threshold)
{
    Bc6hSettings settings = SlowSettings();
    settings.slowMode = 0;
    settings.fastMode = fastMode ? 1 : 0;
    settings.fastSkipThreshold = threshold;
    return settings;
}

template <class Version> std::vector<uint8_t> Encode(const HalfSurface& surface, const Bc6hSettings& settings)
{
    std::vector<uint8_t> blocks(surface.BlockCount() * 16, 0xCD);
    const KernelSurface kernel = surface.Kernel();
    Version::EncodeBc6hBlocks(&kernel, blocks.data(), &settings);
    return blocks;
}

// The decoded half patterns of the whole surface, [pixel][channel].
std::vector<uint16_t> Decode(const std::vector<uint8_t>& blocks, int width, int height)
{
    std::vector<uint16_t> out(size_t(width) * height * 3);
    const int blocksPerRow = width / 4;
    for (size_t b = 0; b < blocks.size() / 16; ++b)
    {
        uint16_t rgb[16][3];
        testsupport::DecodeBc6hBlock(&blocks[16 * b], false, rgb);
        const int bx = int(b % blocksPerRow);
        const int by = int(b / blocksPerRow);
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
                out[((size_t(4 * by + p / 4) * width) + 4 * bx + p % 4) * 3 + c] = rgb[p][c];
    }
    return out;
}

// --- The corpus -----------------------------------------------------------------------------

struct CorpusImage
{
    const char* name;
    bool hdr; // values above 1: measured by log error instead of PSNR
    HalfSurface surface;
};

// Smooth LDR colour with noise and hard edges, as photographs and UI art have them, kept off
// black (the format interpolates half patterns, so blocks that mix black with mid greys are
// coarse by nature; the extreme blocks below hold such cases).
HalfSurface LdrImage(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    HalfSurface s(width, height);
    float base[3], slope[3], edge[3];
    for (int c = 0; c < 3; ++c)
    {
        base[c] = 0.2f + 0.6f * unit(rng);
        slope[c] = (unit(rng) - 0.5f) * 0.03f;
        edge[c] = 0.1f + 0.8f * unit(rng);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                float v = base[c] + slope[c] * float(x + 2 * y) + (unit(rng) - 0.5f) * 0.03f;
                if ((x + y) % 11 > 7) // a diagonal stripe of another colour
                    v = edge[c];
                s.SetValue(x, y, c, std::clamp(v, 0.05f, 1.0f));
            }
    return s;
}

// HDR content: a dim sky gradient, a bright source with a falloff, and specular sparks.
HalfSurface HdrImage(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    HalfSurface s(width, height);
    const float cx = unit(rng) * float(width), cy = unit(rng) * float(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float d2 = (float(x) - cx) * (float(x) - cx) + (float(y) - cy) * (float(y) - cy);
            const float sun = 3000.0f / (1.0f + d2);
            const bool spark = unit(rng) < 0.03f;
            const float tint[3] = {1.0f, 0.8f, 0.55f};
            for (int c = 0; c < 3; ++c)
            {
                const float sky = 0.05f + 0.4f * float(y) / float(height) * (c == 2 ? 1.5f : 1.0f);
                const float v = sky + sun * tint[c] + (spark ? 500.0f : 0.0f);
                s.SetValue(x, y, c, v * (1.0f + (unit(rng) - 0.5f) * 0.02f));
            }
        }
    return s;
}

// Blocks of extremes: solid blocks, black against 60000, two colours, a channel ramp.
HalfSurface ExtremeBlocks()
{
    HalfSurface s(20, 4);
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c)
        {
            const int x = p % 4, y = p / 4;
            s.SetValue(x, y, c, 0.25f + 0.25f * float(c));                   // solid
            s.SetValue(4 + x, y, c, (x < 2) ? 0.0f : 60000.0f);              // black against 60000
            s.SetValue(8 + x, y, c, ((x + y) & 1) ? 0.1f * float(c) : 7.0f); // two colours
            s.SetValue(12 + x, y, c, c == 1 ? float(p) / 15.0f : 0.5f);      // one channel ramps
            s.SetValue(16 + x, y, c, float(p) * 4000.0f);                    // the whole range
        }
    return s;
}

std::vector<CorpusImage> Corpus()
{
    std::vector<CorpusImage> corpus;
    corpus.push_back({"ldr 4x8", false, LdrImage(4, 8, 1)});
    corpus.push_back({"ldr 8x4", false, LdrImage(8, 4, 2)});
    corpus.push_back({"ldr 12x8", false, LdrImage(12, 8, 3)});
    corpus.push_back({"ldr 20x8", false, LdrImage(20, 8, 4)});
    corpus.push_back({"hdr 20x8", true, HdrImage(20, 8, 5)});
    corpus.push_back({"hdr 12x4", true, HdrImage(12, 4, 6)});
    corpus.push_back({"extremes 20x4", true, ExtremeBlocks()});
    return corpus;
}

// Squared float error (LDR) and absolute log2 error (HDR) summed over a rectangle of pixels.
// The log error has a floor of 1/1024 so that values near black do not dominate; a mean of 0.01
// is about 0.7 %.
struct ErrorSums
{
    double squared = 0;
    double log2 = 0;
    int samples = 0;

    double Psnr() const { return 10.0 * std::log10(1.0 / std::max(squared / samples, 1e-12)); }
    double MeanLog2() const { return log2 / samples; }
};

ErrorSums MeasureRect(HalfSurface& source, const std::vector<uint16_t>& decoded, int x0, int y0, int w, int h)
{
    ErrorSums sums;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const double got = FloatOfHalf(decoded[(size_t(y) * source.width + x) * 3 + c]);
                const double want = source.ValueAt(x, y, c);
                const double floor = 1.0 / 1024;
                sums.squared += (got - want) * (got - want);
                sums.log2 += std::fabs(std::log2((got + floor) / (want + floor)));
                ++sums.samples;
            }
    return sums;
}

struct QualityFloor
{
    const char* settingsName;
    Bc6hSettings settings;
    double minLdrPsnr, minLdrBlockPsnr; // whole image, worst block
    double maxHdrLog2, maxHdrBlockLog2;
};

template <class V> class Bc6hEncode : public KernelVersionTest<V>
{
};
TYPED_TEST_SUITE(Bc6hEncode, Bc6hVersions, KernelVersionName);

// Every block of the corpus decodes close to its input, under the program's profile and under
// the quick orders the tool never uses. The floors lie a little below what the encoder reached
// when it was first found correct.
TYPED_TEST(Bc6hEncode, EveryBlockDecodesCloseToItsInput)
{
    const QualityFloor floors[] = {
        {"slow", SlowSettings(), 38.5, 34.0, 0.06, 0.21},
        // The quick order never encodes a wide block in mode 9 (the mode-6 pick after it passes
        // every block too), so its widest extreme blocks fall back on mode 10.
        {"quick", QuickSettings(false, 32), 38.5, 34.0, 0.1, 0.42},
        {"quick, fast mode", QuickSettings(true, 32), 34.5, 32.0, 0.1, 0.42},
        {"quick, 4 partitions", QuickSettings(false, 4), 38.5, 34.0, 0.1, 0.42},
        {"quick, no two-subset", QuickSettings(false, 0), 34.5, 32.0, 0.11, 0.42},
    };
    for (const QualityFloor& floor : floors)
        for (CorpusImage& image : Corpus())
        {
            HalfSurface& source = image.surface;
            const std::vector<uint8_t> blocks = Encode<TypeParam>(source, floor.settings);
            const std::vector<uint16_t> decoded = Decode(blocks, source.width, source.height);
            const ErrorSums whole = MeasureRect(source, decoded, 0, 0, source.width, source.height);
            double worstPsnr = 1e9, worstLog2 = 0;
            for (int by = 0; by < source.height / 4; ++by)
                for (int bx = 0; bx < source.width / 4; ++bx)
                {
                    const ErrorSums block = MeasureRect(source, decoded, 4 * bx, 4 * by, 4, 4);
                    worstPsnr = std::min(worstPsnr, block.Psnr());
                    worstLog2 = std::max(worstLog2, block.MeanLog2());
                }
            if (image.hdr)
            {
                EXPECT_LT(whole.MeanLog2(), floor.maxHdrLog2) << image.name << ", " << floor.settingsName;
                EXPECT_LT(worstLog2, floor.maxHdrBlockLog2) << image.name << ", " << floor.settingsName;
            }
            else
            {
                EXPECT_GT(whole.Psnr(), floor.minLdrPsnr) << image.name << ", " << floor.settingsName;
                EXPECT_GT(worstPsnr, floor.minLdrBlockPsnr) << image.name << ", " << floor.settingsName;
            }
        }
}

std::vector<Bc6hSettings> AllSettings()
{
    return {SlowSettings(), QuickSettings(false, 32), QuickSettings(true, 32), QuickSettings(false, 4),
            QuickSettings(false, 0)};
}

TEST(Bc6hEncodeVersions, Sse2AndSse41GiveTheSameBytes)
{
    if (!KernelVersionTest<Bc6hVersion<1>>::Runnable(ZTI_ISA_SSE4))
        GTEST_SKIP() << "this processor cannot run the SSE4.1 kernels";
    std::vector<CorpusImage> corpus = Corpus();
    corpus.push_back({"special inputs", true, HalfSurface(12, 4)});
    std::mt19937 rng(99);
    for (float& value : corpus.back().surface.pixels)
        value = float(rng() % 65536);
    for (const Bc6hSettings& settings : AllSettings())
        for (const CorpusImage& image : corpus)
            EXPECT_EQ(Encode<Bc6hVersion<0>>(image.surface, settings),
                      Encode<Bc6hVersion<1>>(image.surface, settings))
                << image.name << ", slow " << int(settings.slowMode) << ", fast " << int(settings.fastMode)
                << ", threshold " << settings.fastSkipThreshold;
}

// The format's scaling (x 64/31 on the way in, x 31/64 on the way out) leaves a solid colour at
// its half pattern or one below it.
TYPED_TEST(Bc6hEncode, SolidBlocksDecodeToTheirHalfOrOneBelow)
{
    const uint16_t patterns[] = {0,      1,      2,      3,      0x03FF, 0x0400, 0x1234, 0x2E66, 0x3555,
                                 0x3C00, 0x3C01, 0x4B80, 0x5A3F, 0x6000, 0x7000, 0x7BFE, 0x7BFF};
    const int count = int(sizeof patterns / sizeof patterns[0]);
    HalfSurface surface(4 * count, 4);
    for (int b = 0; b < count; ++b)
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
                surface.SetPattern(4 * b + p % 4, p / 4, c, patterns[(b + 5 * c) % count]);
    for (const Bc6hSettings& settings : AllSettings())
    {
        const std::vector<uint16_t> decoded = Decode(Encode<TypeParam>(surface, settings), surface.width, 4);
        for (int b = 0; b < count; ++b)
            for (int p = 0; p < 16; ++p)
                for (int c = 0; c < 3; ++c)
                {
                    const int want = patterns[(b + 5 * c) % count];
                    const int got = decoded[(size_t(p / 4) * surface.width + 4 * b + p % 4) * 3 + c];
                    EXPECT_TRUE(got == want || got == want - 1)
                        << "pattern " << want << " decoded as " << got << ", slow " << int(settings.slowMode);
                }
    }
}

// The corpus exercises many modes, so that the decode checks above cover them; with no
// two-subset candidate every block is in a one-subset mode.
TYPED_TEST(Bc6hEncode, SeveralModesOccurAndNoTwoSubsetCandidatesKeepsOneSubset)
{
    std::set<int> slowModes;
    for (CorpusImage& image : Corpus())
    {
        const std::vector<uint8_t> slow = Encode<TypeParam>(image.surface, SlowSettings());
        const std::vector<uint8_t> oneSubset = Encode<TypeParam>(image.surface, QuickSettings(false, 0));
        for (size_t b = 0; b < slow.size() / 16; ++b)
        {
            testsupport::Bc6hFields fields;
            ASSERT_TRUE(testsupport::ParseBc6hBlock(&slow[16 * b], false, fields));
            slowModes.insert(fields.mode);
            ASSERT_TRUE(testsupport::ParseBc6hBlock(&oneSubset[16 * b], false, fields));
            EXPECT_EQ(fields.regions, 1) << image.name << " block " << b;
        }
    }
    EXPECT_GE(slowModes.size(), 5u);
    EXPECT_TRUE(slowModes.count(9) && slowModes.count(10)) << "the full-range modes";
}

// Samples that are no non-negative finite half: negatives (negative zero and negative infinity
// included) and not-a-number decode as 0, infinity as the largest finite half. The neighbouring
// channels of the same pixels keep their values.
TYPED_TEST(Bc6hEncode, NegativeNotANumberAndInfiniteSamples)
{
    struct SpecialCase
    {
        const char* what;
        float pattern;
        uint16_t expected;
    };
    const SpecialCase cases[] = {
        {"half not-a-number", 0x7E00, 0},
        {"half not-a-number, low payload", 0x7C01, 0},
        {"infinity", 0x7C00, 0x7BFF},
        {"negative zero", 0x8000, 0},
        {"-1.0", 0xBC00, 0},
        {"negative infinity", 0xFC00, 0},
        {"negative not-a-number", 0xFFFF, 0},
        {"float not-a-number", std::numeric_limits<float>::quiet_NaN(), 0},
        {"negative float", -5.0f, 0},
        {"float beyond any pattern", 70000.0f, 0},
        {"float infinity", std::numeric_limits<float>::infinity(), 0},
    };
    const int count = int(sizeof cases / sizeof cases[0]);
    HalfSurface surface(4 * count, 4);
    for (int b = 0; b < count; ++b)
        for (int p = 0; p < 16; ++p)
        {
            surface.SetPattern(4 * b + p % 4, p / 4, 0, cases[b].pattern);
            surface.SetValue(4 * b + p % 4, p / 4, 1, 1.0f);
            surface.SetValue(4 * b + p % 4, p / 4, 2, 0.5f);
        }
    for (const Bc6hSettings& settings : AllSettings())
    {
        const std::vector<uint16_t> decoded = Decode(Encode<TypeParam>(surface, settings), surface.width, 4);
        for (int b = 0; b < count; ++b)
            for (int p = 0; p < 16; ++p)
            {
                const uint16_t* rgb = &decoded[(size_t(p / 4) * surface.width + 4 * b + p % 4) * 3];
                EXPECT_EQ(rgb[0], cases[b].expected) << cases[b].what;
                EXPECT_NEAR(FloatOfHalf(rgb[1]), 1.0f, 0.002f) << cases[b].what;
                EXPECT_NEAR(FloatOfHalf(rgb[2]), 0.5f, 0.001f) << cases[b].what;
            }
    }
}

// A block of black against 60000: in the slow order narrow modes see per-pixel errors beyond
// 2^31, which must count as large, not wrap to a winning negative total.
TYPED_TEST(Bc6hEncode, BlackAgainst60000StaysSharp)
{
    HalfSurface surface(4, 4);
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c)
            surface.SetValue(p % 4, p / 4, c, p < 8 ? 0.0f : 60000.0f);
    const std::vector<uint16_t> decoded = Decode(Encode<TypeParam>(surface, SlowSettings()), 4, 4);
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c)
        {
            const float got = FloatOfHalf(decoded[size_t(p) * 3 + c]);
            if (p < 8)
                EXPECT_LT(got, 1.0f) << "pixel " << p;
            else
                EXPECT_NEAR(got, 60000.0f, 1200.0f) << "pixel " << p;
        }
}

// The walk: a surface lower than a block writes nothing; in the last group of a row only the
// blocks inside the surface are written, and nothing beyond the output.
TYPED_TEST(Bc6hEncode, WritesExactlyTheBlocksOfTheSurface)
{
    const Bc6hSettings settings = QuickSettings(false, 2);
    HalfSurface low(8, 3);
    std::vector<uint8_t> canary(64, 0xCD);
    KernelSurface kernel = low.Kernel();
    TypeParam::EncodeBc6hBlocks(&kernel, canary.data(), &settings);
    EXPECT_EQ(canary, std::vector<uint8_t>(64, 0xCD));

    for (int width : {4, 8, 12, 20})
    {
        HalfSurface surface = LdrImage(width, 8, unsigned(width));
        std::vector<uint8_t> out(surface.BlockCount() * 16 + 64, 0xCD);
        kernel = surface.Kernel();
        TypeParam::EncodeBc6hBlocks(&kernel, out.data(), &settings);
        EXPECT_EQ(std::vector<uint8_t>(out.end() - 64, out.end()), std::vector<uint8_t>(64, 0xCD)) << width;
        out.resize(surface.BlockCount() * 16);
        // Each block is the same whichever group it is encoded in.
        for (size_t b = 0; b < surface.BlockCount(); ++b)
        {
            const int bx = int(b % size_t(width / 4)), by = int(b / size_t(width / 4));
            HalfSurface single(4, 4);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    memcpy(single.At(x, y), surface.At(4 * bx + x, 4 * by + y), 16);
            EXPECT_EQ(Encode<TypeParam>(single, settings),
                      std::vector<uint8_t>(&out[16 * b], &out[16 * b + 16]))
                << "width " << width << " block " << b;
        }
    }
}

// The lanes of a last, partial group read the group's first block, not the pixels past the
// surface: a surface that ends right before an inaccessible page encodes as a copy elsewhere.
TYPED_TEST(Bc6hEncode, ReadsNothingPastTheSurface)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    HalfSurface source = HdrImage(20, 4, 8);
    const size_t bytes = source.pixels.size() * sizeof(float);
    const size_t before = (bytes + page - 1) / page * page;
    char* mapping = static_cast<char*>(
        mmap(nullptr, before + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping + before, page, PROT_NONE), 0);
    float* atEnd = reinterpret_cast<float*>(mapping + before - bytes);
    memcpy(atEnd, source.pixels.data(), bytes);
    const KernelSurface guarded = {atEnd, 20, 4, 20 * 16};
    for (const Bc6hSettings& settings : AllSettings())
    {
        std::vector<uint8_t> blocks(5 * 16);
        TypeParam::EncodeBc6hBlocks(&guarded, blocks.data(), &settings);
        EXPECT_EQ(blocks, Encode<TypeParam>(source, settings));
    }
    munmap(mapping, before + page);
}

// A fast-skip threshold outside 0..32 counts as the nearest of them: the search never reads
// more than the 32 partition keys there are.
TYPED_TEST(Bc6hEncode, FastSkipThresholdIsKeptWithinThePartitions)
{
    HalfSurface surface = LdrImage(12, 4, 21);
    for (bool slow : {true, false})
    {
        Bc6hSettings above = QuickSettings(false, 40), top = QuickSettings(false, 32);
        Bc6hSettings below = QuickSettings(false, -3), none = QuickSettings(false, 0);
        above.slowMode = top.slowMode = below.slowMode = none.slowMode = slow ? 1 : 0;
        EXPECT_EQ(Encode<TypeParam>(surface, above), Encode<TypeParam>(surface, top)) << slow;
        EXPECT_EQ(Encode<TypeParam>(surface, below), Encode<TypeParam>(surface, none)) << slow;
    }
}

// Rows far apart: offsets beyond 2^31 bytes, over a sparse mapping of which only the touched
// pages are real.
TYPED_TEST(Bc6hEncode, AddressesRowsBeyondTwoGigabytes)
{
    const ptrdiff_t stride = ptrdiff_t(1) << 30;
    const size_t size = size_t(3 * stride + 4096);
    void* mapping =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        GTEST_SKIP() << "no room for a sparse mapping of " << size << " bytes";
    HalfSurface dense = HdrImage(4, 4, 7);
    for (int y = 0; y < 4; ++y)
        memcpy(static_cast<char*>(mapping) + y * stride, dense.At(0, y), 64);
    const KernelSurface sparse = {static_cast<const float*>(mapping), 4, 4, stride};
    const Bc6hSettings settings = SlowSettings();
    uint8_t block[16];
    TypeParam::EncodeBc6hBlocks(&sparse, block, &settings);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), Encode<TypeParam>(dense, settings));
    munmap(mapping, size);
}

// --- Single mode trials -------------------------------------------------------------------

// A state whose four lanes hold the same block: red, green and blue ranges given in scaled
// units around 20000.
template <class State> void SetRanges(State& state, float red, float green, float blue)
{
    state = State();
    const float ranges[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c)
    {
        state.channelMin[c] = _mm_set1_ps(20000.0f);
        state.channelMax[c] = _mm_set1_ps(20000.0f + ranges[c]);
    }
    state.maxSpan = _mm_set1_ps(std::max({red, green, blue}));
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (ranges[c] > ranges[widest])
            widest = c;
    state.maxSpanChannel = _mm_set1_epi32(widest);
}

// Setup: the scaling, the ranges and the widest channel, ties to the lowest channel; the
// mode-2 and mode-6 trials turn into the variant of that channel.
TYPED_TEST(Bc6hEncode, SetupFindsTheWidestChannelAndTheTrialsTakeItsVariant)
{
    struct SetupCase
    {
        int rangeOf[3]; // half-pattern range per channel
        int widest;
    };
    const SetupCase cases[] = {{{100, 100, 100}, 0}, {{10, 100, 100}, 1}, {{10, 20, 30}, 2}, {{0, 0, 0}, 0}};
    for (const SetupCase& c : cases)
    {
        typename TypeParam::State state = {};
        for (int ch = 0; ch < 3; ++ch)
            for (int p = 0; p < 16; ++p)
                state.pixels[ch][p] = _mm_set1_ps(float(15000 + (p == 5 ? c.rangeOf[ch] : 0)));
        TypeParam::SetupBc6hBlock(&state, MaskOfBits(15));
        const float scaled = (15000.0f * 0.032258064f) * 64.0f;
        EXPECT_EQ(LaneF32(state.pixels[0][0], 2), scaled);
        EXPECT_EQ(LaneF32(state.channelMin[1], 3), scaled);
        EXPECT_EQ(LaneI32(state.maxSpanChannel, 1), c.widest);
        TypeParam::TestBc6hMode(&state, 2, false, 0.0f, MaskOfBits(15));
        EXPECT_EQ(LaneI32(state.mode, 0), 2 + c.widest);
        EXPECT_EQ(LaneI32(state.endpointBits, 0), 11);
        TypeParam::TestBc6hMode(&state, 6, false, 0.0f, MaskOfBits(15));
        EXPECT_EQ(LaneI32(state.mode, 0), 6 + c.widest);
        EXPECT_EQ(LaneI32(state.endpointBits, 0), 8);
    }
}

// The picking trials of the quick order at their thresholds (margin x maxSpan <= span).
TYPED_TEST(Bc6hEncode, QuickOrderPicksAtTheSpanThresholds)
{
    struct PickCase
    {
        float maxSpan;
        bool fastMode;
        int twoSubsetMode, oneSubsetMode;
    };
    const PickCase cases[] = {
        {100, false, 2, 12},  {204, false, 2, 12},  {205, false, 0, 12},  {1105, false, 0, 12},
        {1106, false, 5, 12}, {1945, false, 5, 12}, {1946, false, 5, 11}, {2211, false, 5, 11},
        {2212, false, 6, 11}, {6, false, 2, 13},    {7, false, 2, 12},    {7782, false, 6, 11},
        {7783, false, 6, 10}, {100, true, 1, 12},   {14745, true, 1, 10}, {14746, true, 6, 10},
        {0, false, 2, 13},
    };
    for (const PickCase& c : cases)
    {
        typename TypeParam::State state;
        SetRanges(state, c.maxSpan, c.maxSpan / 2, 0.0f);
        const LaneMask all = MaskOfBits(15);
        const float fiveSixths = 0.8333333f;
        TypeParam::TestBc6hMode(&state, 9, false, 0.0f, all);
        TypeParam::TestBc6hMode(&state, 6, false, 0.0f, all);
        TypeParam::TestBc6hMode(&state, 5, false, fiveSixths, all);
        TypeParam::TestBc6hMode(&state, 0, false, fiveSixths, all);
        TypeParam::TestBc6hMode(&state, 2, false, 1.0f, all);
        if (c.fastMode)
            TypeParam::TestBc6hMode(&state, 1, false, 1.0f, all);
        EXPECT_EQ(LaneI32(state.mode, 0), c.twoSubsetMode) << "maxSpan " << c.maxSpan;
        TypeParam::TestBc6hMode(&state, 10, false, 0.0f, all);
        TypeParam::TestBc6hMode(&state, 11, false, 1.0f, all);
        TypeParam::TestBc6hMode(&state, 12, false, 1.0f, all);
        TypeParam::TestBc6hMode(&state, 13, false, 1.0f, all);
        EXPECT_EQ(LaneI32(state.mode, 0), c.oneSubsetMode) << "maxSpan " << c.maxSpan;
    }
}

// The window of a trial: centred on each channel's range, as wide as the mode's span (twice on
// the channel given the wider delta), quantised like the endpoints; blocks that fail the span
// test keep their window.
TYPED_TEST(Bc6hEncode, TrialWindowsAreCentredAndOnlyPassingBlocksChange)
{
    typename TypeParam::State state;
    SetRanges(state, 300.0f, 100.0f, 0.0f);
    state.maxSpan = _mm_setr_ps(300.0f, 300.0f, 5000.0f, 300.0f);
    for (LaneI& bound : state.quantBounds)
        bound = _mm_set1_epi32(-7);
    TypeParam::TestBc6hMode(&state, 6, false, 1.0f, MaskOfBits(0x7));
    const float centre[3] = {20150.0f, 20050.0f, 20000.0f};
    for (int c = 0; c < 3; ++c)
    {
        const float half = (c == 0 ? 2.0f * 3686.0f : 3686.0f) * 0.5f;
        const int low = int((centre[c] - half) * 1.5259022e-5f * 255.0f + 0.5f);
        const int high = int((centre[c] + half) * 1.5259022e-5f * 255.0f + 0.5f);
        EXPECT_EQ(LaneI32(state.quantBounds[c], 0), low) << c;
        EXPECT_EQ(LaneI32(state.quantBounds[4 + c], 1), high) << c;
        EXPECT_EQ(LaneI32(state.quantBounds[c], 2), -7) << "lane 2 fails the span test";
        EXPECT_EQ(LaneI32(state.quantBounds[c], 3), -7) << "lane 3 is off";
    }
    EXPECT_EQ(LaneI32(state.mode, 0), 6);
}

// The assertion line goes to standard output; the death test looks for it on standard error.
TYPED_TEST(Bc6hEncode, TrialsOfTheVariantModesStop)
{
    for (int mode : {3, 4, 7, 8})
    {
        typename TypeParam::State state;
        SetRanges(state, 10.0f, 10.0f, 10.0f);
        EXPECT_DEATH(
            {
                dup2(2, 1);
                TypeParam::TestBc6hMode(&state, mode, false, 0.0f, MaskOfBits(15));
            },
            "Assertion failed: mode_bits > 0")
            << mode;
    }
}

// The search packs the candidate it evaluated: the error kept for each block equals the error
// of the block as the decoder reads it, in the scaled units the search measures (each pixel's
// error counted truncated).
TYPED_TEST(Bc6hEncode, KeptErrorIsTheErrorOfThePackedBlock)
{
    static const int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
    static const int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    HalfSurface source = HdrImage(16, 4, 11);
    HalfSurface ldr = LdrImage(16, 4, 12);
    typename TypeParam::State state = {};
    for (int image = 0; image < 2; ++image)
    {
        HalfSurface& s = image == 0 ? source : ldr;
        state = typename TypeParam::State();
        InitBc6hSettings(&state.settings);
        state.bestError = _mm_set1_ps(std::numeric_limits<float>::infinity());
        for (int c = 0; c < 3; ++c)
            for (int p = 0; p < 16; ++p)
            {
                float lanes[4];
                for (int k = 0; k < 4; ++k)
                    lanes[k] = s.At(4 * k + p % 4, p / 4)[c];
                state.pixels[c][p] = _mm_loadu_ps(lanes);
            }
        TypeParam::SetupBc6hBlock(&state, MaskOfBits(15));
        for (int mode : {0, 1, 2, 5, 6, 9, 10, 11, 12, 13})
        {
            TypeParam::TestBc6hMode(&state, mode, true, 0.0f, MaskOfBits(15));
            for (int k = 0; k < 4; ++k)
            {
                uint8_t block[16];
                for (int w = 0; w < 4; ++w)
                {
                    const uint32_t word = uint32_t(LaneI32(state.bestData[w], k));
                    memcpy(block + 4 * w, &word, 4);
                }
                testsupport::Bc6hFields f;
                ASSERT_TRUE(testsupport::ParseBc6hBlock(block, false, f));
                double decodedError = 0;
                for (int p = 0; p < 16; ++p)
                {
                    const int subset = f.subsetOf[p];
                    const int w = f.indexBits == 3 ? kWeights3[f.indices[p]] : kWeights4[f.indices[p]];
                    double pixelError = 0;
                    for (int c = 0; c < 3; ++c)
                    {
                        const int interpolated = (f.unquantised[2 * subset][c] * (64 - w) +
                                                  f.unquantised[2 * subset + 1][c] * w + 32) >>
                                                 6;
                        const double d = double(interpolated) - double(LaneF32(state.pixels[c][p], k));
                        pixelError += d * d;
                    }
                    decodedError += std::trunc(pixelError);
                }
                const double kept = LaneF32(state.bestError, k);
                EXPECT_NEAR(decodedError, kept, 1.0 + kept * 1e-6)
                    << "image " << image << " block " << k << " after mode " << mode;
            }
        }
    }
}

} // namespace
