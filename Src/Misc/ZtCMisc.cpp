// The compressed-block reader and its LZW decoder.
#include "Misc/ZtCMisc.h"

#include "Stream/ZtTLBitStream.h"
#include "Stream/ZtTLStream.h"
#include "String/ZtTLString.h"
#include "String/ZtTLText.h"

#include <algorithm>
#include <cstring>

namespace
{
// Root length of the code streams in blocks: the 256 byte values.
constexpr uint32_t kBlockRootLength = 256;
// Entries a fresh table has room for before it grows.
constexpr uint64_t kInitialTableEntries = 4096;
// The first piece of a payload; later pieces double what has arrived.
constexpr uint64_t kFirstPayloadPiece = 65536;

constexpr uint32_t EntryPrefix(uint32_t entry)
{
    return entry & 0xFFFFFF;
}

constexpr uint8_t EntryByte(uint32_t entry)
{
    return static_cast<uint8_t>(entry >> 24);
}

// Appends length bytes from source to destination, in pieces that grow with
// what has arrived, so that a false length costs no more storage than the
// source really holds. On failure the destination is cut back to its size.
bool AppendPayload(CStream& source, uint32_t length, CByteVector& destination)
{
    const uint64_t start = destination.GetSize();
    if (start + length > CByteVector::kMaxCount)
    {
        return false;
    }
    uint64_t have = 0;
    while (have < length)
    {
        const uint64_t piece = std::min<uint64_t>(length - have, std::max(have, kFirstPayloadPiece));
        if (!destination.Resize(static_cast<uint32_t>(start + have + piece)) ||
            source.Read(destination.GetData() + start + have, static_cast<uint32_t>(piece)) != piece)
        {
            destination.Resize(static_cast<uint32_t>(start));
            return false;
        }
        have += piece;
    }
    return true;
}

// The decoded bytes of a block, written straight into the end of the
// destination: its storage grows (doubling) with what is decoded, up to a
// limit, and is cut to what was written when the block ends, so that no
// second copy of the decoded data is ever held.
class CAppendStream : public CTypedStream<CAppendStream>
{
public:
    CAppendStream(CByteVector& destination, uint64_t limit)
        : m_Destination(destination), m_Start(destination.GetSize()), m_Written(0), m_Limit(limit)
    {
    }
    CAppendStream(const CAppendStream&) = delete;
    CAppendStream& operator=(const CAppendStream&) = delete;

    // Takes room for bytes decoded bytes before anything is written.
    bool Reserve(uint64_t bytes) { return Grow(bytes); }

    // Cuts the destination to what was written, or back to where it started.
    uint32_t Finish(bool keep)
    {
        const uint64_t size = m_Start + (keep ? m_Written : 0);
        return (size == m_Destination.GetSize() || m_Destination.Resize(static_cast<uint32_t>(size))) ? 1 : 0;
    }

    uint32_t Read(void*, uint32_t) override { return 0; }

    uint32_t Write(const void* source, uint32_t n) override
    {
        if (!Grow(m_Written + n))
        {
            return 0;
        }
        std::memcpy(m_Destination.GetData() + m_Start + m_Written, source, n);
        m_Written += n;
        return n;
    }

private:
    friend class CTypedStream<CAppendStream>;
    bool ReadValueBytes(void*, uint32_t) { return false; }
    bool WriteValueBytes(const void* value, uint32_t bytes) { return Write(value, bytes) == bytes; }

    // Room for bytes written bytes after the start.
    bool Grow(uint64_t bytes)
    {
        const uint64_t room = m_Destination.GetSize() - m_Start;
        if (bytes <= room)
        {
            return true;
        }
        if (bytes > m_Limit)
        {
            return false;
        }
        const uint64_t grown = std::min(m_Limit, std::max({bytes, 2 * room, kFirstOutputPiece}));
        return m_Start + grown <= CByteVector::kMaxCount &&
               m_Destination.Resize(static_cast<uint32_t>(m_Start + grown)) != 0;
    }

    static constexpr uint64_t kFirstOutputPiece = 65536;
    CByteVector& m_Destination;
    uint64_t m_Start;
    uint64_t m_Written;
    uint64_t m_Limit;
};
} // namespace

