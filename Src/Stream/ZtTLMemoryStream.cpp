// The memory stream: reads and writes cut at the end of the caller's buffer.
#include "Stream/ZtTLMemoryStream.h"

#include <cstring>

// A null buffer forces size 0, so BytesWithin always gives 0 and no copy ever touches the null
// pointer.
CMemoryStream::CMemoryStream(void* buffer, uint64_t size)
    : m_pBuffer(static_cast<uint8_t*>(buffer)), m_Position(0), m_Size(buffer != nullptr ? size : 0),
      m_Writable(true)
{
}

CMemoryStream::CMemoryStream(const void* data, uint64_t size)
    : m_pBuffer(static_cast<uint8_t*>(const_cast<void*>(data))), m_Position(0),
      m_Size(data != nullptr ? size : 0), m_Writable(false)
{
}

void CMemoryStream::Skip(uint64_t n)
{
    // Clamped by BytesWithin: at position 10 of a 16-byte buffer, Skip(100) moves only 6 bytes, to
    // 16.
    m_Position += BytesWithin(n);
}

uint32_t CMemoryStream::Read(void* destination, uint32_t n)
{
    const uint32_t count = static_cast<uint32_t>(BytesWithin(n));
    if (count != 0)
    {
        std::memcpy(destination, m_pBuffer + m_Position, count);
        m_Position += count;
    }
    return count;
}

bool CMemoryStream::ReadValueBytes(void* value, uint32_t bytes)
{
    // The short count is ignored: ReadValue zeroed the value first, so with 2 bytes left a
    // uint32_t read keeps just those 2 low bytes.
    Read(value, bytes);
    return true;
}

uint32_t CMemoryStream::Write(const void* source, uint32_t n)
{
    if (!m_Writable)
        return 0;
    const uint32_t count = static_cast<uint32_t>(BytesWithin(n));
    if (count != 0)
    {
        std::memcpy(m_pBuffer + m_Position, source, count);
        m_Position += count;
    }
    return count;
}

bool CMemoryStream::WriteValueBytes(const void* value, uint32_t bytes)
{
    // Checking the room first makes a typed write all or nothing, unlike Write, which stores a cut
    // prefix.
    if (!m_Writable || GetBytesLeft() < bytes)
        return false;
    Write(value, bytes);
    return true;
}
