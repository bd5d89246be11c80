// The program's UTF-8 string: a byte vector whose size is the text length and
// which holds a terminating zero once it has storage. A string of length 0
// reads as the shared empty text.
//
// Copies that cannot get storage (the copy constructor, the constructors from
// text, operator=) throw ZTSTD_E_OUTOFMEMORY: a string never turns silently
// empty. Assign reports the same failure by returning 0.
#pragma once

#include "Container/ZtTLVector.h"

#include <cstdint>

class CString : private CVectorPoD<char>
{
public:
    // Empty, without storage.
    explicit CString(CAllocator* allocator = nullptr);
    // A copy of the zero-terminated UTF-8 text (null reads as "").
    explicit CString(const char* text, CAllocator* allocator = nullptr);
    // The UTF-8 form of the zero-terminated UTF-16 text (null reads as "").
    explicit CString(const char16_t* text, CAllocator* allocator = nullptr);
    // A copy of other's text with the given (or the default) allocator; a copy
    // of an empty string has one byte of storage.
    CString(const CString& other, CAllocator* allocator = nullptr);
    // Takes over other's storage and allocator; other is left without storage.
    CString(CString&& other) noexcept;
    ~CString() = default;

    // Copies other's text; the allocator is not copied.
    CString& operator=(const CString& other);

    // Makes the string hold length bytes of text and a terminator, growing the
    // storage to exactly length + 1 bytes when it is smaller. Returns 1, or 0
    // with the string unchanged when storage cannot be had.
    uint32_t Assign(const char* text, uint32_t length);

    // The text; g_EmptyString when the length is 0.
    const char* GetString() const;
    uint32_t GetLength() const { return m_Size; }
    // Bytes of storage (at least length + 1 once the string has storage).
    uint32_t GetCapacity() const { return m_Capacity; }
    using CVectorPoD<char>::GetAllocator;

private:
    // Assign, throwing ZTSTD_E_OUTOFMEMORY when it fails.
    void AssignOrThrow(const char* text, uint32_t length);
};

// A list of paths, grown 32 strings at a time.
using CStringList = CVector<CString, uint32_t, 32>;
