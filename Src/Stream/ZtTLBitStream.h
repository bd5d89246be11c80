// Streams addressed bit by bit: a growable buffer with one cursor shared by
// reads and writes. Bit i of the stream is bit (i mod 8) of byte i / 8, least
// significant bit first; a value of n bits occupies bits 0 to n - 1 of the
// caller's bytes in the same order.
//
// A stream is empty (no buffer), owning (a buffer from Realloc, grown on
// demand) or borrowing (the caller's buffer, fixed in size, never freed).
// CBitStream keeps its storage with the runtime library; CHeapBitStream, the
// one the program builds, with the main heap.
//
// Results: Read gives n or 0xFFFFFFFF, Write n or 0xFFFFFFFF, typed reads the
// value or 0, typed writes 1 or 0. Bit and byte counts are formed in 64 bits,
// and the buffer holds at most kMaxBitStreamBytes: a request past either
// limit fails instead of wrapping.
#pragma once

#include "Stream/ZtTLStream.h"

#include <cstdint>

// The largest buffer a bit stream holds (its capacity is counted in bytes in
// 32 bits and allocated in 4-byte words).
inline constexpr uint64_t kMaxBitStreamBytes = 0xFFFFFFFCull;

class CBitStream : public CTypedStream<CBitStream>
{
public:
    CBitStream();
    // Frees an owned buffer with the runtime library.
    ~CBitStream();
    CBitStream(const CBitStream&) = delete;
    CBitStream& operator=(const CBitStream&) = delete;

    // Reads n bits at the cursor into dst (its (n + 7) / 8 bytes are cleared
    // first). 0, with nothing changed, when fewer than n bits are left.
    uint32_t ReadBits(void* dst, uint64_t n);
    // Writes n bits of src at the cursor, growing an owned buffer in steps of
    // 2048 bytes. 0, with nothing written, when the buffer cannot hold them.
    uint32_t WriteBits(const void* src, uint64_t n);

    // Makes an owned buffer 4 x words bytes (0: frees it and empties the
    // stream). A shorter buffer cuts the lengths and the cursor to it. 0 for a
    // borrowed stream or when storage cannot be had (nothing changes then).
    uint32_t Resize(uint32_t words);
    // Grows the buffer to at least bytes rounded up to 32; 1 when it holds
    // that many already.
    uint32_t Reserve(uint64_t bytes);
    // Reads from and writes into the caller's buffer of bytes bytes, from its
    // start; an owned buffer is freed first.
    void Borrow(void* buffer, uint32_t bytes);
    // The same over read-only data: every write fails.
    void Borrow(const void* data, uint32_t bytes);
    // Frees an owned buffer (through Free) and empties the stream.
    void Clear();

    uint32_t GetLengthInBytes() const { return m_LengthInBytes; }
    uint64_t GetLengthInBits() const { return m_LengthInBits; }
    uint64_t GetCursor() const { return m_Cursor; }
    uint32_t GetCapacity() const { return m_Capacity; }
    // The buffer, or g_EmptyString when there is none.
    const uint8_t* GetBuffer() const;

    uint32_t Read(void* destination, uint32_t n) override;

    uint32_t Write(const void* source, uint32_t n) override;

    // The storage of an owned buffer: realloc and free here.
    virtual void* Realloc(void* block, uint64_t bytes);
    virtual void Free(void* block);

protected:
    bool IsBorrowed() const { return m_Borrowed != 0; }

private:
    friend class CTypedStream<CBitStream>;
    // Whether all of the value's bits were read or written. Single bytes are
    // written as bytes (growing 32 bytes at a time), wider values as bits.
    bool ReadValueBytes(void* value, uint32_t bytes);
    bool WriteValueBytes(const void* value, uint32_t bytes);
    // Writes n whole bytes: bit by bit off a byte boundary, else copied,
    // growing in steps of 32 bytes.
    bool WriteBytes(const void* source, uint64_t n);
    // Grows the buffer to hold needed bytes: to needed rounded up to step, or
    // by half the capacity when that is more, within kMaxBitStreamBytes.
    bool Grow(uint64_t needed, uint64_t step);

    uint64_t m_LengthInBits;
    uint8_t* m_pBuffer;
    uint32_t m_LengthInBytes;
    uint32_t m_Capacity;
    uint32_t m_Borrowed;
    uint32_t m_ReadOnly;
    uint64_t m_Cursor;
};

// The bit stream the program builds: storage from the main heap, which must
// be started while the stream owns a buffer.
class CHeapBitStream final : public CBitStream
{
public:
    CHeapBitStream() = default;
    // Returns an owned buffer to the main heap.
    ~CHeapBitStream();

    // Null for a borrowed stream, else the main heap's realloc.
    void* Realloc(void* block, uint64_t bytes) override;
    // Nothing for a borrowed stream, else the main heap's free.
    void Free(void* block) override;
};
