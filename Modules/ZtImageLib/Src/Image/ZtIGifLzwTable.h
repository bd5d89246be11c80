// The code table of the GIF decoder: one 32-bit entry per LZW code, holding the
// code's prefix code (bits 0-11) and its last byte (bits 12-19). The roots are
// their own prefixes; the clear and end codes follow them; every further code is
// a known code plus one byte. The table also tracks how many bits the next code
// takes. It is separate from the dictionary of the native format's compressed
// blocks, which codes its strings differently.
#pragma once

#include "Container/ZtTLVector.h"

#include <cstdint>

class CGifLzwTable
{
public:
    // The widest code GIF allows, and the longest string a 12-bit table can form
    // (the size a GetString buffer needs).
    static constexpr uint32_t kMaxCodeBits = 12;
    static constexpr uint32_t kMaxStringLength = 1u << kMaxCodeBits;

    CGifLzwTable();
    ~CGifLzwTable();
    CGifLzwTable(const CGifLzwTable&) = delete;
    CGifLzwTable& operator=(const CGifLzwTable&) = delete;

    // (Re)starts the table with rootCount roots, the clear code and the end code,
    // for codes of at most maxBits bits (1 to 12). 0 when the table cannot hold
    // the roots and the two special codes, or storage cannot be had.
    uint32_t Initialize(uint32_t rootCount, uint32_t maxBits);

    // n = 0 frees the table (count, limit, clear and end code 0). Otherwise the
    // storage becomes exactly n entries (the count is cut to n) and the code size
    // the bit length of count - 1, at least 1. 0 when storage cannot be had.
    uint32_t Reserve(uint32_t n);

    // Adds the code prefix + value as the next free code and widens the code size
    // when that code fills its width. Nothing happens when the table is full or
    // the prefix is not a code yet (a string can only grow from a known one).
    void AddEntry(uint16_t prefix, uint8_t value);

    // Writes the code's bytes into buffer (kMaxStringLength bytes), last byte
    // first, and returns their number; 0 for a code that is not in the table.
    uint32_t GetString(uint16_t code, uint8_t* buffer) const;

    uint32_t IsClearCode(uint32_t code) const { return (code & 0xFFFF) == m_ClearCode; }
    uint32_t IsEndCode(uint32_t code) const { return (code & 0xFFFF) == m_EndCode; }
    // The number of codes, which is also the next free code.
    uint32_t GetCount() const { return m_Count; }
    // Bits of the next code; it passes the maximum after the last code is added,
    // so readers cap it.
    uint32_t GetCodeSize() const { return m_CodeSize; }

private:
    static uint32_t MakeEntry(uint32_t prefix, uint32_t value)
    {
        return (prefix & 0xFFF) | ((value & 0xFF) << 12);
    }
    static uint32_t PrefixOf(uint32_t entry) { return entry & 0xFFF; }
    static uint8_t ValueOf(uint32_t entry) { return static_cast<uint8_t>(entry >> 12); }
    void SetCodeSizeFromCount();

    // Storage of the whole table; the codes in use are the first m_Count entries.
    CVectorPoD<uint32_t, uint32_t, 512> m_Entries;
    uint32_t m_Count;
    uint32_t m_Limit;
    uint32_t m_MaxBits;
    uint32_t m_RootCount;
    uint32_t m_ClearCode;
    uint32_t m_EndCode;
    uint32_t m_CodeSize;
};
