// Speed of the DXT1-DXT5, BC4 and BC5 encoder: blocks per second of
// CompressDxtBlock for each target, and megapixels per second of whole-image
// compression of a 2048 x 2048 photo-like image, one band at a time on the
// calling thread and with CImage::Compress on its six worker threads.
#include "Compression/ZtICompress.h"
#include "Compression/ZtIDxtBlock.h"
#include "Heap/ZtTLHeap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Smooth value noise on a lattice of the given spacing, from an integer hash.
float LatticeNoise(int x, int y, int spacing, uint32_t seed)
{
    auto hash = [seed](int i, int j)
    {
        uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u ^ static_cast<uint32_t>(j) * 0xD8163841u ^ seed;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0f;
    };
    const int i = x / spacing, j = y / spacing;
    const float fx = static_cast<float>(x % spacing) / spacing,
                fy = static_cast<float>(y % spacing) / spacing;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float top = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * sx;
    const float bottom = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Photo-like RGBA8 pixels: several octaves of correlated colour noise (broad
// shading with fine texture) and a few hard edges.
std::vector<uint8_t> MakePhotoLikePixels(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            float light = 0, tint = 0, amplitude = 0.5f;
            for (int spacing = 256; spacing >= 2; spacing /= 2, amplitude *= 0.6f)
            {
                light += amplitude * LatticeNoise(x, y, spacing, 17);
                tint += amplitude * LatticeNoise(x, y, spacing, 91);
            }
            const bool edge = ((x / 300 + y / 220) % 3) == 0;
            const float r = light * (edge ? 0.6f : 1.1f) + 0.2f * tint;
            const float g = light * 0.9f + 0.1f * tint;
            const float b = light * (edge ? 1.2f : 0.7f) - 0.1f * tint + 0.1f;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const float channels[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::fmin(std::fmax(channels[c], 0.0f), 1.0f) * 255.0f + 0.5f);
            p[3] = static_cast<uint8_t>(128 + 127 * LatticeNoise(x, y, 64, 5));
        }
    }
    return pixels;
}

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
    const ColorMetric metric = {0.212639f, 0.71516865f, 0.07219232f, 0.0f};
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

// One band after the other on the calling thread, with the same conversion.
void BM_CompressImageOneBandAtATime(benchmark::State& state)
{
    const int32_t format = kTargets[state.range(0)].format;
    state.SetLabel(kTargets[state.range(0)].name);
    const CImage& source = PhotoImage();
    const CompressWeights weights = ZTI_DEFAULT_COMPRESS_WEIGHTS;
    const uint32_t blocksPerRow = (source.m_Width + 3) / 4, blockRows = (source.m_Height + 3) / 4;
    std::vector<uint8_t> out(static_cast<size_t>(blocksPerRow) * blockRows * GetBlockBytes(format));
    for (auto _ : state)
    {
        CImage floatImage;
        source.Convert(ZTI_PF_R32G32B32A32F, floatImage);
        for (uint32_t row = 0; row < blockRows; row += ZTI_COMPRESS_BAND_ROWS)
        {
            CompressJob job;
            job.firstColumn = 0;
            job.row = row;
            job.image = &floatImage;
            job.out = out.data() + static_cast<size_t>(row) * blocksPerRow * GetBlockBytes(format);
            job.format = format;
            job.done.store(0);
            job.weights = &weights;
            CompressBandThread(&job);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * source.m_Width * source.m_Height);
    state.counters["MPixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * source.m_Width * source.m_Height / 1e6,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompressImageOneBandAtATime)
    ->Arg(0)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CompressImageSixThreads(benchmark::State& state)
{
    const int32_t format = kTargets[state.range(0)].format;
    state.SetLabel(kTargets[state.range(0)].name);
    const CImage& source = PhotoImage();
    for (auto _ : state)
    {
        CImage compressed;
        if (!source.Compress(format, compressed, nullptr))
            state.SkipWithError("Compress failed");
        benchmark::DoNotOptimize(compressed.m_Pixels.GetData());
    }
    state.SetItemsProcessed(state.iterations() * source.m_Width * source.m_Height);
    state.counters["MPixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * source.m_Width * source.m_Height / 1e6,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompressImageSixThreads)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
