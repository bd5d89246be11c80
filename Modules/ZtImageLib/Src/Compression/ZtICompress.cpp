// CImage::Compress: encodes one level of a block format band by band. The
// calling thread and the workers it starts take bands from one counter; each
// converts the source pixels of its band to floats in a buffer of its own,
// encodes the band's blocks (DXT road: CompressDxtBlock; kernel road: the
// SIMD kernels) and reports the band finished on a countdown the driver
// waits on. Every started worker is joined before the call returns.
#include "Compression/ZtICompress.h"

#include "Compression/ZtICompressKernels.h"
#include "Compression/ZtIDxtBlock.h"
#include "Thread/ZtTLThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// Pixel rows of a band.
constexpr uint32_t kBandPixelRows = 4 * ZTI_COMPRESS_BAND_ROWS;

std::atomic<uint32_t> g_WorkerCount{0};

// Targets CompressDxtBlock encodes. BC4 and BC5 signed, BC6H and BC7 (both
// signednesses / colour spaces) need encoders this road does not have.
bool IsDxtRoadTarget(int32_t target)
{
    switch (target)
    {
    case ZTI_PF_DXT1:
    case ZTI_PF_DXT2:
    case ZTI_PF_DXT3:
    case ZTI_PF_DXT4:
    case ZTI_PF_DXT5:
    case ZTI_PF_BC4U:
    case ZTI_PF_BC5U:
        return true;
    default:
        return false;
    }
}

// What the workers of one compression share. Only the band counter and the
// countdown change while they run.
struct BandRun
{
    const CImage* source;
    int32_t target;
    bool kernelRoad;
    bool premultiply; // DXT2 and DXT4 store premultiplied colour
    int32_t dxtFlags;
    ColorMetric metric;
    KernelRoadSettings kernelSettings;
    float fill[4]; // the image's top-left kernel sample, which pads partial blocks
    CompressLayout layout;
    uint8_t* level;
    std::atomic<uint64_t> nextBand{0};
    ztstd::CCountdown* unfinishedBands;
};

// One worker's place: the run and the worker's own band buffer.
struct BandWorker
{
    BandRun* run;
    float* buffer;
};

// Converts the band's rows of the source into the buffer, one buffer row
// per pixel row, and applies what the road needs to every pixel.
void ConvertBand(const BandRun& run, uint32_t top, uint32_t rows, float* buffer)
{
    const CImage& source = *run.source;
    const size_t rowFloats = run.layout.bufferStride / sizeof(float);
    for (uint32_t y = 0; y < rows; ++y)
    {
        float* row = buffer + rowFloats * y;
        ConvertPixelsToFloat(source.m_Format, source.m_Pixels.GetData() + RowOffset(source.m_Pitch, top + y),
                             row, source.m_Width);
        if (run.kernelRoad)
            ToKernelSamples(run.target, row, source.m_Width);
        else if (run.premultiply)
            for (float* pixel = row; pixel != row + 4 * static_cast<size_t>(source.m_Width); pixel += 4)
                PremultiplyPixel(pixel, source.m_Linear);
    }
}

// Encodes the DXT-road blocks of a converted band. Pixels outside the image
// are zero and take no part in the fit.
void EncodeDxtBand(const BandRun& run, const float* buffer, uint32_t rows, uint8_t* out)
{
    const uint32_t width = run.source->m_Width;
    const size_t rowFloats = run.layout.bufferStride / sizeof(float);
    const uint32_t blockBytes = GetBlockBytes(run.target);
    for (uint32_t top = 0; top < rows; top += 4)
    {
        for (uint64_t column = 0; column < run.layout.blocksPerRow; ++column)
        {
            float block[16][4];
            uint32_t mask = 0;
            for (uint32_t dy = 0; dy < 4; ++dy)
            {
                const uint32_t y = top + dy;
                for (uint32_t dx = 0; dx < 4; ++dx)
                {
                    const uint64_t x = 4 * column + dx;
                    const uint32_t p = 4 * dy + dx;
                    if (y >= rows || x >= width)
                    {
                        block[p][0] = block[p][1] = block[p][2] = block[p][3] = 0.0f;
                        continue;
                    }
                    std::memcpy(block[p], buffer + rowFloats * y + 4 * x, 16);
                    mask |= 1u << p;
                }
            }
            CompressDxtBlock(block, mask, out, run.dxtFlags, &run.metric);
            out += blockBytes;
        }
    }
}

