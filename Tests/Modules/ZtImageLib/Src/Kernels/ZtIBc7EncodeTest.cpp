// The BC7 encoder's block loop and mode searches: both compiled versions write
// identical bytes, every block decodes (with the independent test decoder)
// to the error the search reported, the block walk touches exactly the
// blocks it should, and the mode order and tie rules show in the output.
#include "ZtIKernelTestVersions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace kerneltest;

namespace
{

struct EncoderVersion
{
    const char* name;
    decltype(&sse2::EncodeBc7Blocks) encodeBlocks;
    decltype(&sse2::EncodeBc7Group) encodeGroup;
};

std::vector<EncoderVersion> EncoderVersions()
{
    std::vector<EncoderVersion> versions = {{"sse2", &sse2::EncodeBc7Blocks, &sse2::EncodeBc7Group}};
    if (ClassifyKernelIsa(ReadCpuFeatureRegisters()) >= ZTI_ISA_SSE4)
        versions.push_back({"sse41", &sse41::EncodeBc7Blocks, &sse41::EncodeBc7Group});
    return versions;
}

Bc7Settings Profile()
{
    Bc7Settings settings;
    InitBc7Settings(&settings);
    return settings;
}

// RGBA float pixels, 0..1, rows of `width` pixels.
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<float> pixels;

    Image(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, 0.0f) {}
    float* At(int x, int y) { return &pixels[(size_t(y) * width + x) * 4]; }
    const float* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
    KernelSurface Surface() const
    {
        return KernelSurface{pixels.data(), width, height, ptrdiff_t(width) * 16};
    }
};

constexpr uint8_t kCanary = 0xA5;

// Encodes into a buffer with 64 canary bytes after the blocks the surface should get.
std::vector<uint8_t> Encode(const EncoderVersion& version, const Image& image, const Bc7Settings& settings)
{
    const size_t blockBytes = size_t(image.width / 4) * (image.height / 4) * 16;
    std::vector<uint8_t> out(blockBytes + 64, kCanary);
    const KernelSurface surface = image.Surface();
    version.encodeBlocks(&surface, out.data(), &settings);
    for (size_t i = blockBytes; i < out.size(); ++i)
        EXPECT_EQ(out[i], kCanary) << version.name << ": byte " << i << " beyond the blocks was written";
    out.resize(blockBytes);
    return out;
}

float Whole(float value255)
{
    return std::floor(value255 + 0.5f) / 255.0f;
}

// Smooth, photograph-like content: overlapping soft gradients and blobs,
// whole 8-bit values, with translucent areas when `withAlpha`.
Image PhotoLike(int w, int h, uint32_t seed, bool withAlpha)
{
    Image image(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float phase[4][3];
    for (auto& channel : phase)
        for (float& value : channel)
            value = unit(rng) * 6.28f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                const float fx = float(x) / 9.0f, fy = float(y) / 7.0f;
                // Brightness carries most of the detail, as in photographs;
                // the tint of each channel drifts slowly.
                const float brightness =
                    0.5f + 0.3f * std::sin(fx + phase[0][0]) * std::cos(fy * 0.8f + phase[0][1]) +
                    0.15f * std::sin((fx + fy) * 1.7f + phase[0][2]);
                const float tint =
                    0.8f + 0.2f * std::sin(fx * 0.3f + phase[c][0]) * std::cos(fy * 0.3f + phase[c][1]);
                float v = brightness * tint + (unit(rng) - 0.5f) * 0.01f;
                if (c == 3 && !withAlpha)
                    v = 1.0f;
                v = v < 0 ? 0 : v > 1 ? 1 : v;
                image.At(x, y)[c] = Whole(v * 255.0f);
            }
    return image;
}

