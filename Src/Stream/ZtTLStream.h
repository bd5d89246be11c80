// The stream interface that the file, memory and bit streams implement: raw
// reads and writes plus typed reads and writes of little-endian values (the
// value's own bytes). What a short read or write returns differs per class;
// a typed write always returns 1 when the whole value was written, else 0.
//
// A stream is destroyed through its own class, never through this interface.
#pragma once

#include <cstdint>

class CStream
{
public:
    virtual uint32_t Read(void* destination, uint32_t n) = 0;
    virtual uint64_t ReadU64() = 0;
    virtual uint32_t ReadU32() = 0;
    virtual uint16_t ReadU16() = 0;
    virtual uint8_t ReadU8() = 0;
    virtual float ReadF32() = 0;
    virtual double ReadF64() = 0;

    virtual uint32_t Write(const void* source, uint32_t n) = 0;
    virtual uint32_t WriteU64(const uint64_t* value) = 0;
    virtual uint32_t WriteU32(uint32_t value) = 0;
    virtual uint32_t WriteU16(uint16_t value) = 0;
    virtual uint32_t WriteU8(uint8_t value) = 0;
    virtual uint32_t WriteF32(float value) = 0;
    virtual uint32_t WriteF64(const double* value) = 0;

protected:
    CStream() = default;
    ~CStream() = default;
    CStream(const CStream&) = default;
    CStream& operator=(const CStream&) = default;
};
