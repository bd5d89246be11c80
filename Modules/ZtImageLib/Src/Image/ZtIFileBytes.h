// Little-endian fields of the image files the built-in readers take apart.
// Callers check that the bytes lie inside the file before reading them.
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