// A varied corpus: smooth areas, the random block kinds of the kernel tests
// (noise, noisy gradients, two colours, flat) translucent or opaque, and
// opaque blocks of three regions.
Image Corpus(int w, int h, uint32_t seed)
{
    Image image = PhotoLike(w, h, seed, (seed & 1) != 0);
    std::mt19937 rng(seed * 7 + 1);
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx)
        {
            if (rng() % 3 == 0)
                continue; // keep the smooth block
            bc7oracle::Block block = RandomBlock(rng);
            const uint32_t variant = rng() % 4;
            if (variant == 0)
            {
                // Three opaque regions of a three-subset partition, each a short ramp.
                const int partition = int(rng() % 64);
                float colours[3][3];
                for (auto& colour : colours)
                    for (float& value : colour)
                        value = float(rng() % 200);
                for (int p = 0; p < 16; ++p)
                {
                    const int subset = testsupport::Bc7PartitionSubset(3, partition, p);
                    for (int c = 0; c < 3; ++c)
                        block.pixels[c][p] = colours[subset][c] + float(p % 4) * 9.0f;
                }
            }
            if (variant <= 1)
                for (float& alpha : block.pixels[3])
                    alpha = 255.0f;
            for (int p = 0; p < 16; ++p)
                for (int c = 0; c < 4; ++c)
                    image.At(bx * 4 + p % 4, by * 4 + p / 4)[c] = Whole(block.pixels[c][p]);
        }
    return image;
}

int ModeOf(const uint8_t* bytes)
{
    for (int m = 0; m < 8; ++m)
        if ((bytes[0] >> m) & 1)
            return m;
    return -1;
}

// Sum of squared differences of the decoded image from the input, channels 0..channels-1.
double SquaredError(const Image& image, const std::vector<uint8_t>& blocks, int channels)
{
    double total = 0;
    const int blocksPerRow = image.width / 4;
    for (int by = 0; by < image.height / 4; ++by)
        for (int bx = 0; bx < blocksPerRow; ++bx)
        {
            uint8_t rgba[16][4];
            testsupport::DecodeBc7Block(&blocks[(size_t(by) * blocksPerRow + bx) * 16], rgba);
            for (int p = 0; p < 16; ++p)
                for (int c = 0; c < channels; ++c)
                {
                    const float* pixel = image.At(bx * 4 + p % 4, by * 4 + p / 4);
                    const double d = rgba[p][c] - std::lround(pixel[c] * 255.0f);
                    total += d * d;
                }
        }
    return total;
}

double Psnr(const Image& image, const std::vector<uint8_t>& blocks, int channels)
{
    const double samples = double(image.width / 4 * 4) * (image.height / 4 * 4) * channels;
    const double mse = SquaredError(image, blocks, channels) / samples;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Bytes of one lane's block.
void BlockOfLane(const Bc7BlockState& state, int lane, uint8_t bytes[16])
{
    for (int w = 0; w < 4; ++w)
    {
        const uint32_t word = uint32_t(LaneI32(state.block[w], lane));
        memcpy(bytes + 4 * w, &word, 4);
    }
}

// Runs the search of one group on four blocks of whole 8-bit samples.
Bc7BlockState SearchGroup(const EncoderVersion& version, const LaneBlocks& lanes, const Bc7Settings& settings)
{
    Bc7BlockState state = {};
    memcpy(state.pixels, lanes.pixels, sizeof state.pixels);
    state.settings = settings;
    version.encodeGroup(&state, FirstLanes(4));
    return state;
}

// Squared error of the decoded block over the first `channels` channels.
int64_t DecodedError(const uint8_t bytes[16], const bc7oracle::Block& block, int channels)
{
    uint8_t rgba[16][4];
    testsupport::DecodeBc7Block(bytes, rgba);
    int64_t error = 0;
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < channels; ++c)
        {
            const int d = rgba[p][c] - int(block.pixels[c][p]);
            error += d * d;
        }
    return error;
}

} // namespace