uint64_t CMisc::MostDecodedBytes(uint32_t width, uint32_t payloadBytes)
{
    if (width == 0)
    {
        return payloadBytes;
    }
    // No code is narrower than 9 bits.
    const uint64_t codes = 8ull * payloadBytes / 9;
    const uint64_t longestString = 1ull << std::min(width, kLzwMaxCodeWidth);
    return std::min(codes * (codes + 1) / 2, codes * longestString);
}

uint32_t CMisc::ReadCompressedBlock(CStream& source, CByteVector& destination, uint64_t maxDecodedBytes,
                                    uint64_t leastDecodedBytes)
{
    uint8_t width = 0;
    uint32_t length = 0;
    if (source.Read(&width, 1) != 1 || source.Read(&length, 4) != 4 || width > kLzwMaxCodeWidth)
    {
        return 0;
    }
    const uint64_t mostBytes = std::min(maxDecodedBytes, MostDecodedBytes(width, length));
    if (leastDecodedBytes > mostBytes || (width == 0 && length > maxDecodedBytes))
    {
        return 0;
    }
    // A stored payload goes straight to the destination.
    if (width == 0)
    {
        return AppendPayload(source, length, destination) ? 1 : 0;
    }
    CByteVector payload;
    if (!AppendPayload(source, length, payload))
    {
        return 0;
    }

    CLzwDecodingDict dictionary;
    CAppendStream output(destination, mostBytes);
    CHeapBitStream input;
    input.Borrow(static_cast<const void*>(payload.GetData()), length);
    const bool decoded = output.Reserve(leastDecodedBytes) &&
                         dictionary.Decode(input, kBlockRootLength, width, output, 0, maxDecodedBytes) != 0;
    return output.Finish(decoded) != 0 && decoded ? 1 : 0;
}

CLzwDecodingDict::CLzwDecodingDict()
    : CAllocator(nullptr), m_pTable(nullptr), m_Count(0), m_Capacity(0), m_RootLength(0), m_Limit(0),
      m_MaxBits(0), m_Width(0)
{
}

CLzwDecodingDict::~CLzwDecodingDict()
{
    Clear();
    m_RootLength = 0;
    m_MaxBits = 0;
}

void CLzwDecodingDict::FreeTable()
{
    if (m_pTable != nullptr)
    {
        CAllocator::Free(m_pTable);
    }
    m_pTable = nullptr;
    m_Capacity = 0;
}

void CLzwDecodingDict::Clear()
{
    FreeTable();
    m_Count = 0;
    m_Limit = 0;
    m_Width = 0;
}

void CLzwDecodingDict::InitializeDictionary(uint32_t rootLength, uint32_t maxBits)
{
    Clear();
    m_MaxBits = maxBits;
    m_RootLength = rootLength;
    if (maxBits > kLzwMaxCodeWidth)
    {
        return;
    }
    if ((1ull << maxBits) < rootLength + 2ull)
    {
        ztstd::DebugPrint("CLzwDecodingDict::InitializeDictionary(): Maximum bits is too small for the given "
                          "root length.\r\n");
        return;
    }
    if (Reset() != 0)
    {
        m_Limit = 1u << maxBits;
    }
}

bool CLzwDecodingDict::GrowTable(uint64_t entries)
{
    const uint64_t most = 1ull << m_MaxBits;
    if (entries > most)
    {
        return false;
    }
    if (entries <= m_Capacity)
    {
        return true;
    }
    const uint64_t capacity = std::max<uint64_t>(entries, std::min<uint64_t>(2ull * m_Capacity, most));
    void* block = CAllocator::Realloc(m_pTable, capacity * sizeof(uint32_t));
    if (block == nullptr)
    {
        return false;
    }
    m_pTable = static_cast<uint32_t*>(block);
    m_Capacity = static_cast<uint32_t>(capacity);
    return true;
}

uint32_t CLzwDecodingDict::Reset()
{
    if (m_RootLength == 0 || m_MaxBits > kLzwMaxCodeWidth || (1ull << m_MaxBits) < m_RootLength + 2ull)
    {
        return 0;
    }
    Clear();
    const uint64_t roots = m_RootLength + 2ull;
    if (!GrowTable(std::min<uint64_t>(1ull << m_MaxBits, std::max(roots, kInitialTableEntries))))
    {
        return 0;
    }
    m_Limit = static_cast<uint32_t>(roots);
    for (uint32_t i = 0; i < roots; ++i)
    {
        AddEntry(i, static_cast<uint8_t>(i));
    }
    return 1;
}

