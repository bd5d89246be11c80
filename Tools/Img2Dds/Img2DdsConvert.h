// The per-file conversion driver: every input is loaded, flipped and swapped
// as asked, resized, encoded level by level into the output format and
// written as one DDS file, into an output opened (and its size reserved)
// before the work, so that one that cannot be written fails the input at
// once. Progress and per-file failures go to the console.
#pragma once

#include "Img2DdsOptions.h"

#include <cstdint>

class CAllocator;
class CImage;

// Converts every input in order. Returns 0 when every input was written, 10
// (ZTSTD_E_TASKSFAILED) when at least one failed. Each DDS file is built in
// one block of its exact size from fileAllocator (null: the default one).
int32_t ConvertFiles(const ConvertOptions& options, CAllocator* fileAllocator = nullptr);

// Exchanges red and blue in every pixel of the top level. Returns false,
// changing nothing, for block-compressed images.
bool SwapRedBlue(CImage& image);
