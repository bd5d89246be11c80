// The bit streams. Whole bytes are copied directly when the cursor is on a
// byte boundary; other transfers move up to 8 bits per step with shifts.
#include "Stream/ZtTLBitStream.h"

#include "Base/ZtTLErrors.h"
#include "Heap/ZtTLHeap.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The largest bit count a stream holds.
constexpr uint64_t kMaxBits = kMaxBitStreamBytes * 8;

constexpr uint64_t RoundUp(uint64_t value, uint64_t step)
{
    return (value + step - 1) / step * step;
}

// The low bits of a byte.
constexpr uint32_t LowMask(uint64_t bits)
{
    return (1u << bits) - 1u;
}
} // namespace

CBitStream::CBitStream()
    : m_LengthInBits(0), m_pBuffer(nullptr), m_LengthInBytes(0), m_Capacity(0), m_Borrowed(0), m_ReadOnly(0),
      m_Cursor(0)
{
}

CBitStream::~CBitStream()
{
    // Free dispatches to this class's own version here: a derived stream has
    // already returned its buffer in its own destructor.
    Clear();
}

void* CBitStream::Realloc(void* block, uint64_t bytes)
{
    return std::realloc(block, bytes);
}

void CBitStream::Free(void* block)
{
    std::free(block);
}

void CBitStream::Clear()
{
    if (m_Borrowed == 0 && m_pBuffer != nullptr)
        Free(m_pBuffer);
    m_pBuffer = nullptr;
    m_LengthInBits = m_Cursor = 0;
    m_LengthInBytes = m_Capacity = m_Borrowed = m_ReadOnly = 0;
}

const uint8_t* CBitStream::GetBuffer() const
{
    return m_pBuffer != nullptr ? m_pBuffer : reinterpret_cast<const uint8_t*>(g_EmptyString);
}

uint32_t CBitStream::ReadBits(void* dst, uint64_t n)
{
    // The cursor never passes the length, so the difference cannot wrap.
    if (n > m_LengthInBits - m_Cursor)
        return 0;
    if (n == 0)
        return 1;
    uint8_t* out = static_cast<uint8_t*>(dst);
    std::memset(out, 0, (n + 7) / 8);
    uint64_t done = 0;
    if ((m_Cursor & 7) == 0 && n >= 8)
    {
        done = n & ~uint64_t(7);
        std::memcpy(out, m_pBuffer + m_Cursor / 8, done / 8);
        m_Cursor += done;
    }
    // Each step fills one destination byte from the (at most two) stream bytes
    // under the cursor; a second byte is touched only when its bits are inside
    // the length.
    while (done < n)
    {
        const uint64_t bits = n - done < 8 ? n - done : 8;
        const uint32_t shift = static_cast<uint32_t>(m_Cursor & 7);
        const uint8_t* in = m_pBuffer + m_Cursor / 8;
        uint32_t value = in[0] >> shift;
        if (shift + bits > 8)
            value |= static_cast<uint32_t>(in[1]) << (8 - shift);
        out[done / 8] = static_cast<uint8_t>(value & LowMask(bits));
        m_Cursor += bits;
        done += bits;
    }
    return 1;
}

uint32_t CBitStream::WriteBits(const void* src, uint64_t n)
{
    if (m_ReadOnly != 0 || n > kMaxBits - m_Cursor)
        return 0;
    const uint64_t needed = (m_Cursor + n + 7) / 8;
    if (needed > m_Capacity && !Grow(needed, 2048))
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    if ((m_Cursor & 7) == 0 && n >= 8)
    {
        done = n & ~uint64_t(7);
        std::memcpy(m_pBuffer + m_Cursor / 8, in, done / 8);
        m_Cursor += done;
    }
    while (done < n)
    {
        const uint64_t bits = n - done < 8 ? n - done : 8;
        const uint32_t shift = static_cast<uint32_t>(m_Cursor & 7);
        const uint32_t mask = LowMask(bits);
        const uint32_t value = in[done / 8] & mask;
        uint8_t* out = m_pBuffer + m_Cursor / 8;
        out[0] = static_cast<uint8_t>((out[0] & ~(mask << shift)) | (value << shift));
        if (shift + bits > 8)
            out[1] = static_cast<uint8_t>((out[1] & ~(mask >> (8 - shift))) | (value >> (8 - shift)));
        m_Cursor += bits;
        done += bits;
    }
    m_LengthInBytes = static_cast<uint32_t>(needed);
    m_LengthInBits = m_LengthInBits > m_Cursor ? m_LengthInBits : m_Cursor;
    return 1;
}