void CompressBand(const BandRun& run, uint64_t band, float* buffer)
{
    const uint32_t height = run.source->m_Height;
    const uint32_t top = static_cast<uint32_t>(band * kBandPixelRows);
    const uint32_t rows = std::min(kBandPixelRows, height - top);
    uint8_t* const out = run.level + run.layout.bandOutputBytes * band;
    ConvertBand(run, top, rows, buffer);
    if (run.kernelRoad)
        EncodeKernelBand(run.target, buffer, static_cast<ptrdiff_t>(run.layout.bufferStride),
                         static_cast<int32_t>(run.source->m_Width), static_cast<int32_t>(rows), run.fill, out,
                         run.kernelSettings);
    else
        EncodeDxtBand(run, buffer, rows, out);
}

// Thread routine, also run on the calling thread: takes bands until none is
// left. Returns 0.
uint32_t RunBands(void* parameter)
{
    const BandWorker& worker = *static_cast<const BandWorker*>(parameter);
    BandRun& run = *worker.run;
    for (uint64_t band; (band = run.nextBand.fetch_add(1, std::memory_order_relaxed)) < run.layout.bandCount;)
    {
        CompressBand(run, band, worker.buffer);
        run.unfinishedBands->Arrive();
    }
    return 0;
}

// The handles of the workers one call starts. Joins and closes every started
// worker when it goes out of scope, so no return path leaves a thread running
// on the call's run or buffers.
class CBandThreads
{
public:
    explicit CBandThreads(uint32_t count) : m_Handles(new ztstd::ThreadHandle[count]()), m_Count(count) {}
    ~CBandThreads() { JoinAll(); }
    CBandThreads(const CBandThreads&) = delete;
    CBandThreads& operator=(const CBandThreads&) = delete;

    ztstd::ThreadHandle* Handle(uint32_t index) { return &m_Handles[index]; }

    void JoinAll()
    {
        for (uint32_t index = 0; index < m_Count; ++index)
        {
            ztstd::JoinThread(&m_Handles[index], nullptr);
            ztstd::CloseThread(&m_Handles[index]);
        }
    }

private:
    std::unique_ptr<ztstd::ThreadHandle[]> m_Handles;
    uint32_t m_Count;
};

// Encodes the source into the created destination level. Throws
// std::bad_alloc when the band buffers cannot be had (nothing started then).
void CompressInBands(const CImage& source, int32_t target, const CompressWeights& weights,
                     const CompressLayout& layout, CImage& destination)
{
    BandRun run;
    run.source = &source;
    run.target = target;
    run.kernelRoad = IsKernelRoadTarget(target);
    run.premultiply = target == ZTI_PF_DXT2 || target == ZTI_PF_DXT4;
    run.dxtFlags = DxtFlagsForFormat(target);
    run.metric = {weights.weightR, weights.weightG, weights.weightB, weights.alphaThreshold};
    run.layout = layout;
    run.level = destination.m_Pixels.GetData();
    if (run.kernelRoad)
    {
        run.kernelSettings = MakeKernelRoadSettings();
        ConvertPixelsToFloat(source.m_Format, source.m_Pixels.GetData(), run.fill, 1);
        ToKernelSamples(target, run.fill, 1);
    }

    const uint32_t workerCount =
        static_cast<uint32_t>(std::min<uint64_t>(GetCompressWorkerCount(), layout.bandCount));
    const size_t bufferFloats = layout.bufferBytes / sizeof(float);
    const std::unique_ptr<float[]> buffers(new float[bufferFloats * workerCount]);
    const std::unique_ptr<BandWorker[]> workers(new BandWorker[workerCount]);
    for (uint32_t index = 0; index < workerCount; ++index)
        workers[index] = {&run, buffers.get() + bufferFloats * index};

    ztstd::CCountdown unfinishedBands(static_cast<uint32_t>(layout.bandCount));
    run.unfinishedBands = &unfinishedBands;
    CBandThreads threads(workerCount); // declared last: joined before the rest goes
    // Worker 0 is this thread. A worker that cannot be started leaves its
    // bands to the others.
    for (uint32_t index = 1; index < workerCount; ++index)
        if (!ztstd::StartThread(RunBands, &workers[index], threads.Handle(index)))
            break;
    RunBands(&workers[0]);
    unfinishedBands.Wait();
    threads.JoinAll();
}

} // namespace

