// CBitStream and CHeapBitStream: the bit order, reads that fail without moving
// the cursor, growth of owned buffers, borrowed buffers that never grow, and
// byte counts large enough to wrap a 32-bit bit count.
#include "Stream/ZtTLBitStream.h"

#include "Support/MainHeapEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// Registers the main-heap environment with gtest, which takes ownership of it; the pointer is kept
// only so that the registration runs during static initialization.
[[maybe_unused]] static testing::Environment* const g_MainHeapEnvironment =
    testing::AddGlobalTestEnvironment(new zttest::MainHeapEnvironment);

namespace
{
// A bit stream whose storage is never available.
class CNoStorageBitStream : public CBitStream
{
public:
    // Returns null for any request, so storage the stream tries to get through Realloc is never
    // available.
    void* Realloc(void*, uint64_t) override { return nullptr; }
};

TEST(BitStreamTest, ReadsLeastSignificantBitFirst)
{
    // 0xB4 is 10110100 in binary; read from the low bit, the first 3 bits are 100 = 4 and the next
    // 5 are 10110 = 22.
    const uint8_t byte = 0xB4;
    CHeapBitStream stream;
    stream.Borrow(static_cast<const void*>(&byte), 1);
    uint8_t value = 0;
    ASSERT_EQ(stream.ReadBits(&value, 3), 1u);
    EXPECT_EQ(value, 4u);
    ASSERT_EQ(stream.ReadBits(&value, 5), 1u);
    EXPECT_EQ(value, 22u);
    // All 8 bits are used, so a 1-bit read fails with 0 and the cursor stays at 8.
    EXPECT_EQ(stream.ReadBits(&value, 1), 0u);
    EXPECT_EQ(stream.GetCursor(), 8u);
}

TEST(BitStreamTest, TwelveBitReadsClearTheDestinationAtAnyCursor)
{
    const uint8_t data[4] = {0x5A, 0xC3, 0x96, 0x3C};
    uint32_t all;
    // The four bytes are held as one word, so the 12 expected bits at each start can be taken by a
    // shift and a mask.
    std::memcpy(&all, data, 4);
    for (uint32_t start = 0; start <= 20; ++start)
    {
        CHeapBitStream stream;
        stream.Borrow(static_cast<const void*>(data), 4);
        uint32_t skipped = 0;
        // This read skips the first start bits; at start 0 it is a zero-bit read that must still
        // succeed.
        ASSERT_EQ(stream.ReadBits(&skipped, start), 1u);
        // Both bytes begin as 0xFF, so any of the upper 4 bits of out[1] that the read failed to
        // clear would show.
        uint8_t out[2] = {0xFF, 0xFF};
        ASSERT_EQ(stream.ReadBits(out, 12), 1u) << start;
        const uint32_t expected = (all >> start) & 0xFFF;
        EXPECT_EQ(out[0], expected & 0xFF) << start;
        EXPECT_EQ(out[1], expected >> 8) << "upper 4 bits cleared at " << start;
        EXPECT_EQ(stream.GetCursor(), start + 12u);
    }
}

TEST(BitStreamTest, ShortReadsFailAndLeaveTheCursor)
{
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    CHeapBitStream stream;
    // Only 4 of the 7 bytes are borrowed; after ReadU8 the cursor is at bit 8.
    stream.Borrow(static_cast<const void*>(data), 4);
    EXPECT_EQ(stream.ReadU8(), 1u);
    uint8_t out[4];
    EXPECT_EQ(stream.Read(out, 4), 0xFFFFFFFFu) << "3 bytes left";
    EXPECT_EQ(stream.GetCursor(), 8u);
    // Borrowing again rewinds the cursor. The 8-byte reads fail on 7 bytes, and ReadU32 still sees
    // bytes 1 to 4, so the failed reads did not move the cursor.
    stream.Borrow(static_cast<const void*>(data), 7);
    EXPECT_EQ(stream.ReadU64(), 0u) << "7 bytes left";
    EXPECT_EQ(stream.ReadF64(), 0.0);
    EXPECT_EQ(stream.ReadU32(), 0x04030201u);
}

// A byte count of 2^29 or more gives a bit count beyond 32 bits; it must fail
// on a short stream instead of wrapping into a small (or zero) request.
TEST(BitStreamTest, HugeByteCountsDoNotWrapIntoSuccess)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    CHeapBitStream stream;
    stream.Borrow(static_cast<const void*>(data), 4);
    uint8_t out[4] = {};
    // Times 8, 0x20000000 wraps to 0 in 32 bits, and 0x20000001 wraps to 8, which the 32 borrowed
    // bits could satisfy.
    for (uint32_t n : {0x20000000u, 0x20000001u, 0x40000000u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(stream.Read(out, n), 0xFFFFFFFFu) << n;
        EXPECT_EQ(stream.GetCursor(), 0u);
    }
    CHeapBitStream owned;
    // The request is refused before any byte is copied from the 4-byte source, so the length stays
    // 0.
    EXPECT_EQ(owned.Write(data, 0xFFFFFFFFu), 0xFFFFFFFFu) << "beyond what a stream holds";
    EXPECT_EQ(owned.GetLengthInBytes(), 0u);
    EXPECT_EQ(owned.Reserve(0xFFFFFFFFull), 0u);
    EXPECT_EQ(owned.WriteBits(data, ~0ull), 0u);
}

TEST(BitStreamTest, OneBitThenAByteGoesBitByBit)
{
    CHeapBitStream stream;
    const uint8_t one = 1;
    ASSERT_EQ(stream.WriteBits(&one, 1), 1u);
    // A single bit allocates 2048 bytes. The byte length rounds up to 1, while the bit length
    // stays 1.
    EXPECT_EQ(stream.GetCapacity(), 2048u);
    EXPECT_EQ(stream.GetLengthInBytes(), 1u);
    EXPECT_EQ(stream.GetLengthInBits(), 1u);
    // The byte goes in at bit 1, not at the next byte: byte 0 becomes 0x01 | 0xFE = 0xFF, and the
    // top bit of 0xFF lands in byte 1 as 0x01.
    ASSERT_EQ(stream.WriteU8(0xFF), 1u);
    EXPECT_EQ(stream.GetLengthInBytes(), 2u);
    EXPECT_EQ(stream.GetLengthInBits(), 9u);
    EXPECT_EQ(stream.GetBuffer()[0], 0xFFu);
    EXPECT_EQ(stream.GetBuffer()[1], 0x01u);
}

TEST(BitStreamTest, BorrowedBuffersNeverGrow)
{
    uint8_t buffer[2] = {0, 0};
    CHeapBitStream stream;
    stream.Borrow(static_cast<void*>(buffer), 2);
    // Reads and writes share one cursor, so after this read the cursor sits at the end of the 2
    // borrowed bytes.
    ASSERT_EQ(stream.ReadU16(), 0u);
    EXPECT_EQ(stream.WriteU8(7), 0u) << "the cursor is at the end of the borrowed bytes";
    EXPECT_EQ(stream.Resize(16), 0u);

    // After a rewind the 16-bit write fits exactly and goes in low byte first. Any further bit or
    // byte would need growth, which a borrowed buffer refuses.
    stream.Borrow(static_cast<void*>(buffer), 2);
    EXPECT_EQ(stream.WriteU16(0xA55A), 1u);
    EXPECT_EQ(buffer[0], 0x5Au);
    EXPECT_EQ(buffer[1], 0xA5u);
    const uint8_t bit = 1;
    EXPECT_EQ(stream.WriteBits(&bit, 1), 0u);
    EXPECT_EQ(stream.Write("x", 1), 0xFFFFFFFFu);
}

TEST(BitStreamTest, ReadOnlyBorrowRefusesWrites)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    CHeapBitStream stream;
    // A const borrow makes the stream read-only: writes fail, the cursor stays at 0, and the data
    // is still read from the start.
    stream.Borrow(static_cast<const void*>(data), 4);
    EXPECT_EQ(stream.WriteU8(9), 0u);
    EXPECT_EQ(stream.WriteU32(9), 0u);
    EXPECT_EQ(stream.Write("ab", 2), 0xFFFFFFFFu);
    EXPECT_EQ(stream.ReadU32(), 0x04030201u);
}

