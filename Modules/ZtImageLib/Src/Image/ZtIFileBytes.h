// Fields of the image files that the built-in readers and the checks made
// before FreeImage take apart: integers of either byte order, and the white
// space of text headers. Callers check that the bytes lie inside the file
// before reading them.
#pragma once

#include <cstdint>
#include <cstring>

// The value of the `bytes` (1 to 4) little-endian bytes at p.
inline uint32_t ReadLittle(const uint8_t* p, uint32_t bytes)
{
    uint32_t value = 0;
    std::memcpy(&value, p, bytes);
    return value;
}

// The 32-bit little-endian field at offset.
inline uint32_t ReadU32(const uint8_t* data, uint32_t offset)
{
    return ReadLittle(data + offset, 4);
}

// The value of the `bytes` (1 to 8) bytes at p in the given byte order.
inline uint64_t ReadOrdered(const uint8_t* p, uint32_t bytes, bool bigEndian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value = value << 8 | p[bigEndian ? i : bytes - 1 - i];
    return value;
}

// The value of the `bytes` (1 to 8) big-endian bytes at p.
inline uint64_t ReadBig(const uint8_t* p, uint32_t bytes)
{
    return ReadOrdered(p, bytes, true);
}

// White space as C's isspace takes it in the "C" locale.
inline bool IsSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
