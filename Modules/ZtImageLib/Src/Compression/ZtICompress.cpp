// CImage::Compress: converts the source to four floats per pixel and encodes
// it into one level of a block format, band by band on up to six worker
// threads (BC6H and BC7 by the SIMD kernels on the calling thread). Every
// worker is joined before the call returns, on every path.
#include "Compression/ZtICompress.h"

#include "Base/ZtTLErrors.h"
#include "Compression/ZtICompressKernels.h"
#include "Compression/ZtIDxtBlock.h"
#include "String/ZtTLText.h"
#include "Thread/ZtTLThread.h"

#include <cstring>

namespace
{

// Targets the band workers encode. BC4 and BC5 signed, BC6H and BC7 (both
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

// The six worker handles of one call. Joins and closes every started worker
// when it goes out of scope, so no return path leaves a thread running on the
// call's jobs or temporary image.
class CBandWorkers
{
public:
    CBandWorkers() { ztstd::MemSet(m_Handles, 0, sizeof(m_Handles)); }
    ~CBandWorkers() { JoinAll(); }
    CBandWorkers(const CBandWorkers&) = delete;
    CBandWorkers& operator=(const CBandWorkers&) = delete;

    ztstd::ThreadHandle* Handle(uint32_t slot) { return &m_Handles[slot]; }

    void JoinAll()
    {
        for (uint32_t slot = ZTI_COMPRESS_SLOTS; slot-- > 0;)
        {
            ztstd::JoinThread(&m_Handles[slot], nullptr);
            ztstd::CloseThread(&m_Handles[slot]);
        }
    }

private:
    ztstd::ThreadHandle m_Handles[ZTI_COMPRESS_SLOTS];
};

// Runs the bands of the DXT road. The float image and the destination are
// already made; returns 1, or 0 when a worker cannot be started.
int32_t CompressBands(const CImage& floatImage, int32_t target, CImage& destination,
                      const CompressWeights& weights)
{
    const uint32_t blocksPerRow = (floatImage.m_Width + 3) >> 2;
    const uint32_t blockRows = (floatImage.m_Height + 3) >> 2;
    const size_t blockRowBytes = static_cast<size_t>(GetBlockBytes(target)) * blocksPerRow;
    uint8_t* const level = destination.m_Pixels.GetData();

    CompressJob jobs[ZTI_COMPRESS_SLOTS];
    for (CompressJob& job : jobs)
        job.done.store(1, std::memory_order_relaxed);
    CBandWorkers workers; // declared after the jobs: joined before they go

    for (uint32_t bandRow = 0; bandRow < blockRows; bandRow += ZTI_COMPRESS_BAND_ROWS)
    {
        uint32_t slot = 0;
        while (jobs[slot].done.load(std::memory_order_acquire) == 0)
        {
            ztstd::Sleep(10);
            slot = (slot + 1) % ZTI_COMPRESS_SLOTS;
        }
        // The previous worker of this slot has finished its blocks; its
        // handle may still name a thread that is returning, which closing
        // (detaching) handles.
        ztstd::CloseThread(workers.Handle(slot));
        CompressJob& job = jobs[slot];
        job.firstColumn = 0;
        job.row = bandRow;
        job.image = &floatImage;
        job.out = level + blockRowBytes * bandRow;
        job.format = target;
        job.weights = &weights;
        job.done.store(0, std::memory_order_relaxed);
        if (!ztstd::StartThread(CompressBandThread, &job, workers.Handle(slot)))
            return 0; // the workers' destructor joins every started band
    }
    workers.JoinAll();
    return 1;
}

} // namespace

int32_t DxtFlagsForFormat(int32_t format)
{
    switch (format)
    {
    case ZTI_PF_DXT1:
        return 0x1A1;
    case ZTI_PF_DXT2:
    case ZTI_PF_DXT3:
        return 0x1A2;
    case ZTI_PF_DXT4:
    case ZTI_PF_DXT5:
        return 0x1A4;
    case ZTI_PF_BC4U:
        return 0x3A0;
    case ZTI_PF_BC5U:
        return 0x5A0;
    default:
        return 0x1A0;
    }
}

