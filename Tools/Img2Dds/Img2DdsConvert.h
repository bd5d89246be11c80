// The per-file conversion driver: every input is loaded, flipped and swapped
// as asked, resized, encoded level by level into the output format and
// written as one DDS file. Progress and per-file failures go to the console.
#pragma once

#include "Img2DdsOptions.h"

#include <cstdint>

class CImage;

// Converts every input in order. Returns 0 when every input was written, 10
// (ZTSTD_E_TASKSFAILED) when at least one failed.
int32_t ConvertFiles(const ConvertOptions& options);

// Exchanges red and blue in every pixel of the top level. Returns false,
// changing nothing, for block-compressed images.
bool SwapRedBlue(CImage& image);