uint32_t CLzwDecodingDict::AddEntry(uint32_t prefix, uint8_t byte)
{
    // A prefix names an existing entry, or the new entry itself for a root:
    // prefixes of other entries then always lie below their own index, so
    // every string walk ends at a root.
    if (m_Count == m_Limit || prefix > m_Count)
    {
        return 0;
    }
    if (m_Count == m_Capacity && !GrowTable(m_Count + 1ull))
    {
        return 0;
    }
    m_pTable[m_Count] = EntryPrefix(prefix) | static_cast<uint32_t>(byte) << 24;
    if (m_Count >= (1ull << m_Width) - 1)
    {
        ++m_Width;
    }
    ++m_Count;
    return 1;
}

uint32_t CLzwDecodingDict::StringLength(uint32_t code) const
{
    uint32_t length = 1;
    for (uint32_t prefix = EntryPrefix(m_pTable[code]); prefix != code; prefix = EntryPrefix(m_pTable[code]))
    {
        code = prefix;
        ++length;
    }
    return length;
}

uint32_t CLzwDecodingDict::BuildString(uint32_t code, uint32_t extraBytes)
{
    const uint32_t length = StringLength(code);
    const uint64_t needed = static_cast<uint64_t>(length) + extraBytes;
    if (m_String.GetSize() < needed &&
        !m_String.Resize(static_cast<uint32_t>(std::max<uint64_t>(needed, 2ull * m_String.GetSize()))))
    {
        return 0;
    }
    uint8_t* out = m_String.GetData() + length;
    for (;;)
    {
        const uint32_t entry = m_pTable[code];
        *--out = EntryByte(entry);
        if (EntryPrefix(entry) == code)
        {
            return length;
        }
        code = EntryPrefix(entry);
    }
}

uint32_t CLzwDecodingDict::GetString(uint32_t code, CString& out)
{
    if (code >= m_Count)
    {
        return 0;
    }
    const uint32_t length = BuildString(code, 0);
    if (length == 0)
    {
        return 0;
    }
    uint8_t* text = m_String.GetData();
    std::reverse(text, text + length);
    return out.Assign(reinterpret_cast<const char*>(text), length);
}

uint32_t CLzwDecodingDict::Decode(CBitStream& input, uint32_t rootLength, uint32_t maxBits, CStream& output,
                                  uint32_t reset, uint64_t maxOutputBytes)
{
    rootLength = std::max(rootLength, 2u);
    if (reset != 0)
    {
        Clear();
    }
    if (m_Count == 0)
    {
        InitializeDictionary(rootLength, maxBits);
    }
    if (m_Count == 0)
    {
        return 0;
    }
    bool hasPrevious = false;
    uint32_t previous = 0;
    uint8_t previousFirst = 0;
    uint64_t written = 0;
    while (m_Width <= input.GetLengthInBits() - input.GetCursor())
    {
        uint32_t code = 0;
        input.ReadBits(&code, m_Width);
        if (IsEndCode(code))
        {
            break;
        }
        if (IsClearCode(code))
        {
            InitializeDictionary(rootLength, maxBits);
            if (m_Count == 0)
            {
                return 0;
            }
            hasPrevious = false;
            continue;
        }
        uint32_t length;
        if (code < m_Count)
        {
            length = BuildString(code, 0);
        }
        else
        {
            // Only the next free code may appear unknown: it stands for the
            // previous string followed by that string's own first byte.
            if (code != m_Count || !hasPrevious)
            {
                return 0;
            }
            length = BuildString(previous, 1);
            if (length != 0)
            {
                m_String[length++] = previousFirst;
            }
        }
        written += length;
        if (length == 0 || written > maxOutputBytes || output.Write(m_String.GetData(), length) != length)
        {
            return 0;
        }
        const uint8_t first = m_String[0];
        if (hasPrevious && AddEntry(previous, first) == 0)
        {
            return 0;
        }
        previous = code;
        previousFirst = first;
        hasPrevious = true;
    }
    return m_Width;
}
