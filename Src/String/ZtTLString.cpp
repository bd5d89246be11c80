// The program's UTF-8 string.
#include "String/ZtTLString.h"

#include <cstring>

CString::CString(CAllocator* allocator) : CVectorPoD<char>(allocator) {}

CString::CString(const char* text, CAllocator* allocator) : CVectorPoD<char>(allocator)
{
    const char* source = text != nullptr ? text : g_EmptyString;
    const uint64_t length = ztstd::StrLen(source);
    // The 64-bit length is checked before it is narrowed to 32 bits, so an overlong text throws
    // instead of wrapping to a short one.
    if (length >= kMaxCount)
        throw ZTSTD_E_OUTOFMEMORY;
    AssignOrThrow(source, static_cast<uint32_t>(length));
}

CString::CString(const char16_t* text, CAllocator* allocator) : CVectorPoD<char>(allocator)
{
    const char16_t* source = text != nullptr ? text : u"";
    // The UTF-8 form is written straight into the string's own storage.
    const uint32_t bytes = ztstd::Utf8LengthOfUtf16(source);
    // bytes includes the terminator and is 0xFFFFFFFF for a text too long to count, which the
    // INT32_MAX test rejects before any storage is set.
    if (bytes > INT32_MAX || SetCapacity(bytes) == 0)
        throw ZTSTD_E_OUTOFMEMORY;
    ztstd::Utf16ToUtf8(source, m_pData, static_cast<int32_t>(bytes));
    m_Size = bytes - 1;
}

CString::CString(const CString& other, CAllocator* allocator) : CVectorPoD<char>(allocator)
{
    AssignOrThrow(other.GetString(), other.GetLength());
}

CString::CString(CString&& other) noexcept : CVectorPoD<char>(std::move(other)) {}

CString& CString::operator=(const CString& other)
{
    if (this != &other)
        AssignOrThrow(other.GetString(), other.GetLength());
    return *this;
}

uint32_t CString::Assign(const char* text, uint32_t length)
{
    const uint64_t needed = static_cast<uint64_t>(length) + 1;
    if (needed > kMaxCount)
        return 0;
    // Storage only grows; a shorter text reuses the larger storage already held.
    if (m_Capacity < needed && SetCapacity(static_cast<uint32_t>(needed)) == 0)
        return 0;
    // The text may be a part of this string's own storage.
    if (length != 0)
        std::memmove(m_pData, text, length);
    // The terminator is written even for length 0, so a string with storage always holds
    // terminated text.
    m_pData[length] = 0;
    m_Size = length;
    return 1;
}

void CString::AssignOrThrow(const char* text, uint32_t length)
{
    if (Assign(text, length) == 0)
        throw ZTSTD_E_OUTOFMEMORY;
}

const char* CString::GetString() const
{
    // A string of length 0 may have no storage at all, so the shared empty text stands in for
    // m_pData.
    return m_Size != 0 ? m_pData : g_EmptyString;
}