bool CBitStream::WriteBytes(const void* source, uint64_t n)
{
    if (m_ReadOnly != 0)
        return false;
    if ((m_Cursor & 7) != 0)
        return n <= kMaxBits / 8 && WriteBits(source, 8 * n) != 0;
    const uint64_t needed = m_Cursor / 8 + n;
    if (needed > m_Capacity && !Grow(needed, 32))
        return false;
    if (n != 0)
        std::memcpy(m_pBuffer + m_Cursor / 8, source, n);
    m_LengthInBytes = static_cast<uint32_t>(needed);
    m_Cursor = 8 * needed;
    m_LengthInBits = m_LengthInBits > m_Cursor ? m_LengthInBits : m_Cursor;
    return true;
}

bool CBitStream::Grow(uint64_t needed, uint64_t step)
{
    if (needed > kMaxBitStreamBytes)
        return false;
    // Growing by half the capacity at least keeps long byte-wise writes, such
    // as a decoder's output, from copying the buffer again every few bytes.
    uint64_t bytes = RoundUp(needed, step);
    const uint64_t grown = m_Capacity + m_Capacity / 2;
    bytes = bytes > grown ? bytes : grown;
    bytes = bytes < kMaxBitStreamBytes ? bytes : kMaxBitStreamBytes;
    return Resize(static_cast<uint32_t>(RoundUp(bytes, 4) / 4)) != 0;
}

uint32_t CBitStream::Resize(uint32_t words)
{
    if (m_Borrowed != 0)
        return 0;
    if (words == 0)
    {
        Clear();
        return 1;
    }
    const uint64_t bytes = 4ull * words;
    if (bytes > kMaxBitStreamBytes)
        return 0;
    void* block = Realloc(m_pBuffer, bytes);
    if (block == nullptr)
        return 0;
    m_pBuffer = static_cast<uint8_t*>(block);
    // New storage starts zeroed, so that the bits after the last one written
    // (in its byte) are 0 rather than whatever the heap held.
    if (bytes > m_Capacity)
        std::memset(m_pBuffer + m_Capacity, 0, bytes - m_Capacity);
    m_Capacity = static_cast<uint32_t>(bytes);
    // Nothing may be read or written beyond the buffer: a shorter one cuts
    // every length and the cursor.
    if (m_LengthInBytes > m_Capacity)
        m_LengthInBytes = m_Capacity;
    if (m_LengthInBits > 8ull * m_Capacity)
        m_LengthInBits = 8ull * m_Capacity;
    if (m_Cursor > m_LengthInBits)
        m_Cursor = m_LengthInBits;
    return 1;
}

uint32_t CBitStream::Reserve(uint64_t bytes)
{
    const uint64_t rounded = RoundUp(bytes, 32);
    if (rounded <= m_Capacity)
        return 1;
    if (rounded > kMaxBitStreamBytes)
        return 0;
    return Resize(static_cast<uint32_t>(rounded / 4));
}

void CBitStream::Borrow(void* buffer, uint32_t bytes)
{
    Clear();
    m_pBuffer = static_cast<uint8_t*>(buffer);
    if (m_pBuffer == nullptr)
        return;
    m_LengthInBytes = m_Capacity = bytes;
    m_LengthInBits = 8ull * bytes;
    m_Borrowed = 1;
}

void CBitStream::Borrow(const void* data, uint32_t bytes)
{
    Borrow(const_cast<void*>(data), bytes);
    m_ReadOnly = m_pBuffer != nullptr ? 1 : 0;
}

bool CBitStream::ReadValueBytes(void* value, uint32_t bytes)
{
    return ReadBits(value, 8ull * bytes) != 0;
}

bool CBitStream::WriteValueBytes(const void* value, uint32_t bytes)
{
    return bytes == 1 ? WriteBytes(value, 1) : WriteBits(value, 8ull * bytes) != 0;
}

uint32_t CBitStream::Read(void* destination, uint32_t n)
{
    return ReadBits(destination, 8ull * n) != 0 ? n : 0xFFFFFFFFu;
}

uint32_t CBitStream::Write(const void* source, uint32_t n)
{
    return WriteBytes(source, n) ? n : 0xFFFFFFFFu;
}

CHeapBitStream::~CHeapBitStream()
{
    Clear();
}

void* CHeapBitStream::Realloc(void* block, uint64_t bytes)
{
    return IsBorrowed() ? nullptr : ztstd::MainHeapRealloc(block, bytes);
}

void CHeapBitStream::Free(void* block)
{
    if (!IsBorrowed())
        ztstd::MainHeapFree(block);
}
