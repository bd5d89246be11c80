// The GIF decoder's LZW code table.
#include "Image/ZtIGifLzwTable.h"

#include <bit>

CGifLzwTable::CGifLzwTable()
    : m_Count(0), m_Limit(0), m_MaxBits(0), m_RootCount(0), m_ClearCode(0), m_EndCode(0), m_CodeSize(1)
{
}

CGifLzwTable::~CGifLzwTable()
{
    Reserve(0);
}

void CGifLzwTable::SetCodeSizeFromCount()
{
    const uint32_t bits = static_cast<uint32_t>(std::bit_width(m_Count - 1));
    m_CodeSize = bits > 0 ? bits : 1;
}

uint32_t CGifLzwTable::Reserve(uint32_t n)
{
    if (n == 0)
    {
        m_Entries.Reset();
        m_Count = m_Limit = m_RootCount = m_ClearCode = m_EndCode = 0;
        return 1;
    }
    if (m_Entries.GetSize() != n && !m_Entries.Resize(n))
        return 0;
    if (m_Count > n)
        m_Count = n;
    SetCodeSizeFromCount();
    return 1;
}

uint32_t CGifLzwTable::Initialize(uint32_t rootCount, uint32_t maxBits)
{
    // A clear code right after another finds the table as the first one left it
    // apart from the added codes, so a stream of clear codes costs no more than
    // its bits: the roots and the storage are kept and only the count goes back.
    const bool sameShape =
        maxBits == m_MaxBits && rootCount == m_RootCount && m_Limit != 0 && m_Entries.GetSize() == m_Limit;
    if (!sameShape)
    {
        Reserve(0);
        m_MaxBits = maxBits;
        // Prefixes are 12-bit fields, so no wider code could be stored.
        if (maxBits == 0 || maxBits > kMaxCodeBits)
            return 0;
        m_Limit = 1u << maxBits;
        if (static_cast<uint64_t>(rootCount) + 2 > m_Limit || !Reserve(m_Limit))
        {
            Reserve(0);
            return 0;
        }
        for (uint32_t code = 0; code < rootCount + 2; ++code)
            m_Entries[code] = MakeEntry(code, code);
        m_RootCount = rootCount;
        m_ClearCode = rootCount;
        m_EndCode = rootCount + 1;
    }
    m_Count = rootCount + 2;
    SetCodeSizeFromCount();
    return 1;
}

void CGifLzwTable::AddEntry(uint16_t prefix, uint8_t value)
{
    const uint32_t code = m_Count;
    if (code >= m_Limit || code >= m_Entries.GetSize() || prefix >= code)
        return;
    m_Entries[code] = MakeEntry(prefix, value);
    m_Count = code + 1;
    if (code == (1ull << m_CodeSize) - 1)
        ++m_CodeSize;
}

uint32_t CGifLzwTable::GetString(uint16_t code, uint8_t* buffer) const
{
    if (code >= m_Count)
        return 0;
    // Every added code's prefix is a smaller code, so the walk ends at a root
    // within kMaxStringLength steps.
    uint32_t length = 0;
    uint32_t current = code;
    for (;;)
    {
        const uint32_t entry = m_Entries[current];
        buffer[length++] = ValueOf(entry);
        const uint32_t prefix = PrefixOf(entry);
        if (prefix == current || prefix >= m_Count)
            return length;
        current = prefix;
    }
}
