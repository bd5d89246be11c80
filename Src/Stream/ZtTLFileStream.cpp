// The file stream over the foundation library's file functions.
#include "Stream/ZtTLFileStream.h"

#include "String/ZtTLText.h"

CFileStream::CFileStream(const char* path, uint32_t access, int32_t create)
    : m_File(ztstd::OpenFile(path, access, create))
{
    if (m_File == nullptr)
    {
        ztstd::DebugPrint("FAILED TO OPEN FILE ");
        ztstd::DebugPrint(path != nullptr ? path : "");
        ztstd::DebugPrint(".\r\n");
    }
}

CFileStream::~CFileStream()
{
    ztstd::CloseFile(&m_File);
}

uint32_t CFileStream::Close()
{
    if (m_File == nullptr)
    {
        return 0;
    }
    return ztstd::CloseFile(&m_File) != 0 ? 1 : 0;
}

template <typename T> T CFileStream::ReadValue()
{
    T value;
    return ztstd::ReadFileExact(m_File, &value, sizeof(value)) != 0 ? value : T(0);
}

uint32_t CFileStream::WriteValue(const void* value, uint32_t bytes)
{
    return ztstd::WriteFileExact(m_File, value, bytes) != 0 ? 1 : 0;
}

uint32_t CFileStream::Read(void* destination, uint32_t n)
{
    return ztstd::ReadFileExact(m_File, destination, n) != 0 ? n : 0;
}

uint64_t CFileStream::ReadU64()
{
    return ReadValue<uint64_t>();
}

uint32_t CFileStream::ReadU32()
{
    return ReadValue<uint32_t>();
}

uint16_t CFileStream::ReadU16()
{
    return ReadValue<uint16_t>();
}

uint8_t CFileStream::ReadU8()
{
    return ReadValue<uint8_t>();
}

float CFileStream::ReadF32()
{
    return ReadValue<float>();
}

double CFileStream::ReadF64()
{
    return ReadValue<double>();
}

uint32_t CFileStream::Write(const void* source, uint32_t n)
{
    return ztstd::WriteFileExact(m_File, source, n) != 0 ? n : 0xFFFFFFFFu;
}

uint32_t CFileStream::WriteU64(const uint64_t* value)
{
    return WriteValue(value, 8);
}

uint32_t CFileStream::WriteU32(uint32_t value)
{
    return WriteValue(&value, 4);
}

uint32_t CFileStream::WriteU16(uint16_t value)
{
    return WriteValue(&value, 2);
}

uint32_t CFileStream::WriteU8(uint8_t value)
{
    return WriteValue(&value, 1);
}

uint32_t CFileStream::WriteF32(float value)
{
    return WriteValue(&value, 4);
}

uint32_t CFileStream::WriteF64(const double* value)
{
    return WriteValue(value, 8);
}
