// FreeImage's format detection: which of its plug-ins takes a file. Every
// plug-in's own check runs on the bytes, so a crafted file can fault in it;
// the screening (ZtIFreeImageScreening) takes the format it reports as given.
#pragma once

#include "Image/ZtIFreeImageScreening.h"

// FreeImage's format code of data, FIF_UNKNOWN (-1) when no plug-in knows it
// or the data is shorter than any file FreeImage reads.
FreeImageFormat DetectFreeImageFormat(const uint8_t* data, uint32_t size);