int32_t DxtFlagsForFormat(int32_t format)
{
    // Every format is fitted the same way; only the block layout differs. A
    // word without a layout bit is encoded as DXT1.
    constexpr int32_t fit = ZTI_DXT_ITERATIVE_FIT | ZTI_DXT_WEIGHT_BY_ALPHA | ZTI_DXT_PERCEPTUAL;
    switch (format)
    {
    case ZTI_PF_DXT1:
        return fit | ZTI_DXT_DXT1;
    case ZTI_PF_DXT2:
    case ZTI_PF_DXT3:
        return fit | ZTI_DXT_DXT3;
    case ZTI_PF_DXT4:
    case ZTI_PF_DXT5:
        return fit | ZTI_DXT_DXT5;
    case ZTI_PF_BC4U:
        return fit | ZTI_DXT_BC4;
    case ZTI_PF_BC5U:
        return fit | ZTI_DXT_BC5;
    default:
        return fit;
    }
}

bool ComputeCompressLayout(uint32_t width, uint32_t height, int32_t target, CompressLayout& layout)
{
    uint32_t outputBytes = 0;
    if (width == 0 || height == 0 || !IsBlockFormat(target) ||
        !ComputeSurfaceSize(target, width, height, outputBytes))
        return false;
    layout.blocksPerRow = (static_cast<uint64_t>(width) + 3) / 4;
    layout.blockRows = (static_cast<uint64_t>(height) + 3) / 4;
    layout.bandCount = (layout.blockRows + ZTI_COMPRESS_BAND_ROWS - 1) / ZTI_COMPRESS_BAND_ROWS;
    layout.bandOutputBytes = layout.blocksPerRow * ZTI_COMPRESS_BAND_ROWS * GetBlockBytes(target);
    layout.bufferStride = layout.blocksPerRow * 4 * sizeof(float[4]);
    layout.bufferBytes =
        layout.bufferStride * 4 * std::min<uint64_t>(layout.blockRows, ZTI_COMPRESS_BAND_ROWS);
    return true;
}

void SetCompressWorkerCount(uint32_t count)
{
    g_WorkerCount.store(count, std::memory_order_relaxed);
}

uint32_t GetCompressWorkerCount()
{
    const uint32_t count = g_WorkerCount.load(std::memory_order_relaxed);
    return count != 0 ? count : ztstd::GetProcessorCount();
}

int32_t CImage::Compress(int32_t target, CImage& destination, const CompressWeights* weights) const
{
    if (IsBlockFormat(m_Format))
        return target == m_Format && CopyImage(*this, destination);
    // BC6H and BC7 go to the SIMD kernels; every other target outside the DXT
    // road has no encoder at all.
    if (!IsDxtRoadTarget(target) && !IsKernelRoadTarget(target))
        return 0;

    CompressWeights local = weights ? *weights : ZTI_DEFAULT_COMPRESS_WEIGHTS;
    if (target != ZTI_PF_DXT1)
        local.alphaThreshold = 0.0f;

    // The workers address the source by its width, height and pitch, so the
    // stored bytes must match them; the output level must fit its size fields.
    CompressLayout layout;
    if (!IsUncompressedFormat(m_Format) || !ValidateImage(*this) ||
        !ComputeCompressLayout(m_Width, m_Height, target, layout))
        return 0;

    if (&destination == this)
    {
        // The bands read this image while the level is written.
        CImage encoded;
        return Compress(target, encoded, weights) && CopyImage(encoded, destination);
    }
    if (!destination.Create(target, m_Width, m_Height, 1, 1))
        return 0;
    try
    {
        CompressInBands(*this, target, local, layout, destination);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    return 1;
}