TEST(Bc7Encode, VersionsWriteIdenticalBytesOverAVariedCorpus)
{
    const std::vector<EncoderVersion> versions = EncoderVersions();
    if (versions.size() < 2)
        GTEST_SKIP() << "this processor cannot run the SSE4.1 kernels";
    // Partial groups of 1, 2 and 3 lanes, a whole group with a partial one,
    // heights that are not a multiple of 4 (only whole block rows encode).
    const int sizes[][2] = {{4, 4}, {8, 8}, {12, 4}, {20, 8}, {16, 6}, {20, 7}, {32, 12}};
    uint32_t seed = 3;
    for (const auto& size : sizes)
    {
        const Image image = Corpus(size[0], size[1], seed++);
        EXPECT_EQ(Encode(versions[1], image, Profile()), Encode(versions[0], image, Profile()))
            << size[0] << "x" << size[1];
    }
}

TEST(Bc7Encode, SurfaceLowerThanOneBlockWritesNothing)
{
    for (const EncoderVersion& version : EncoderVersions())
    {
        const Image image = Corpus(8, 3, 11);
        std::vector<uint8_t> out(64, kCanary);
        const KernelSurface surface = image.Surface();
        const Bc7Settings settings = Profile();
        version.encodeBlocks(&surface, out.data(), &settings);
        for (uint8_t byte : out)
            ASSERT_EQ(byte, kCanary) << version.name;
    }
}

// The four lanes never influence each other: a block encodes to the same
// bytes whether it shares its group with others, sits in a partial group or
// is encoded alone.
TEST(Bc7Encode, BlockBytesDoNotDependOnTheirNeighbours)
{
    const EncoderVersion version = EncoderVersions().back();
    const Image image = Corpus(20, 4, 21);
    const std::vector<uint8_t> together = Encode(version, image, Profile());
    for (int bx = 0; bx < 5; ++bx)
    {
        Image alone(4, 4);
        for (int y = 0; y < 4; ++y)
            memcpy(alone.At(0, y), image.At(bx * 4, y), 4 * 16);
        const std::vector<uint8_t> single = Encode(version, alone, Profile());
        EXPECT_EQ(0, memcmp(single.data(), &together[size_t(bx) * 16], 16)) << "block " << bx;
    }
}

// Rows 2^31 + one page apart (a sparse reservation, only touched pages are
// real), the last row ending where a page the process may not read begins:
// offsets are formed in 64 bits and the lanes that are off read nothing
// beyond the surface.
TEST(Bc7Encode, ReadsOnlyTheSurfaceAndAddressesStridesBeyond2GiB)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const EncoderVersion version = EncoderVersions().back();
    const Image dense = Corpus(8, 4, 31);
    const std::vector<uint8_t> expected = Encode(version, dense, Profile());

    const size_t stride = (size_t(1) << 31) + page;
    const size_t rowBytes = 8 * 16;
    const size_t mapped = stride * 3 + 2 * page;
    uint8_t* base = static_cast<uint8_t*>(
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    uint8_t* guard = base + stride * 3 + page;
    ASSERT_EQ(0, mprotect(guard, page, PROT_NONE));
    uint8_t* first = guard - rowBytes - stride * 3;
    for (int y = 0; y < 4; ++y)
        memcpy(first + stride * y, dense.At(0, y), rowBytes);

    // Width 8: one group with two lanes on.
    const KernelSurface surface{reinterpret_cast<const float*>(first), 8, 4, ptrdiff_t(stride)};
    std::vector<uint8_t> out(32, kCanary);
    const Bc7Settings settings = Profile();
    version.encodeBlocks(&surface, out.data(), &settings);
    EXPECT_EQ(out, expected);
    munmap(base, mapped);
}

