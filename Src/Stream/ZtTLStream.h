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

// The twelve typed operations, written once for every stream class in terms of
// two members the class provides (and makes this base a friend of):
//   bool ReadValueBytes(void* value, uint32_t bytes)   - true when the value was read
//   bool WriteValueBytes(const void* value, uint32_t bytes) - true when it was written
// A typed read gives the value, or 0 when ReadValueBytes reports failure; a typed
// write gives 1 or 0.
template <typename Derived> class CTypedStream : public CStream
{
public:
    uint64_t ReadU64() override { return ReadValue<uint64_t>(); }
    uint32_t ReadU32() override { return ReadValue<uint32_t>(); }
    uint16_t ReadU16() override { return ReadValue<uint16_t>(); }
    uint8_t ReadU8() override { return ReadValue<uint8_t>(); }
    float ReadF32() override { return ReadValue<float>(); }
    double ReadF64() override { return ReadValue<double>(); }

    uint32_t WriteU64(const uint64_t* value) override { return WriteValue(value, 8); }
    uint32_t WriteU32(uint32_t value) override { return WriteValue(&value, 4); }
    uint32_t WriteU16(uint16_t value) override { return WriteValue(&value, 2); }
    uint32_t WriteU8(uint8_t value) override { return WriteValue(&value, 1); }
    uint32_t WriteF32(float value) override { return WriteValue(&value, 4); }
    uint32_t WriteF64(const double* value) override { return WriteValue(value, 8); }

protected:
    CTypedStream() = default;
    ~CTypedStream() = default;

private:
    template <typename T> T ReadValue()
    {
        T value{};
        return static_cast<Derived*>(this)->ReadValueBytes(&value, sizeof(value)) ? value : T(0);
    }

    uint32_t WriteValue(const void* value, uint32_t bytes)
    {
        return static_cast<Derived*>(this)->WriteValueBytes(value, bytes) ? 1 : 0;
    }
};