TEST(BitStreamTest, FailedGrowthWritesNothing)
{
    CNoStorageBitStream stream;
    // A failed raw Write returns 0xFFFFFFFF, while typed writes and Reserve return 0.
    EXPECT_EQ(stream.Write("abc", 3), 0xFFFFFFFFu);
    EXPECT_EQ(stream.WriteU32(5), 0u);
    EXPECT_EQ(stream.Reserve(1), 0u);
    EXPECT_EQ(stream.GetLengthInBytes(), 0u);
    EXPECT_EQ(stream.GetCursor(), 0u);
    EXPECT_EQ(stream.GetBuffer()[0], 0u) << "an empty stream shows the empty text";
}

TEST(BitStreamTest, ShrinkingCutsLengthsAndCursor)
{
    CHeapBitStream stream;
    std::vector<uint8_t> bytes(100, 0xAB);
    ASSERT_EQ(stream.Write(bytes.data(), 100), 100u);
    // Resize(4) leaves a capacity of 16 bytes, and the length and cursor, which were at 100 bytes
    // (800 bits), are cut to 16 bytes and 128 bits.
    ASSERT_EQ(stream.Resize(4), 1u);
    EXPECT_EQ(stream.GetCapacity(), 16u);
    EXPECT_EQ(stream.GetLengthInBytes(), 16u);
    EXPECT_EQ(stream.GetLengthInBits(), 128u);
    EXPECT_EQ(stream.GetCursor(), 128u);
    uint8_t out = 0;
    EXPECT_EQ(stream.ReadBits(&out, 1), 0u) << "nothing may be read past the shorter buffer";
    // Resizing to 0 releases the storage, leaving no capacity and no bits.
    ASSERT_EQ(stream.Resize(0), 1u);
    EXPECT_EQ(stream.GetCapacity(), 0u);
    EXPECT_EQ(stream.GetLengthInBits(), 0u);
}