// Solid opaque black is exact in mode 0, the first mode searched; solid
// transparent black costs modes 0 to 3 their opaque error, so mode 7 is
// the first exact one. Every solid opaque grey decodes exactly.
TEST(Bc7Encode, SolidBlocksTakeTheFirstExactModeAndGreysDecodeExactly)
{
    for (const EncoderVersion& version : EncoderVersions())
    {
        Image image(4 * 258, 4);
        for (int x = 0; x < image.width; ++x)
            for (int y = 0; y < 4; ++y)
            {
                float* pixel = image.At(x, y);
                const int block = x / 4;
                const float grey = block < 2 ? 0.0f : float(block - 2) / 255.0f;
                pixel[0] = pixel[1] = pixel[2] = grey;
                pixel[3] = block == 1 ? 0.0f : 1.0f;
            }
        const std::vector<uint8_t> out = Encode(version, image, Profile());
        EXPECT_EQ(ModeOf(&out[0]), 0) << version.name << ": opaque black";
        EXPECT_EQ(out[16], 0x80) << version.name << ": transparent black";
        EXPECT_EQ(SquaredError(image, out, 4), 0.0) << version.name;
    }
}

// Four-block groups of the corpus, as whole 8-bit samples.
std::vector<LaneBlocks> CorpusGroups(uint32_t firstSeed, int images)
{
    std::vector<LaneBlocks> groups;
    for (uint32_t seed = firstSeed; seed < firstSeed + uint32_t(images); ++seed)
    {
        const Image image = Corpus(16, 16, seed);
        for (int by = 0; by < 4; ++by)
        {
            LaneBlocks lanes;
            for (int lane = 0; lane < 4; ++lane)
                for (int p = 0; p < 16; ++p)
                    for (int c = 0; c < 4; ++c)
                        lanes.blocks[lane].pixels[c][p] =
                            float(std::lround(image.At(lane * 4 + p % 4, by * 4 + p / 4)[c] * 255.0f));
            lanes.Pack();
            groups.push_back(lanes);
        }
    }
    return groups;
}

// With unit channel weights the error the search reports for a block is
// exactly the error of the packed block as a decoder reads it (alpha decoded
// as 255 in the modes without alpha, which is what the opaque error counts):
// the search packs the candidate it evaluated, whichever mode wins. Over the
// corpus every mode wins somewhere, so this holds for the packing of all
// eight. The whole search is never worse than any of its mode groups alone.
TEST(Bc7Encode, EveryModeOccursAndDecodesToTheSearchsBestError)
{
    const std::vector<LaneBlocks> groups = CorpusGroups(40, 4);
    for (const EncoderVersion& version : EncoderVersions())
    {
        int counts[8] = {};
        for (size_t g = 0; g < groups.size(); ++g)
        {
            const Bc7BlockState state = SearchGroup(version, groups[g], Profile());
            for (int lane = 0; lane < 4; ++lane)
            {
                uint8_t bytes[16];
                BlockOfLane(state, lane, bytes);
                const int mode = ModeOf(bytes);
                ASSERT_GE(mode, 0) << version.name;
                ++counts[mode];
                EXPECT_EQ(LaneF32(state.bestError, lane),
                          float(DecodedError(bytes, groups[g].blocks[lane], 4)))
                    << version.name << " group " << g << " lane " << lane << " mode " << mode;
            }
            if (g % 4 != 0)
                continue;
            for (int group = 0; group < 4; ++group)
            {
                Bc7Settings alone = Profile();
                for (int other = 0; other < 4; ++other)
                    alone.groupEnabled[other] = other == group;
                const Bc7BlockState groupState = SearchGroup(version, groups[g], alone);
                for (int lane = 0; lane < 4; ++lane)
                    EXPECT_LE(LaneF32(state.bestError, lane), LaneF32(groupState.bestError, lane))
                        << version.name << " mode group " << group;
            }
        }
        for (int mode = 0; mode < 8; ++mode)
            EXPECT_GT(counts[mode], 0) << version.name << ": mode " << mode << " never won";
    }
}

// Calibrated on the first correct build (47.9 dB for this image), with a
// small margin: a drop signals a fault in the search, not noise.
TEST(Bc7Encode, PhotoLikeImageReachesItsQualityFloor)
{
    const EncoderVersion version = EncoderVersions().back();
    const Image image = PhotoLike(64, 32, 77, false);
    const std::vector<uint8_t> out = Encode(version, image, Profile());
    const double psnr = Psnr(image, out, 3);
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GT(psnr, 47.7);
}

