// Block compression of whole images: the weights record the tool fills, the
// layout of one compression in bands of 12 block rows, and the number of
// workers CImage::Compress shares the bands among. Each worker converts the
// source pixels of its band to floats in a buffer of its own and writes the
// contiguous blocks of that band.
#pragma once

#include "Image/ZtIImage.h"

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

// Block rows per band.
inline constexpr uint32_t ZTI_COMPRESS_BAND_ROWS = 12;

// The ZTI_DXT_FLAGS request word for a target format.
int32_t DxtFlagsForFormat(int32_t format);

// Sizes of one compression, all in 64 bits.
struct CompressLayout
{
    uint64_t blocksPerRow;
    uint64_t blockRows;
    uint64_t bandCount;
    uint64_t bandOutputBytes; // blocks of one whole band
    uint64_t bufferStride;    // bytes of one row of a worker's buffer (whole blocks wide)
    uint64_t bufferBytes;     // a worker's buffer: one band padded to whole blocks
};

// The layout of compressing a width x height level into `target`. False when
// a side is 0, the target is not a block format, or the output level does not
// fit the image object's size fields.
bool ComputeCompressLayout(uint32_t width, uint32_t height, int32_t target, CompressLayout& layout);

// Workers of every later compression: count, or with 0 (the default) one per
// processor the process may run on. A compression never runs more workers
// than it has bands; one worker is the calling thread itself.
void SetCompressWorkerCount(uint32_t count);

// The workers a compression of many bands would run now; at least 1.
uint32_t GetCompressWorkerCount();
