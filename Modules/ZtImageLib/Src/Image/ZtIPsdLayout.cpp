// The sections and packed rows of a Photoshop file walked with every length
// and count checked against the file's size.
#include "Image/ZtIPsdLayout.h"

#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <initializer_list>

namespace
{
// Signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2 and mode 2 bytes make
// up the 26.
constexpr uint64_t kHeaderBytes = 26;
constexpr uint64_t kCompressionBytes = 2;
} // namespace

bool ReadPsdLayout(const uint8_t* data, uint64_t size, PsdLayout& layout)
{
    if (size < kHeaderBytes)
        return false;
    // Version 2 marks a PSB file, whose layer section length and row byte counts are wider.
    layout.large = ReadBig(data + 4, 2) == 2;
    layout.channels = ReadBig(data + 12, 2);
    layout.height = ReadBig(data + 14, 4);
    layout.width = ReadBig(data + 18, 4);
    layout.depth = ReadBig(data + 22, 2);
    layout.mode = ReadBig(data + 24, 2);
    // The colour mode data, the image resources, then the layers.
    uint64_t at = kHeaderBytes;
    // Each section is checked twice, its length field and then its body, against size - at; at
    // never passes size, so the subtraction cannot wrap.
    for (const uint32_t lengthBytes : {4u, 4u, layout.large ? 8u : 4u})
    {
        if (lengthBytes > size - at)
            return false;
        const uint64_t length = ReadBig(data + at, lengthBytes);
        at += lengthBytes;
        if (length > size - at)
            return false;
        at += length;
    }
    layout.imageData = at;
    return true;
}

bool CPsdPackedRows::Begin(const uint8_t* data, uint64_t size, const PsdLayout& layout)
{
    m_CountBytes = layout.large ? 4 : 2;
    uint64_t tableBytes;
    // The first test keeps imageData + 2 within size, so the subtraction in the third cannot wrap.
    if (kCompressionBytes > size - layout.imageData ||
        !MultiplyChecked(layout.channels * layout.height, m_CountBytes, tableBytes) ||
        tableBytes > size - layout.imageData - kCompressionBytes)
        return false;
    m_Data = data;
    m_Size = size;
    m_Count = layout.imageData + kCompressionBytes;
    m_CountsEnd = m_Count + tableBytes;
    // The rows start right after the byte count table.
    m_Row = m_CountsEnd;
    return true;
}

bool CPsdPackedRows::Next(const uint8_t*& row, uint64_t& bytes)
{
    // Once the table is used up, every further call fails.
    if (m_CountBytes > m_CountsEnd - m_Count)
        return false;
    bytes = ReadBig(m_Data + m_Count, m_CountBytes);
    m_Count += m_CountBytes;
    // m_Row stays within m_Size, so a row may be empty and the subtraction never wraps.
    if (bytes > m_Size - m_Row)
        return false;
    row = m_Data + m_Row;
    m_Row += bytes;
    return true;
}
