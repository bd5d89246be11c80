// Compressed blocks: the foundation library's unit of optionally compressed
// data, and the variable-width LZW decoder that reads them.
//
// Block layout (little-endian): one byte maximum code width M (0: stored),
// the payload length L (u32), then L payload bytes: the data itself, or an
// LZW code stream packed least significant bit first. Codes 0-255 are the
// single bytes, 256 END, 257 CLEAR, 258 on the strings in the order they are
// added; codes are 9 bits wide at the start and after every CLEAR and one bit
// wider once the dictionary's last entry index reaches 2^w - 1; it holds at
// most 2^M entries, and M may not exceed 24 (the entries' prefixes are 24
// bits wide).
#pragma once

#include "Allocator/ZtTLAllocator.h"
#include "Container/ZtTLVector.h"

#include <cstdint>

class CBitStream;
class CStream;
class CString;

// The widest code a block may declare.
inline constexpr uint32_t kLzwMaxCodeWidth = 24;
// The most decoded bytes a block may produce unless the caller asks for less.
inline constexpr uint64_t kMaxDecodedBlockBytes = 0xFFFFFFFCull;

class CMisc
{
public:
    // Reads one block from source and appends its decoded bytes to
    // destination. Non-zero on success; 0, with nothing appended, when the
    // block is short, malformed, declares a width above kLzwMaxCodeWidth,
    // decodes to more than maxDecodedBytes, could never decode to
    // leastDecodedBytes, or storage cannot be had. The payload is taken in
    // pieces as it arrives, so a length field alone never makes the reader
    // allocate more than the source actually holds. Code streams are decoded
    // straight into the destination: storage for leastDecodedBytes is taken
    // before decoding, and beyond it storage grows with what is decoded.
    static uint32_t ReadCompressedBlock(CStream& source, CByteVector& destination,
                                        uint64_t maxDecodedBytes = kMaxDecodedBlockBytes,
                                        uint64_t leastDecodedBytes = 0);

    // The most bytes a block of this code width (0: stored) and payload length
    // can decode to. The k-th code after a start or a clear stands for at most
    // k bytes, and none for more than the dictionary's longest string.
    static uint64_t MostDecodedBytes(uint32_t width, uint32_t payloadBytes);
};

// The LZW dictionary and decoder. Each entry is a u32: the prefix code in the
// low 24 bits and the appended byte in the high 8; a root's prefix is its own
// index. The table comes from this object's own allocator and grows with the
// entries, up to 2^M.
class CLzwDecodingDict : public CAllocator
{
public:
    CLzwDecodingDict();
    ~CLzwDecodingDict() override;

    // Frees the table; the root length and maximum width stay.
    void Clear();
    // Rebuilds the dictionary with root length R and maximum width M: the
    // roots 0 to R + 1 (END and CLEAR included), then room for 2^M entries.
    // When 2^M < R + 2 it writes a message to the debugger output, and when M
    // is above kLzwMaxCodeWidth it refuses silently: the dictionary stays
    // empty and every decode that follows fails.
    void InitializeDictionary(uint32_t rootLength, uint32_t maxBits);
    // Builds the roots for the current R and M; 0 when R is 0, M does not fit
    // R, or the table cannot be had.
    uint32_t Reset();
    // Adds (prefix, byte) as the next entry; 0 when the dictionary is full,
    // the table cannot grow, or the prefix is not an existing code (a root
    // names its own, next index).
    uint32_t AddEntry(uint32_t prefix, uint8_t byte);

    bool IsEndCode(uint32_t code) const { return code == m_RootLength; }
    bool IsClearCode(uint32_t code) const { return code == m_RootLength + 1; }
    uint32_t GetCount() const { return m_Count; }
    uint32_t GetWidth() const { return m_Width; }

    // The string of code, last byte first (its final byte is the first byte
    // of the decoded string). 0 when code is not below the count or storage
    // cannot be had.
    uint32_t GetString(uint32_t code, CString& out);

    // Decodes the codes of input (root length max(R, 2), maximum width M) and
    // writes the bytes to output. reset starts from an empty dictionary. Ends
    // at END or when fewer bits than one code are left. Returns the code width
    // at the end (non-zero) on success; 0 for a malformed stream, an output
    // that refuses bytes, or more than maxOutputBytes of output.
    uint32_t Decode(CBitStream& input, uint32_t rootLength, uint32_t maxBits, CStream& output, uint32_t reset,
                    uint64_t maxOutputBytes = kMaxDecodedBlockBytes);

private:
    // Bytes in the string of code (code below the count).
    uint32_t StringLength(uint32_t code) const;
    // Writes the string of code into the scratch buffer in decoded order,
    // followed by extraBytes spare bytes; its length, or 0 when the buffer
    // cannot be had.
    uint32_t BuildString(uint32_t code, uint32_t extraBytes);
    // Makes the table hold at least entries entries (at most 2^M).
    bool GrowTable(uint64_t entries);
    void FreeTable();

    uint32_t* m_pTable;
    uint32_t m_Count;
    uint32_t m_Capacity;
    uint32_t m_RootLength;
    uint32_t m_Limit;
    uint32_t m_MaxBits;
    uint32_t m_Width;
    CByteVector m_String; // scratch for the string being written out
};
