// Resizing throughput and memory: a 4096 x 4096 RGBA image halved with the
// Kaiser and Lanczos3 filters, the whole mip chain of a 2048 x 2048 image made
// from the top level as the tool makes it (Kaiser, sRGB), and a float image
// halved. Besides the time, each case reports megapixels per second and the
// peak resident memory one resize adds on top of its source image.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Resampler/ZtIResampleFilters.h"
#include "Resampler/ZtIResampler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr float kSrgb = -2.2f;

// A main heap for the time of one benchmark. Large blocks are always mapped
// and unmapped by the runtime, so memory freed by one benchmark cannot hide
// the peak of the next.
class HeapSession
{
public:
    HeapSession()
    {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        m_Started = ztstd::StartMainHeap(65536, 1);
    }
    ~HeapSession()
    {
        if (m_Started)
            ztstd::StopMainHeap();
    }
    bool Started() const { return m_Started != 0; }

private:
    uint32_t m_Started;
};

uint64_t ReadStatusBytes(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    uint64_t kilobytes = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr)
    {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            std::sscanf(line + length + 1, "%lu", &kilobytes);
    }
    std::fclose(status);
    return kilobytes * 1024;
}

// Resident memory that operation adds at its peak, in MiB: the peak counter is
// reset to the current resident size first.
template <typename Operation> double PeakMiB(Operation operation)
{
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear != nullptr)
    {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const uint64_t before = ReadStatusBytes("VmRSS");
    operation();
    const uint64_t peak = ReadStatusBytes("VmHWM");
    return peak > before ? (double)(peak - before) / (1024.0 * 1024.0) : 0.0;
}

// An RGBA image with smooth gradients and some fine detail, in 8-bit codes or
// (format 9) in floats.
bool MakeSource(CImage& image, uint32_t size, int32_t format)
{
    CImage codes;
    if (!codes.Create(ZTI_PF_R8G8B8A8, size, size, 1, 1))
        return false;
    uint8_t* p = codes.m_Pixels.GetData();
    for (uint32_t y = 0; y < size; ++y)
    {
        for (uint32_t x = 0; x < size; ++x, p += 4)
        {
            p[0] = (uint8_t)(x * 255 / size);
            p[1] = (uint8_t)((x ^ y) & 0xFF);
            p[2] = (uint8_t)(y * 255 / size);
            p[3] = (uint8_t)((x * 7 + y * 13) & 0xFF);
        }
    }
    try
    {
        codes.Convert(format, image);
    }
    catch (ZTSTD_ERRORS)
    {
        return false;
    }
    return true;
}