// Settings the tool never uses, lightly: each still gives blocks that decode
// to the reported error, and the modes it switches off never appear.
TEST(Bc7Encode, SettingsVariantsDecodeToTheirErrorAndKeepSwitchedOffModesOut)
{
    struct Variant
    {
        const char* name;
        void (*change)(Bc7Settings&);
        uint32_t forbiddenModes; // bit m: mode m must not appear
        int errorChannels;       // channels the reported error counts
    };
    const Variant variants[] = {
        {"skipMode2", [](Bc7Settings& s) { s.skipMode2 = 1; }, 1u << 2, 4},
        {"no mode 1", [](Bc7Settings& s) { s.fastSkipMode1 = 0; }, 1u << 1, 4},
        {"few ranked partitions",
         [](Bc7Settings& s) { s.fastSkipMode1 = s.fastSkipMode3 = s.fastSkipMode7 = 3; }, 0, 4},
        {"no refinement",
         [](Bc7Settings& s)
         {
             for (int& count : s.refineCount)
                 count = 0;
             s.channelRefineCount = 0;
         },
         0, 4},
        {"group 1 off", [](Bc7Settings& s) { s.groupEnabled[1] = 0; }, (1u << 1) | (1u << 3) | (1u << 7), 4},
        {"modes 4 and 5 untried", [](Bc7Settings& s) { s.firstRotationChannel = 4; }, (1u << 4) | (1u << 5),
         4},
        {"three channels", [](Bc7Settings& s) { s.channelCount = 3; }, 0, 3},
    };
    const std::vector<LaneBlocks> groups = CorpusGroups(60, 1);
    const EncoderVersion version = EncoderVersions().back();
    for (const Variant& variant : variants)
    {
        Bc7Settings settings = Profile();
        variant.change(settings);
        for (size_t g = 0; g < groups.size(); ++g)
        {
            const Bc7BlockState state = SearchGroup(version, groups[g], settings);
            for (int lane = 0; lane < 4; ++lane)
            {
                uint8_t bytes[16];
                BlockOfLane(state, lane, bytes);
                const int mode = ModeOf(bytes);
                ASSERT_GE(mode, 0) << variant.name;
                EXPECT_EQ((variant.forbiddenModes >> mode) & 1, 0u) << variant.name << ": mode " << mode;
                EXPECT_EQ(LaneF32(state.bestError, lane),
                          float(DecodedError(bytes, groups[g].blocks[lane], variant.errorChannels)))
                    << variant.name << " group " << g << " lane " << lane << " mode " << mode;
                // Modes 4 and 5 never rotate alpha itself away when alpha is ignored.
                testsupport::Bc7Fields fields;
                testsupport::ParseBc7Block(bytes, fields);
                if (variant.errorChannels == 3 && (mode == 4 || mode == 5))
                {
                    EXPECT_NE(fields.rotation, 0) << variant.name;
                }
            }
        }
    }
}

// Ranked-partition counts above 64 would read past the 64 keys: they are
// taken as 64. With every group off nothing is packed and the block is
// written as zeroes, never as what the previous group left.
TEST(Bc7Encode, OutOfRangeCountsAreClampedAndUnpackedBlocksAreZero)
{
    for (const EncoderVersion& version : EncoderVersions())
    {
        const Image image = Corpus(8, 8, 71);
        Bc7Settings large = Profile();
        large.fastSkipMode1 = large.fastSkipMode3 = large.fastSkipMode7 = 1000;
        EXPECT_EQ(Encode(version, image, large), Encode(version, image, Profile())) << version.name;

        Bc7Settings none = Profile();
        for (uint8_t& group : none.groupEnabled)
            group = 0;
        const std::vector<uint8_t> out = Encode(version, image, none);
        for (uint8_t byte : out)
            ASSERT_EQ(byte, 0) << version.name;
    }
}

