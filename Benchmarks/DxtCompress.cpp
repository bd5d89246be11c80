// Speed of block compression: blocks per second of CompressDxtBlock for each
// DXT-road target, megapixels per second of CImage::Compress on a 2048 x 2048
// photo-like image for every block format with one worker and with one per
// processor, and one compression of a 16384 x 16384 image.
#include "Compression/ZtICompress.h"
#include "Compression/ZtIDxtBlock.h"
#include "Heap/ZtTLHeap.h"
#include "Support/PhotoLikePixels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using testsupport::MakePhotoLikePixels;

void StartHeapOnce()
{
    static const bool started = ztstd::StartMainHeap(65536, 1) == 1;
    (void)started;
}

struct BlockTarget
{
    const char* name;
    int32_t format;
};
const BlockTarget kTargets[] = {{"DXT1", ZTI_PF_DXT1},
                                {"DXT3", ZTI_PF_DXT3},
                                {"DXT5", ZTI_PF_DXT5},
                                {"BC4", ZTI_PF_BC4U},
                                {"BC5", ZTI_PF_BC5U}};

void BM_CompressDxtBlock(benchmark::State& state)
{
    const int32_t format = kTargets[state.range(0)].format;
    state.SetLabel(kTargets[state.range(0)].name);
    constexpr int kSide = 256;
    const std::vector<uint8_t> rgba8 = MakePhotoLikePixels(kSide, kSide);
    // All blocks of the image as float RGBA, laid out block after block.
    std::vector<float> blocks(static_cast<size_t>(kSide) * kSide * 4);
    const int blockCount = (kSide / 4) * (kSide / 4);
    for (int b = 0; b < blockCount; ++b)
        for (int p = 0; p < 16; ++p)
        {
            const int x = (b % (kSide / 4)) * 4 + p % 4, y = (b / (kSide / 4)) * 4 + p / 4;
            for (int c = 0; c < 4; ++c)
                blocks[(static_cast<size_t>(b) * 16 + p) * 4 + c] =
                    rgba8[(static_cast<size_t>(y) * kSide + x) * 4 + c] / 255.0f;
        }
    const CompressWeights& weights = ZTI_DEFAULT_COMPRESS_WEIGHTS;
    const ColorMetric metric = {weights.weightR, weights.weightG, weights.weightB, weights.alphaThreshold};
    const int32_t word = DxtFlagsForFormat(format);
    uint8_t out[16];
    int b = 0;
    for (auto _ : state)
    {
        CompressDxtBlock(reinterpret_cast<const float(*)[4]>(&blocks[static_cast<size_t>(b) * 64]), 0xFFFF,
                         out, word, &metric);
        benchmark::DoNotOptimize(out);
        b = (b + 1) % blockCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressDxtBlock)->DenseRange(0, 4);

const BlockTarget kImageTargets[] = {{"DXT1", ZTI_PF_DXT1}, {"DXT2", ZTI_PF_DXT2},  {"DXT3", ZTI_PF_DXT3},
                                     {"DXT4", ZTI_PF_DXT4}, {"DXT5", ZTI_PF_DXT5},  {"BC4", ZTI_PF_BC4U},
                                     {"BC5", ZTI_PF_BC5U},  {"BC6H", ZTI_PF_BC6HU}, {"BC7", ZTI_PF_BC7}};

const CImage& PhotoImage()
{
    StartHeapOnce();
    static CImage image;
    if (image.m_Format == ZTI_PF_NONE)
    {
        constexpr int kSide = 2048;
        const std::vector<uint8_t> pixels = MakePhotoLikePixels(kSide, kSide);
        image.Create(ZTI_PF_R8G8B8A8, kSide, kSide, 1, 1);
        std::memcpy(image.m_Pixels.GetData(), pixels.data(), pixels.size());
    }
    return image;
}

void CompressRepeatedly(benchmark::State& state, const CImage& source, int32_t format)
{
    for (auto _ : state)
    {
        CImage compressed;
        if (!source.Compress(format, compressed, nullptr))
            state.SkipWithError("Compress failed");
        benchmark::DoNotOptimize(compressed.m_Pixels.GetData());
    }
    const double pixels = static_cast<double>(source.m_Width) * source.m_Height;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.counters["MPixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pixels / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// Whole-image compression of the 2048 x 2048 photo: range(0) the target,
// range(1) the workers (0: one per processor). The ratio of the two rates of
// a target is how far its compression scales.
void BM_CompressImage(benchmark::State& state)
{
    const BlockTarget& target = kImageTargets[state.range(0)];
    const uint32_t workers = static_cast<uint32_t>(state.range(1));
    SetCompressWorkerCount(workers);
    state.SetLabel(std::string(target.name) + " workers " + std::to_string(GetCompressWorkerCount()));
    CompressRepeatedly(state, PhotoImage(), target.format);
    SetCompressWorkerCount(0);
}
BENCHMARK(BM_CompressImage)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A 4 x 16384 image and every level of its mip chain in DXT1, as the tool
// compresses them: many bands of a single block, where handing bands over
// costs the most. Wall time against the processor time of all threads.
void BM_CompressNarrowMipChain(benchmark::State& state)
{
    StartHeapOnce();
    constexpr uint32_t kWidth = 4, kHeight = 16384;
    const CImage& photo = PhotoImage();
    std::vector<CImage> levels(GetFullChainLevelCount(kWidth, kHeight));
    for (uint32_t k = 0; k < levels.size(); ++k)
    {
        const uint32_t width = GetLevelSide(kWidth, k), height = GetLevelSide(kHeight, k);
        levels[k].Create(ZTI_PF_R8G8B8A8, width, height, 1, 1);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(levels[k].m_Pixels.GetData() + static_cast<size_t>(y) * width * 4,
                        photo.m_Pixels.GetData() +
                            static_cast<size_t>(y % photo.m_Height) * photo.m_Width * 4,
                        static_cast<size_t>(width) * 4);
    }
    for (auto _ : state)
        for (const CImage& level : levels)
        {
            CImage compressed;
            if (!level.Compress(ZTI_PF_DXT1, compressed, nullptr))
                state.SkipWithError("Compress failed");
            benchmark::DoNotOptimize(compressed.m_Pixels.GetData());
        }
}
BENCHMARK(BM_CompressNarrowMipChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The largest standard texture, 16384 x 16384, in DXT1 on every processor:
// run by hand (it needs about 1.5 GB), with --benchmark_filter=Largest.
void BM_CompressLargestTexture(benchmark::State& state)
{
    StartHeapOnce();
    constexpr uint32_t kSide = 16384;
    CImage source;
    if (!source.Create(ZTI_PF_R8G8B8A8, kSide, kSide, 1, 1))
    {
        state.SkipWithError("no memory for the source");
        return;
    }
    const CImage& tile = PhotoImage();
    const size_t tileRow = static_cast<size_t>(tile.m_Width) * 4;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; x += tile.m_Width)
            std::memcpy(source.m_Pixels.GetData() + (static_cast<size_t>(y) * kSide + x) * 4,
                        tile.m_Pixels.GetData() + (y % tile.m_Height) * tileRow, tileRow);
    CompressRepeatedly(state, source, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_CompressLargestTexture)
    ->Arg(ZTI_PF_DXT1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
