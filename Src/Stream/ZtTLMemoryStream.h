// A stream over a caller's buffer of fixed size: a byte cursor that reads and
// writes in place and never grows, frees or reallocates the buffer.
//
// Results: Read and Write move min(n, bytes left) and return that count; typed
// reads never fail (a short read fills only the value's low bytes, the rest
// stays 0); typed writes return 0 and write nothing when the whole value does
// not fit. A stream built over read-only memory refuses every write.
#pragma once

#include "Stream/ZtTLStream.h"

#include <cstdint>

class CMemoryStream : public CTypedStream<CMemoryStream>
{
public:
    // A writable stream; a null buffer gives size 0.
    CMemoryStream(void* buffer, uint64_t size);
    // A read-only stream over data (writes move nothing); null gives size 0.
    CMemoryStream(const void* data, uint64_t size);
    ~CMemoryStream() = default;
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    uint64_t GetPos() const { return m_Position; }
    uint64_t GetSize() const { return m_Size; }
    uint64_t GetBytesLeft() const { return m_Size - m_Position; }
    // The buffer at the position.
    const uint8_t* GetCurrentPtr() const { return m_pBuffer + m_Position; }
    // Moves the position n bytes on, stopping at the end.
    void Skip(uint64_t n);

    uint32_t Read(void* destination, uint32_t n) override;

    uint32_t Write(const void* source, uint32_t n) override;

private:
    // min(n, bytes left): what a transfer of n bytes moves.
    uint64_t BytesWithin(uint64_t n) const { return n < GetBytesLeft() ? n : GetBytesLeft(); }
    friend class CTypedStream<CMemoryStream>;
    // Reads what is left of the value's bytes (a value cut short keeps the
    // bytes that were there); always reports success.
    bool ReadValueBytes(void* value, uint32_t bytes);
    // True when all bytes fit and were written; otherwise nothing is written.
    bool WriteValueBytes(const void* value, uint32_t bytes);

    uint8_t* m_pBuffer;
    uint64_t m_Position;
    uint64_t m_Size;
    bool m_Writable;
};