// The scalar channel of modes 4 and 5.
TEST(Bc7Encode, ScalarChannelFitRules)
{
    for (const EncoderVersion& version : EncoderVersions())
    {
        const bool sse41 = version.encodeGroup == &sse41::EncodeBc7Group;
        const auto fit = sse41 ? &sse41::FitChannelEndpoints : &sse2::FitChannelEndpoints;
        const auto quantize = sse41 ? &sse41::QuantizeChannelIndices : &sse2::QuantizeChannelIndices;
        Bc7BlockState state = {};
        state.settings = Profile();

        // A span of 0..255: first endpoints 0 and 63 (6 bits) or 0 and 255 (8 bits).
        state.settings.channelRefineCount = 0;
        LaneF ramp[16];
        for (int p = 0; p < 16; ++p)
            ramp[p] = _mm_set1_ps(float(p * 17));
        const int endpointBits[2] = {6, 8};
        for (int bits : endpointBits)
        {
            LaneI qblock[2] = {};
            LaneI qep[2] = {};
            fit(&state, qblock, qep, ramp, 2, bits, FirstLanes(4));
            EXPECT_EQ(LaneI32(qep[0], 0), 0) << version.name;
            EXPECT_EQ(LaneI32(qep[1], 3), (1 << bits) - 1) << version.name;
        }

        // One value everywhere: indices all 1 at or below the reconstructed
        // endpoint, all top above it; refinement passes give the mean.
        state.settings.channelRefineCount = 4;
        LaneF flat[16];
        for (LaneF& value : flat)
            value = LanesF(100.0f, 101.0f, 0.0f, 255.0f);
        LaneI qblock[2] = {};
        LaneI qep[2] = {};
        const LaneF error = fit(&state, qblock, qep, flat, 3, 6, FirstLanes(4));
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(LaneI32(qep[0], lane), LaneI32(qep[1], lane)) << version.name << " lane " << lane;
            const uint32_t word = uint32_t(LaneI32(qblock[0], lane));
            EXPECT_EQ(uint32_t(LaneI32(qblock[1], lane)), word);
            EXPECT_TRUE(word == 0x11111111u || word == 0x77777777u) << std::hex << word;
        }
        EXPECT_EQ(LaneF32(error, 2), 0.0f);
        EXPECT_EQ(LaneF32(error, 3), 0.0f);

        // A tie between q and q - 1 keeps q; a lane that is off keeps its indices.
        const LaneF ends[2] = {_mm_set1_ps(0.0f), _mm_set1_ps(255.0f)};
        LaneF values[16];
        for (int p = 0; p < 16; ++p)
            values[p] = _mm_set1_ps(float(p * 16));
        LaneI indices[2] = {SameI(0x12345678), SameI(0x12345678)};
        quantize(indices, values, 2, ends, FirstLanes(3));
        EXPECT_EQ(LaneI32(indices[0], 3), 0x12345678);
        EXPECT_NE(LaneI32(indices[0], 0), 0x12345678);
    }
}

