// Block compression of whole images: the weights record the tool fills, and
// the band worker that CImage::Compress runs on up to six threads. Each band
// is 12 block rows; each worker writes the contiguous bytes of its band.
#pragma once

#include "Image/ZtIImage.h"

#include <atomic>
#include <cstdint>

// Colour error weights (normalised by the tool to sum 1) and the DXT1
// transparency threshold as a fraction of full alpha.
struct CompressWeights
{
    float alphaThreshold;
    float weightR;
    float weightG;
    float weightB;
};

// The weights used when the caller passes none.
inline constexpr CompressWeights ZTI_DEFAULT_COMPRESS_WEIGHTS = {0.0f, 0.212639f, 0.71516865f, 0.07219232f};

// Block rows per band and the number of worker slots.
inline constexpr uint32_t ZTI_COMPRESS_BAND_ROWS = 12;
inline constexpr uint32_t ZTI_COMPRESS_SLOTS = 6;

// One worker slot. The driver fills every field before it starts the worker;
// the worker then owns row and out until it stores done = 1 (release order),
// its very last action. The driver reads done with acquire order.
struct CompressJob
{
    uint32_t firstColumn;           // first block column of every row (0)
    uint32_t row;                   // next block row to compress
    const CImage* image;            // the four-float copy of the source; read only
    uint8_t* out;                   // where the next block goes
    int32_t format;                 // the target ZTI_PIXEL_FORMATS value
    std::atomic<int32_t> done;      // 1 while the slot is free
    const CompressWeights* weights; // the driver's copy
};

// The ZTI_DXT_FLAGS request word for a target format.
int32_t DxtFlagsForFormat(int32_t format);

// Compresses up to ZTI_COMPRESS_BAND_ROWS block rows of job->image from
// job->row on, then sets job->done. Thread routine; returns 0.
uint32_t CompressBandThread(void* job);
