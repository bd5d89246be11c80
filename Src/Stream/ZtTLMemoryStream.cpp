// The memory stream: reads and writes cut at the end of the caller's buffer.
#include "Stream/ZtTLMemoryStream.h"

#include <cstring>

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

template <typename T> T CMemoryStream::ReadValue()
{
    T value{};
    Read(&value, sizeof(value));
    return value;
}

uint64_t CMemoryStream::ReadU64()
{
    return ReadValue<uint64_t>();
}

uint32_t CMemoryStream::ReadU32()
{
    return ReadValue<uint32_t>();
}

uint16_t CMemoryStream::ReadU16()
{
    return ReadValue<uint16_t>();
}

uint8_t CMemoryStream::ReadU8()
{
    return ReadValue<uint8_t>();
}

float CMemoryStream::ReadF32()
{
    return ReadValue<float>();
}

double CMemoryStream::ReadF64()
{
    return ReadValue<double>();
}

uint32_t CMemoryStream::Write(const void* source, uint32_t n)
{
    if (!m_Writable)
    {
        return 0;
    }
    const uint32_t count = static_cast<uint32_t>(BytesWithin(n));
    if (count != 0)
    {
        std::memcpy(m_pBuffer + m_Position, source, count);
        m_Position += count;
    }
    return count;
}

uint32_t CMemoryStream::WriteValue(const void* value, uint32_t bytes)
{
    if (!m_Writable || GetBytesLeft() < bytes)
    {
        return 0;
    }
    Write(value, bytes);
    return 1;
}

uint32_t CMemoryStream::WriteU64(const uint64_t* value)
{
    return WriteValue(value, 8);
}

uint32_t CMemoryStream::WriteU32(uint32_t value)
{
    return WriteValue(&value, 4);
}

uint32_t CMemoryStream::WriteU16(uint16_t value)
{
    return WriteValue(&value, 2);
}

uint32_t CMemoryStream::WriteU8(uint8_t value)
{
    return WriteValue(&value, 1);
}

uint32_t CMemoryStream::WriteF32(float value)
{
    return WriteValue(&value, 4);
}

uint32_t CMemoryStream::WriteF64(const double* value)
{
    return WriteValue(value, 8);
}