// Samples the kernel does not expect (not a number, infinities, far outside
// 0..1) end no assertion, both versions still agree, and the blocks they do
// not touch decode close to their pixels. The same samples clamped to [0, 1],
// as the compression driver hands them over, give real blocks everywhere
// (never the reserved all-zero block) that decode to the clamped values.
TEST(Bc7Encode, HostileSamplesEncodeWithoutStopping)
{
    const float hostile[] = {
        __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e30f, -1e30f, 90.0f, -3.0f};
    Image image = Corpus(32, 32, 81);
    std::vector<bool> touched(image.pixels.size() / 64, false); // per block
    auto blockOf = [&](size_t floatIndex)
    {
        const size_t pixel = floatIndex / 4;
        return (pixel / image.width / 4) * (image.width / 4) + (pixel % image.width) / 4;
    };
    std::mt19937 rng(82);
    for (int i = 0; i < 60; ++i)
    {
        const size_t index = rng() % image.pixels.size();
        image.pixels[index] = hostile[rng() % 7];
        touched[blockOf(index)] = true;
    }
    // Whole blocks of one hostile value too, alpha included.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
            {
                image.At(x, y)[c] = hostile[c % 2];
                image.At(4 + x, 4 + y)[c] = hostile[5];
            }
    touched[0] = touched[image.width / 4 + 1] = true;

    std::vector<std::vector<uint8_t>> outputs;
    for (const EncoderVersion& version : EncoderVersions())
        outputs.push_back(Encode(version, image, Profile()));
    for (size_t v = 1; v < outputs.size(); ++v)
        EXPECT_EQ(outputs[v], outputs[0]);

    Image clamped = image;
    for (float& value : clamped.pixels)
        value = value > 0.0f ? std::fmin(value, 1.0f) : 0.0f; // NaN fails the test: 0
    const std::vector<uint8_t> clampedBlocks = Encode(EncoderVersions()[0], clamped, Profile());

    for (size_t block = 0; block < touched.size(); ++block)
    {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const uint8_t* bytes = &clampedBlocks[block * 16];
        testsupport::Bc7Fields fields;
        EXPECT_TRUE(testsupport::ParseBc7Block(bytes, fields)) << "the reserved block";
        uint8_t decoded[16][4];
        testsupport::DecodeBc7Block(bytes, decoded);
        uint8_t rawDecoded[16][4];
        testsupport::DecodeBc7Block(&outputs[0][block * 16], rawDecoded);
        const int blockX = int(block % (image.width / 4)) * 4, blockY = int(block / (image.width / 4)) * 4;
        // Random extremes in independent channels (and the corpus's noise
        // blocks) cannot all be met by one block, but the block must follow
        // its pixels: the reserved block's black would miss them by about
        // half the range on average.
        double absoluteError = 0;
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 4; ++c)
            {
                absoluteError +=
                    std::fabs(decoded[p][c] - clamped.At(blockX + p % 4, blockY + p / 4)[c] * 255.0f);
                if (!touched[block])
                {
                    EXPECT_EQ(rawDecoded[p][c], decoded[p][c]) << p << " " << c;
                }
            }
        EXPECT_LT(absoluteError / 64, 40.0);
    }
}

// Of equal totals the earlier candidate stays: solid opaque black is exact
// for every rotation and selection of mode 4 and for mode 5, so the first
// one tried is written (rotation field (r + 1) mod 4).
TEST(Bc7Encode, ModesFourAndFiveKeepTheFirstOfEqualCandidates)
{
    struct Case
    {
        int firstRotationChannel;
        int rotationField;
    };
    const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    LaneBlocks lanes;
    for (auto& block : lanes.blocks)
        for (int p = 0; p < 16; ++p)
        {
            block.pixels[0][p] = block.pixels[1][p] = block.pixels[2][p] = 0.0f;
            block.pixels[3][p] = 255.0f;
        }
    lanes.Pack();
    for (const EncoderVersion& version : EncoderVersions())
        for (const Case& c : cases)
        {
            Bc7Settings settings = Profile();
            settings.groupEnabled[0] = settings.groupEnabled[1] = settings.groupEnabled[3] = 0;
            settings.firstRotationChannel = c.firstRotationChannel;
            const Bc7BlockState state = SearchGroup(version, lanes, settings);
            uint8_t bytes[16];
            BlockOfLane(state, 2, bytes);
            testsupport::Bc7Fields fields;
            ASSERT_TRUE(testsupport::ParseBc7Block(bytes, fields));
            EXPECT_EQ(fields.mode, 4) << version.name;
            EXPECT_EQ(fields.rotation, c.rotationField) << version.name;
            EXPECT_EQ(fields.indexSelection, 0) << version.name;
            EXPECT_EQ(LaneF32(state.bestError, 2), 0.0f);
        }
}