uint32_t CompressBandThread(void* parameter)
{
    CompressJob* job = static_cast<CompressJob*>(parameter);
    const CImage& image = *job->image;
    const uint32_t width = image.m_Width, height = image.m_Height;
    const size_t rowBytes = static_cast<size_t>(width) * BytesPerPixel[ZTI_PF_R32G32B32A32F];
    const uint32_t blocksPerRow = (width + 3) >> 2;
    const uint32_t blockRows = (height + 3) >> 2;
    const uint32_t blockBytes = GetBlockBytes(job->format);
    const int32_t word = DxtFlagsForFormat(job->format);
    const ColorMetric metric = {job->weights->weightR, job->weights->weightG, job->weights->weightB,
                                job->weights->alphaThreshold};
    const uint8_t* pixels = image.m_Pixels.GetData();

    for (uint32_t bandRows = 0; bandRows < ZTI_COMPRESS_BAND_ROWS && job->row < blockRows;
         ++bandRows, ++job->row)
    {
        const uint32_t top = 4 * job->row;
        if (top + 1 < height)
            __builtin_prefetch(pixels + rowBytes * (top + 1));
        for (uint32_t column = job->firstColumn; column < blocksPerRow; ++column)
        {
            float block[16][4];
            uint32_t mask = 0;
            for (uint32_t dy = 0; dy < 4; ++dy)
            {
                const uint32_t y = top + dy;
                for (uint32_t dx = 0; dx < 4; ++dx)
                {
                    const uint32_t x = 4 * column + dx;
                    const uint32_t p = 4 * dy + dx;
                    if (y >= height || x >= width)
                    {
                        block[p][0] = block[p][1] = block[p][2] = block[p][3] = 0.0f;
                        continue;
                    }
                    std::memcpy(block[p], pixels + rowBytes * y + static_cast<size_t>(x) * 16, 16);
                    mask |= 1u << p;
                }
            }
            CompressDxtBlock(block, mask, job->out, word, &metric);
            job->out += blockBytes;
        }
    }
    // Last action: after this store the driver may hand the slot a new band.
    job->done.store(1, std::memory_order_release);
    return 0;
}

int32_t CImage::Compress(int32_t target, CImage& destination, const CompressWeights* weights) const
{
    if (IsBlockFormat(m_Format))
    {
        if (target != m_Format)
            return 0;
        try
        {
            destination = *this;
            return 1;
        }
        catch (...)
        {
            return 0;
        }
    }
    // BC6H and BC7 go to the SIMD kernels on this thread; every other target
    // outside the DXT road has no encoder at all.
    if (!IsDxtRoadTarget(target) && !IsKernelRoadTarget(target))
        return 0;

    CompressWeights local = weights ? *weights : ZTI_DEFAULT_COMPRESS_WEIGHTS;
    if (target != ZTI_PF_DXT1)
        local.alphaThreshold = 0.0f;

    // Both the float copy and the output level must fit the 32-bit size
    // fields; refuse sizes whose byte counts would wrap. The workers address
    // pixels by the width and height, so those must match the stored bytes
    // (a float source is copied, not converted, and not checked on the way).
    uint32_t floatBytes = 0, outputBytes = 0;
    if (!ComputeSurfaceSize(ZTI_PF_R32G32B32A32F, m_Width, m_Height, floatBytes) ||
        !ComputeSurfaceSize(target, m_Width, m_Height, outputBytes) || !ValidateImage(*this))
        return 0;

    try
    {
        CImage floatImage;
        Convert(ZTI_PF_R32G32B32A32F, floatImage);
        if ((target == ZTI_PF_DXT2 || target == ZTI_PF_DXT4) && !floatImage.PremultiplyAlpha())
            return 0;
        if (!destination.Create(target, m_Width, m_Height, 1, 1))
            return 0;
        if (IsKernelRoadTarget(target))
            return CompressWithKernels(floatImage, target, destination);
        return CompressBands(floatImage, target, destination, local);
    }
    catch (...)
    {
        return 0;
    }
}
