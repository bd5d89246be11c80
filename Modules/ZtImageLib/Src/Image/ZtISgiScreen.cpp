// SGI files, checked before FreeImage decodes them: sized from their header
// (FreeImage's reader cannot stop after it), and the rows of an uncompressed
// image. A 512-byte big-endian header (magic, storage, bytes per channel,
// dimension, width, height, channels), then every row of the first channel,
// bottom row first, then those of the next; a run-length image has instead a
// table of where each of those rows starts (and one of their lengths) and the
// rows coded as runs: a byte whose low 7 bits give a count, 0 ending the row,
// then that many bytes to copy (top bit set) or one byte to repeat. FreeImage
// takes a one-dimensional image as one row and a two-dimensional one as one
// channel, reads rows a file cut short lacks as zeros, and makes a flat image
// of rows whose runs go on past their end; it refuses channels of more than
// a byte itself.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>

// SGI: the width and height, big-endian, after the magic number and the
// storage, bytes per channel and dimension fields. An image of fewer than two
// dimensions is one row, whatever its height field says.
bool ReadSgiSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (size < 12)
        return false;
    width = ReadBig(data + 6, 2);
    height = ReadBig(data + 4, 2) < 2 ? 1 : ReadBig(data + 8, 2);
    return true;
}

namespace
{
constexpr uint32_t kSgiHeaderBytes = 512;
constexpr uint32_t kRunLengthStorage = 1;

// Whether the runs of the row at start stay inside the row's width and the
// file; end is where they stop.
bool RunsStayInRow(const uint8_t* data, uint64_t size, uint64_t start, uint64_t width, uint64_t& end)
{
    end = start;
    for (uint64_t filled = 0; filled < width;)
    {
        if (end >= size)
            return false;
        const uint32_t code = data[end++];
        const uint64_t run = code & 0x7F;
        if (run == 0)
            break;
        const uint64_t read = (code & 0x80) != 0 ? run : 1;
        if (filled + run > width || read > size - end)
            return false;
        filled += run;
        end += read;
    }
    return true;
}
} // namespace

bool HoldsSgiRows(const uint8_t* data, uint32_t size)
{
    uint64_t width, height;
    if (size < kSgiHeaderBytes || !ReadSgiSize(data, size, width, height))
        return false;
    const uint64_t channels = ReadBig(data + 4, 2) < 3 ? 1 : ReadBig(data + 10, 2);
    if (data[3] != 1)
        return true;
    if (data[2] != kRunLengthStorage)
        return kSgiHeaderBytes + width * height * channels <= size;
    // FreeImage would allocate the start and length tables before it finds
    // them cut short.
    const uint64_t rows = height * channels;
    if (rows > (size - kSgiHeaderBytes) / 8)
        return false;
    // Rows written apart take the file's bytes once; rows that share their
    // bytes (identical rows stored once) are checked until the walk has read
    // as many bytes as the file has.
    uint64_t budget = size;
    for (uint64_t row = 0; row < rows && budget > 0; ++row)
    {
        const uint64_t start = ReadBig(data + kSgiHeaderBytes + 4 * row, 4);
        uint64_t end;
        if (!RunsStayInRow(data, size, start, width, end))
            return false;
        budget -= std::min(budget, end - start + 1);
    }
    return true;
}