// Runs one case: a fresh main heap and a size x size source of the format; pass(source)
// resizes it once and returns 1 on success. The first pass measures the peak
// memory, the timed ones the speed; pixelsPerPass source pixels are read by
// each pass.
template <typename Pass>
void RunCase(benchmark::State& state, int32_t format, uint32_t size, double pixelsPerPass, Pass pass)
{
    HeapSession heap;
    if (!heap.Started())
    {
        state.SkipWithError("main heap did not start");
        return;
    }
    CImage source;
    if (!MakeSource(source, size, format))
    {
        state.SkipWithError("no memory for the source");
        return;
    }
    uint32_t ok = 1;
    state.counters["peak_MiB"] = PeakMiB([&] { ok &= pass(source); });
    for (auto _ : state)
        ok &= pass(source);
    if (!ok)
        state.SkipWithError("resize failed");
    state.counters["MPix"] =
        benchmark::Counter(pixelsPerPass / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

uint32_t ResizeLevel(const CImage& source, uint32_t side, int32_t filter)
{
    CImage destination;
    const uint32_t ok = source.ResizeTo(side, side, filter, destination, kSrgb, ZTI_WM_CLAMP, 1.0f);
    benchmark::DoNotOptimize(destination.m_Pixels.GetData());
    return ok;
}

void BM_Resize4096To2048(benchmark::State& state)
{
    const int32_t filter = (int32_t)state.range(0);
    state.SetLabel(ResampleFilterNames[filter]);
    RunCase(state, ZTI_PF_R8G8B8A8, 4096, 4096.0 * 4096.0,
            [&](const CImage& source) { return ResizeLevel(source, 2048, filter); });
}
BENCHMARK(BM_Resize4096To2048)
    ->Arg(ZTI_RF_KAISER)
    ->Arg(ZTI_RF_LANCZOS3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Levels 1 to 11 of a 2048 x 2048 image, each resampled from the top level;
// every level reads the whole top level.
void BM_MipChainFromTop2048(benchmark::State& state)
{
    RunCase(state, ZTI_PF_R8G8B8A8, 2048, 11.0 * 2048.0 * 2048.0,
            [](const CImage& source)
            {
                uint32_t ok = 1;
                for (uint32_t level = 1; level <= 11; ++level)
                    ok &= ResizeLevel(source, 2048 >> level, ZTI_RF_KAISER);
                return ok;
            });
}
BENCHMARK(BM_MipChainFromTop2048)->Unit(benchmark::kMillisecond)->Iterations(3);

// A float (high dynamic range) image halved: its colour goes through the sRGB
// curves computed per sample rather than through tables.
void BM_ResizeFloat2048To1024(benchmark::State& state)
{
    RunCase(state, ZTI_PF_R32G32B32A32F, 2048, 2048.0 * 2048.0,
            [](const CImage& source) { return ResizeLevel(source, 1024, ZTI_RF_KAISER); });
}
BENCHMARK(BM_ResizeFloat2048To1024)->Unit(benchmark::kMillisecond)->Iterations(3);

// The deep mip levels of a 16,384-pixel-wide RGBA image, the largest common
// texture size, each made from the top level as the tool makes them: level
// 11 and level 12 of 16,383 and 16,384 rows. Every source row is held at
// once there, so the rows held (and the order of the passes, which decides
// their width) make the peak.
void BM_DeepLevelOfWideImage(benchmark::State& state)
{
    constexpr uint32_t kWidth = 16384;
    const uint32_t height = (uint32_t)state.range(0);
    const uint32_t level = (uint32_t)state.range(1);
    HeapSession heap;
    CImage source;
    if (!heap.Started() || !source.Create(ZTI_PF_R8G8B8A8, kWidth, height, 1, 1))
    {
        state.SkipWithError("no memory for the source");
        return;
    }
    uint8_t* p = source.m_Pixels.GetData();
    for (uint64_t i = 0; i < uint64_t(kWidth) * height; ++i, p += 4)
        p[0] = p[1] = p[2] = p[3] = (uint8_t)(i * 2654435761u >> 24);
    const auto pass = [&]
    {
        CImage destination;
        const uint32_t ok = source.ResizeTo(std::max(kWidth >> level, 1u), std::max(height >> level, 1u),
                                            ZTI_RF_KAISER, destination, kSrgb, ZTI_WM_CLAMP, 1.0f);
        benchmark::DoNotOptimize(destination.m_Pixels.GetData());
        return ok;
    };
    uint32_t ok = 1;
    state.counters["peak_MiB"] = PeakMiB([&] { ok &= pass(); });
    for (auto _ : state)
        ok &= pass();
    if (!ok)
        state.SkipWithError("resize failed");
}
BENCHMARK(BM_DeepLevelOfWideImage)
    ->ArgsProduct({{16383, 16384}, {11, 12}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The row-window check of a tall image's mip chain, as the tool asks it
// before decoding: every level of the chain of a 4-pixel-wide image claiming
// the given height, with the filter and edge mode. Its time and memory
// should not grow with the height.
void BM_RowWindowCheckOfTallChain(benchmark::State& state)
{
    const uint32_t height = (uint32_t)state.range(0);
    const int32_t filter = (int32_t)state.range(1);
    const ZTI_WRAP_MODES wrap = (ZTI_WRAP_MODES)state.range(2);
    state.SetLabel(std::string(ResampleFilterNames[filter]) + (wrap == ZTI_WM_WRAP ? " wrap" : " clamp"));
    HeapSession heap;
    const auto chain = [&]
    {
        uint32_t levels = 0;
        for (uint32_t k = 1; (height >> k) != 0; ++k)
            levels += CResampler::CanResampleRows(height, height >> k, filter, wrap, 1.0f);
        return levels;
    };
    uint32_t levels = 0;
    state.counters["peak_MiB"] = PeakMiB([&] { levels = chain(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(chain());
    state.counters["levels_fit"] = levels;
}
BENCHMARK(BM_RowWindowCheckOfTallChain)
    ->ArgsProduct({{20000, 16777239, 151000001, 2000000001},
                   {ZTI_RF_BOX, ZTI_RF_KAISER, ZTI_RF_LANCZOS64},
                   {ZTI_WM_CLAMP, ZTI_WM_WRAP}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
