// CMemoryStream: reads and writes cut at the end of the buffer, typed reads
// that fill only what is left, typed writes that refuse a partial value, and
// read-only streams that never write.
#include "Stream/ZtTLMemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
TEST(MemoryStreamTest, ReadsAreCutAtTheEnd)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // A const pointer makes the stream read-only.
    CMemoryStream stream(static_cast<const void*>(data), sizeof(data));
    stream.Skip(2);
    uint8_t out[10] = {};
    // After Skip(2), 4 bytes are left; the 10-byte read copies those 4 and returns 4.
    EXPECT_EQ(stream.Read(out, 10), 4u);
    EXPECT_EQ(std::memcmp(out, data + 2, 4), 0);
    EXPECT_EQ(stream.GetPos(), 6u);
    EXPECT_EQ(stream.Read(out, 1), 0u);
    EXPECT_EQ(stream.ReadU64(), 0u) << "a typed read at the end is 0";
}

TEST(MemoryStreamTest, TypedReadsFillOnlyTheBytesLeft)
{
    const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD};
    CMemoryStream stream(static_cast<const void*>(data), sizeof(data));
    EXPECT_EQ(stream.ReadU32(), 0x44332211u);
    // Only 0xAB and 0xCD are left; read low byte first they give 0xCDAB, and the two missing bytes
    // stay zero.
    EXPECT_EQ(stream.ReadU32(), 0xCDABu) << "two bytes left become the low half";
    EXPECT_EQ(stream.ReadU16(), 0u);
}

TEST(MemoryStreamTest, SkipStopsAtTheSize)
{
    const uint8_t data[4] = {};
    CMemoryStream stream(static_cast<const void*>(data), sizeof(data));
    stream.Skip(3);
    EXPECT_EQ(stream.GetCurrentPtr(), data + 3);
    // Skip clamps at the size instead of wrapping the position.
    stream.Skip(~0ull);
    EXPECT_EQ(stream.GetPos(), 4u);
    EXPECT_EQ(stream.GetBytesLeft(), 0u);
}

TEST(MemoryStreamTest, TypedWritesRefuseAValueThatDoesNotFit)
{
    std::array<uint8_t, 7> buffer{};
    CMemoryStream stream(static_cast<void*>(buffer.data()), buffer.size());
    EXPECT_EQ(stream.WriteU32(0xA1B2C3D4u), 1u);
    // With 3 bytes left the 4-byte value is refused entirely and the position stays at 4, so the
    // next U16 lands in bytes 4 and 5.
    EXPECT_EQ(stream.WriteF32(1.0f), 0u) << "3 bytes left";
    EXPECT_EQ(stream.WriteU16(0xBEEF), 1u);
    EXPECT_EQ(stream.WriteU16(0x1234), 0u) << "1 byte left: nothing written";
    // The zero in the last byte shows that the refused U16 wrote no partial byte.
    EXPECT_EQ(buffer[6], 0u);
    EXPECT_EQ(stream.WriteU8(0x7F), 1u);
    EXPECT_EQ(stream.WriteU8(0x7F), 0u);
    const std::array<uint8_t, 7> expected = {0xD4, 0xC3, 0xB2, 0xA1, 0xEF, 0xBE, 0x7F};
    EXPECT_EQ(buffer, expected);
}

TEST(MemoryStreamTest, RawWritesAreCutAtTheEnd)
{
    std::array<uint8_t, 5> buffer{};
    CMemoryStream stream(static_cast<void*>(buffer.data()), buffer.size());
    const uint64_t u64 = 0x0807060504030201ull;
    EXPECT_EQ(stream.Write("abc", 3), 3u);
    // The typed U64 is refused with 2 bytes left, while a raw Write of 4 bytes writes the 2 that
    // fit and returns 2.
    EXPECT_EQ(stream.WriteU64(&u64), 0u);
    EXPECT_EQ(stream.Write("defg", 4), 2u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abcde", 5), 0);
}

TEST(MemoryStreamTest, ReadOnlyStreamsNeverWrite)
{
    const uint8_t data[4] = {9, 9, 9, 9};
    CMemoryStream stream(static_cast<const void*>(data), sizeof(data));
    EXPECT_EQ(stream.Write("ab", 2), 0u);
    EXPECT_EQ(stream.WriteU8(1), 0u);
    // The refused writes leave the position at 0, so ReadU32 still reads all four bytes.
    EXPECT_EQ(stream.GetPos(), 0u);
    EXPECT_EQ(stream.ReadU32(), 0x09090909u);
}

TEST(MemoryStreamTest, NullBufferHasNoBytes)
{
    // A null pointer with a size of 10 gives a size of 0, so every read and write on either kind
    // returns 0.
    CMemoryStream readable(static_cast<const void*>(nullptr), 10);
    CMemoryStream writable(static_cast<void*>(nullptr), 10);
    uint8_t out[4] = {};
    for (CMemoryStream* stream : {&readable, &writable})
    {
        EXPECT_EQ(stream->GetSize(), 0u);
        EXPECT_EQ(stream->Read(out, 4), 0u);
        EXPECT_EQ(stream->ReadU8(), 0u);
        EXPECT_EQ(stream->Write(out, 4), 0u);
        EXPECT_EQ(stream->WriteU8(1), 0u);
    }
}
} // namespace