TEST(BitStreamTest, ReserveRoundsToThirtyTwoBytes)
{
    CHeapBitStream stream;
    // 33 rounds up to 64, the next multiple of 32; the smaller Reserve(10) leaves the capacity
    // unchanged.
    ASSERT_EQ(stream.Reserve(33), 1u);
    EXPECT_EQ(stream.GetCapacity(), 64u);
    ASSERT_EQ(stream.Reserve(10), 1u);
    EXPECT_EQ(stream.GetCapacity(), 64u);
}

// Values of random widths written and read back through both the bit-wise
// and the byte-wise roads, against a plain model of the bit order.
TEST(BitStreamTest, MixedWidthsRoundTripAgainstABitModel)
{
    // The fixed seed makes every run write the same items.
    std::mt19937 random(1234);
    CHeapBitStream stream;
    std::vector<bool> model;
    struct Item
    {
        uint64_t value;
        uint32_t bits;
    };
    std::vector<Item> items;
    for (int i = 0; i < 3000; ++i)
    {
        Item item{(uint64_t(random()) << 32) | random(), static_cast<uint32_t>(1 + random() % 64)};
        // Masks the value to its width; width 64 is skipped because shifting 1ull by 64 is
        // undefined.
        if (item.bits < 64)
            item.value &= (1ull << item.bits) - 1;
        // About one item in four goes through WriteU8, so byte writes land at unaligned cursors
        // between the bit writes.
        if (random() % 4 == 0)
        {
            item.bits = 8;
            item.value &= 0xFF;
            ASSERT_EQ(stream.WriteU8(static_cast<uint8_t>(item.value)), 1u);
        }
        else
        {
            ASSERT_EQ(stream.WriteBits(&item.value, item.bits), 1u);
        }
        // The model takes bits low first, the same order the stream uses.
        for (uint32_t b = 0; b < item.bits; ++b)
            model.push_back(((item.value >> b) & 1) != 0);
        items.push_back(item);
    }
    ASSERT_EQ(stream.GetLengthInBits(), model.size());
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(((stream.GetBuffer()[i / 8] >> (i % 8)) & 1) != 0, model[i]) << i;

    CHeapBitStream reader;
    // The reader gets a read-only view over the writer's own bytes.
    reader.Borrow(static_cast<const void*>(stream.GetBuffer()), stream.GetLengthInBytes());
    for (const Item& item : items)
    {
        // The value starts as all ones, so bits above the bytes the read cleared stay set and must
        // be masked off.
        uint64_t value = ~0ull;
        ASSERT_EQ(reader.ReadBits(&value, item.bits), 1u);
        // The bytes the read cleared hold the value and nothing else.
        const uint32_t clearedBits = (item.bits + 7) / 8 * 8;
        // For example, 12 bits clear 2 bytes, so the low 16 bits are compared; widths from 57 to
        // 64 compare the whole value without shifting by 64.
        const uint64_t kept = clearedBits < 64 ? value & ((1ull << clearedBits) - 1) : value;
        EXPECT_EQ(kept, item.value);
    }
}
} // namespace
