// Fields of the image files the built-in readers and the checks before
// FreeImage take apart, little-endian unless named big-endian. Callers check
// that the bytes lie inside the file before reading them.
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

// The value of the `bytes` (1 to 4) big-endian bytes at p.
inline uint32_t ReadBigEndian(const uint8_t* p, uint32_t bytes)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}
