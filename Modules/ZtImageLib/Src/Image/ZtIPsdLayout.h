// The layout of a Photoshop file (PSD, or PSB for large documents), as the
// checks before decoding and the decoding process walk it. Big-endian: a
// 26-byte header (signature, version 1 for PSD or 2 for PSB, reserved bytes,
// channels, height, width, depth, colour mode), the colour mode data, the
// image resources and the layer and mask information, each after its length
// (8 bytes long for the last in a PSB file), then the merged image: its
// compression, and each channel's rows one channel after the other, stored,
// or packed with PackBits (ZtIPackBits.h) after a table of every row's byte
// count (2 bytes each, 4 in a PSB file).
#pragma once

#include <cstdint>

struct PsdLayout
{
    bool large = false; // PSB
    uint64_t channels = 0, height = 0, width = 0, depth = 0, mode = 0;
    uint64_t imageData = 0; // where the merged image's compression lies
};

inline constexpr uint32_t kPsdStored = 0;
inline constexpr uint32_t kPsdPackBits = 1;

// Reads the header's fields and walks the sections to the merged image;
// false when the header or a section runs past the file.
bool ReadPsdLayout(const uint8_t* data, uint64_t size, PsdLayout& layout);

// The packed rows of the merged image, in the order of its byte count table.
class CPsdPackedRows
{
public:
    // Starts at the first row; false when the compression or the table of
    // the image's rows (channels x height) does not lie inside the file.
    bool Begin(const uint8_t* data, uint64_t size, const PsdLayout& layout);

    // The next row's packed bytes; false when they do not lie inside the file.
    bool Next(const uint8_t*& row, uint64_t& bytes);

private:
    const uint8_t* m_Data = nullptr;
    uint64_t m_Size = 0;
    uint64_t m_Count = 0;     // where the next row's byte count lies
    uint64_t m_CountsEnd = 0; // the end of the table
    uint64_t m_Row = 0;       // where the next row lies
    uint32_t m_CountBytes = 2;
};
