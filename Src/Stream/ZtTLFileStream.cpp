// The file stream over the foundation library's file functions.
#include "Stream/ZtTLFileStream.h"

CFileStream::CFileStream(const char* path, uint32_t access, int32_t create)
    : m_File(ztstd::OpenFile(path, access, create))
{
    // A failed open leaves m_File null, which IsOpen then reports as false and Close answers with
    // 0.
    if (m_File == nullptr)
        ztstd::ReportOpenFailure(path);
}

CFileStream::~CFileStream()
{
    ztstd::CloseFile(&m_File);
}

uint32_t CFileStream::Close()
{
    // Without an open file, Close returns 0 rather than calling CloseFile, so a second Close
    // reports failure.
    if (m_File == nullptr)
        return 0;
    return ztstd::CloseFile(&m_File) != 0 ? 1 : 0;
}

bool CFileStream::ReadValueBytes(void* value, uint32_t bytes)
{
    return ztstd::ReadFileExact(m_File, value, bytes) != 0;
}

bool CFileStream::WriteValueBytes(const void* value, uint32_t bytes)
{
    return ztstd::WriteFileExact(m_File, value, bytes) != 0;
}

uint32_t CFileStream::Read(void* destination, uint32_t n)
{
    // Failure here is 0, while Write reports it as 0xFFFFFFFF, so callers must test each against
    // its own value.
    return ztstd::ReadFileExact(m_File, destination, n) != 0 ? n : 0;
}

uint32_t CFileStream::Write(const void* source, uint32_t n)
{
    return ztstd::WriteFileExact(m_File, source, n) != 0 ? n : 0xFFFFFFFFu;
}
