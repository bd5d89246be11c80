// Compressed blocks and the LZW decoder: the block examples of the format,
// round trips against an independent test encoder across every code width,
// and a table of malformed, truncated and oversized blocks that must fail
// cleanly without appending anything.
#include "Misc/ZtCMisc.h"

#include "Heap/ZtTLHeap.h"

#include "Platform/ZtPlatformDebug.h"
#include "Platform/ZtPlatformHeap.h"
#include "Src/Misc/LzwTestEncoder.h"
#include "Stream/ZtTLBitStream.h"
#include "Stream/ZtTLMemoryStream.h"
#include "String/ZtTLString.h"
#include "Support/MainHeapEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

[[maybe_unused]] static testing::Environment* const g_MainHeapEnvironment =
    testing::AddGlobalTestEnvironment(new zttest::MainHeapEnvironment);

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads one block from bytes; the result and what was appended to a
// destination that already held "<<".
struct BlockResult
{
    uint32_t result;
    Bytes appended;
};

BlockResult ReadBlock(const Bytes& bytes, uint64_t maxDecoded = kMaxDecodedBlockBytes)
{
    CMemoryStream source(static_cast<const void*>(bytes.data()), bytes.size());
    CByteVector destination;
    const uint8_t prefix[2] = {'<', '<'};
    EXPECT_EQ(destination.Append(prefix, 2), 1u);
    BlockResult out{CMisc::ReadCompressedBlock(source, destination, maxDecoded), {}};
    EXPECT_GE(destination.GetSize(), 2u);
    EXPECT_EQ(destination[0], '<');
    out.appended.assign(destination.GetData() + 2, destination.GetData() + destination.GetSize());
    return out;
}

// Has no storage to give.
class CEmptyAllocatorForTests : public CAllocator
{
public:
    void* Alloc(uint64_t) override { return nullptr; }
    void* Realloc(void*, uint64_t) override { return nullptr; }
    void Free(void*) override {}
} g_EmptyAllocatorForTests;

// Serves blocks from malloc and records the sizes asked for.
class CRecordingAllocator : public CAllocator
{
public:
    void* Alloc(uint64_t size) override
    {
        m_Requests.push_back(size);
        return std::malloc(size ? size : 1);
    }
    void* Realloc(void* block, uint64_t size) override
    {
        m_Requests.push_back(size);
        return std::realloc(block, size ? size : 1);
    }
    void Free(void* block) override { std::free(block); }
    std::vector<uint64_t> m_Requests;
};

Bytes RandomBytes(size_t n, uint32_t alphabet, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes data(n);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random() % alphabet);
    return data;
}

TEST(CompressedBlockTest, FormatExamples)
{
    struct Case
    {
        const char* name;
        Bytes block;
        Bytes expected;
    } cases[] = {
        {"stored", {0x00, 0x03, 0, 0, 0, 0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
        {"next free code", {0x0C, 0x04, 0, 0, 0, 0x61, 0x04, 0x02, 0x04}, {0x61, 0x61, 0x61}},
        {"known string", {0x0C, 0x05, 0, 0, 0, 0x61, 0xC4, 0x08, 0x04, 0x08}, {0x61, 0x62, 0x61, 0x62}},
        {"empty stored", {0x00, 0, 0, 0, 0}, {}},
        {"empty width 9", {0x09, 0, 0, 0, 0}, {}},
        {"empty width 24", {0x18, 0, 0, 0, 0}, {}},
        // 97 then 7 bits: fewer than one code, ignored.
        {"trailing bits", {0x0C, 0x02, 0, 0, 0, 0x61, 0x7E}, {0x61}},
    };
    for (const Case& c : cases)
    {
        const BlockResult r = ReadBlock(c.block);
        EXPECT_NE(r.result, 0u) << c.name;
        EXPECT_EQ(r.appended, c.expected) << c.name;
    }
}

TEST(CompressedBlockTest, RoundTripsAtEveryWidth)
{
    const Bytes inputs[] = {
        {},
        {42},
        Bytes(5000, 7),            // long runs: strings grow by one byte per code
        RandomBytes(20000, 4, 1),  // many entries: width changes and full tables
        RandomBytes(3000, 256, 2), // little repetition
    };
    for (uint8_t width = 9; width <= 24; ++width)
    {
        for (const Bytes& input : inputs)
        {
            const BlockResult r = ReadBlock(zttest::EncodeBlock(input, width));
            ASSERT_NE(r.result, 0u) << "width " << int(width) << " size " << input.size();
            ASSERT_EQ(r.appended, input) << "width " << int(width) << " size " << input.size();
        }
    }
    const Bytes stored = RandomBytes(200000, 256, 3);
    EXPECT_EQ(ReadBlock(zttest::EncodeBlock(stored, 0)).appended, stored);
}

TEST(CompressedBlockTest, AStreamWithoutEndStopsAtItsLastWholeCode)
{
    const Bytes input = RandomBytes(700, 3, 4);
    const BlockResult r = ReadBlock(zttest::MakeBlock(10, zttest::LzwEncode(input, 10, false)));
    EXPECT_NE(r.result, 0u);
    EXPECT_EQ(r.appended, input);
}

TEST(CompressedBlockTest, ClearThenALiteralStartsAfresh)
{
    zttest::CTestBitWriter codes;
    codes.Put('a', 9);
    codes.Put('b', 9); // adds "ab" as 258
    codes.Put(257, 9); // CLEAR
    codes.Put('c', 9); // a new start: nothing added
    codes.Put(258, 9); // the next free code again: "cc"
    codes.Put(256, 9);
    const BlockResult r = ReadBlock(zttest::MakeBlock(12, codes.Bytes()));
    EXPECT_NE(r.result, 0u);
    EXPECT_EQ(r.appended, (Bytes{'a', 'b', 'c', 'c', 'c'}));
}

// Blocks that must fail with nothing appended.
TEST(CompressedBlockTest, MalformedBlocksFailCleanly)
{
    const auto codeStream = [](std::initializer_list<uint32_t> values, uint32_t bits = 9)
    {
        zttest::CTestBitWriter writer;
        for (uint32_t value : values)
            writer.Put(value, bits);
        return writer.Bytes();
    };
    Bytes huge = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    Bytes hugeCoded = {0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x04};
    struct Case
    {
        const char* name;
        Bytes block;
    } cases[] = {
        {"no bytes", {}},
        {"width only", {0x00}},
        {"short length", {0x00, 0x03, 0x00, 0x00}},
        {"short stored payload", {0x00, 0x04, 0, 0, 0, 1, 2, 3}},
        {"short coded payload", {0x0C, 0x05, 0, 0, 0, 0x61, 0xC4}},
        {"length near 4 GiB, stored", huge},
        {"length near 2 GiB, coded", hugeCoded},
        {"first code 300", zttest::MakeBlock(12, codeStream({300, 256}))},
        {"first code is the next free one", zttest::MakeBlock(12, codeStream({258, 256}))},
        {"code beyond the next free one", zttest::MakeBlock(12, codeStream({'a', 'b', 260, 256}))},
        {"width 25", zttest::MakeBlock(25, codeStream({'a', 256}))},
        {"width 32", zttest::MakeBlock(32, codeStream({'a', 256}))},
        {"width 255", zttest::MakeBlock(255, {})},
        {"width 1", zttest::MakeBlock(1, {})},
    };
    ztplatform::CDebugCapture capture; // width 1 explains itself there
    for (const Case& c : cases)
    {
        const BlockResult r = ReadBlock(c.block);
        EXPECT_EQ(r.result, 0u) << c.name;
        EXPECT_TRUE(r.appended.empty()) << c.name;
    }
}

// With M = 9 the table holds 512 entries (0-511); the 255th code after the
// start adds entry 511, so the next code is read with 10 bits and may only be
// CLEAR or END.
TEST(CompressedBlockTest, AFullTableTakesOnlyClearOrEnd)
{
    const auto stream = [](uint32_t lastCode)
    {
        zttest::CTestBitWriter writer;
        uint32_t count = 258;
        writer.Put('a', 9);
        for (int i = 0; i < 253; ++i)
        {
            writer.Put('a', zttest::BitLength(count));
            ++count;
        }
        writer.Put('b', zttest::BitLength(count)); // adds entry 511
        ++count;
        writer.Put(lastCode, zttest::BitLength(count));
        return zttest::MakeBlock(9, writer.Bytes());
    };
    EXPECT_NE(ReadBlock(stream(256)).result, 0u);
    EXPECT_EQ(ReadBlock(stream(256)).appended.size(), 255u);
    EXPECT_EQ(ReadBlock(stream('a')).result, 0u);
    EXPECT_NE(ReadBlock(stream(257)).result, 0u);
}

TEST(CompressedBlockTest, TooNarrowAWidthSaysSo)
{
    ztplatform::CDebugCapture capture;
    const BlockResult r = ReadBlock(zttest::MakeBlock(8, {0x61, 0x00}));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(capture.Text(),
              "CLzwDecodingDict::InitializeDictionary(): Maximum bits is too small for the given "
              "root length.\r\n");
    capture.Clear();
    EXPECT_EQ(ReadBlock(zttest::MakeBlock(8, {})).result, 0u) << "an empty stream fails too";
}

// Neither a length field nor a wide code width may make the reader take
// storage beyond what the block really holds: the main heap (which keeps what
// it grew to) must not grow by more than a little.
TEST(CompressedBlockTest, ClaimsTakeNoStorage)
{
    const Bytes blocks[] = {
        {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},           // stored, 4 GiB claimed
        {0x18, 0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x00},        // coded, 2 GiB claimed
        zttest::EncodeBlock(RandomBytes(100, 256, 5), 24), // 2^24 entries allowed
    };
    const uint64_t before = g_MainHeap.GetTotal();
    for (const Bytes& block : blocks)
        ReadBlock(block);
    EXPECT_LT(g_MainHeap.GetTotal() - before, 4u << 20);
}

// Highly repetitive data decodes to far more than its payload; a caller's
// limit stops it, both for coded and for stored blocks.
TEST(CompressedBlockTest, DecodedSizeLimit)
{
    const Bytes input(100000, 'z');
    const Bytes block = zttest::EncodeBlock(input, 16);
    EXPECT_LT(block.size(), 2000u);
    EXPECT_NE(ReadBlock(block, input.size()).result, 0u);
    const BlockResult r = ReadBlock(block, input.size() - 1);
    EXPECT_EQ(r.result, 0u);
    EXPECT_TRUE(r.appended.empty());
    EXPECT_EQ(ReadBlock(zttest::EncodeBlock(Bytes(10, 1), 0), 9).result, 0u);
}

// What a block could decode to at most: a stored block its payload; a code
// stream (no code under 9 bits, the k-th code at most k bytes) quadratic in
// its codes, which the flattest data nearly reaches. A caller's least size
// beyond it refuses the block before anything is read or allocated.
TEST(CompressedBlockTest, MostDecodedBytesBoundsWhatABlockCanGive)
{
    EXPECT_EQ(CMisc::MostDecodedBytes(0, 1000), 1000u);
    EXPECT_EQ(CMisc::MostDecodedBytes(12, 9), 8u * 9 / 2);
    const Bytes flat(1 << 20, 'z');
    const Bytes block = zttest::EncodeBlock(flat, 16);
    const uint32_t payload = static_cast<uint32_t>(block.size() - 5);
    EXPECT_GE(CMisc::MostDecodedBytes(16, payload), flat.size());
    EXPECT_LT(CMisc::MostDecodedBytes(16, payload), 4 * flat.size());

    const uint64_t most = CMisc::MostDecodedBytes(16, payload);
    CMemoryStream source(static_cast<const void*>(block.data()), block.size());
    CByteVector destination(&g_EmptyAllocatorForTests);
    EXPECT_EQ(CMisc::ReadCompressedBlock(source, destination, kMaxDecodedBlockBytes, most + 1), 0u);
    EXPECT_EQ(source.GetPos(), 5u) << "the payload is not read";
    CMemoryStream again(static_cast<const void*>(block.data()), block.size());
    CByteVector whole;
    ASSERT_NE(CMisc::ReadCompressedBlock(again, whole, kMaxDecodedBlockBytes, flat.size()), 0u);
    EXPECT_EQ(Bytes(whole.begin(), whole.end()), flat);
}

// A code stream is decoded straight into its destination: storage for the
// least size is taken once, before decoding, and no second copy of the
// decoded bytes is held anywhere in the heaps (so no block of their size is
// asked of the operating system).
TEST(CompressedBlockTest, CodeStreamsDecodeStraightIntoTheirDestination)
{
    const Bytes flat(4 << 20, 'q');
    const Bytes block = zttest::EncodeBlock(flat, 16);
    CRecordingAllocator recorder;
    {
        CByteVector destination(&recorder);
        CMemoryStream source(static_cast<const void*>(block.data()), block.size());
        g_MainHeap.Trim();
        ztplatform::PlatformHeapResetTestHooks();
        ASSERT_NE(CMisc::ReadCompressedBlock(source, destination, flat.size(), flat.size()), 0u);
        uint64_t sizes[4096];
        const uint32_t count = ztplatform::PlatformHeapRequestLog(sizes, 4096);
        ztplatform::PlatformHeapResetTestHooks();
        for (uint32_t i = 0; i < count && i < 4096; ++i)
            EXPECT_LT(sizes[i], 1u << 20);
        EXPECT_EQ(Bytes(destination.begin(), destination.end()), flat);
    }
    EXPECT_EQ(recorder.m_Requests, std::vector<uint64_t>{flat.size()});
}

// Blocks read from a bit stream, as the image reader does, one after another.
TEST(CompressedBlockTest, ConsecutiveBlocksFromABitStream)
{
    Bytes file = zttest::EncodeBlock({1, 2, 3}, 0);
    const Bytes second = zttest::EncodeBlock(Bytes(50, 9), 12);
    file.insert(file.end(), second.begin(), second.end());
    CHeapBitStream source;
    source.Borrow(static_cast<const void*>(file.data()), static_cast<uint32_t>(file.size()));
    CByteVector destination;
    ASSERT_NE(CMisc::ReadCompressedBlock(source, destination), 0u);
    ASSERT_NE(CMisc::ReadCompressedBlock(source, destination), 0u);
    EXPECT_EQ(destination.GetSize(), 53u);
    EXPECT_EQ(CMisc::ReadCompressedBlock(source, destination), 0u) << "nothing left";
}

TEST(LzwDictionaryTest, EntriesStringsAndWidth)
{
    CLzwDecodingDict dictionary;
    dictionary.InitializeDictionary(256, 9);
    EXPECT_EQ(dictionary.GetCount(), 258u);
    EXPECT_EQ(dictionary.GetWidth(), 9u);
    EXPECT_TRUE(dictionary.IsEndCode(256));
    EXPECT_TRUE(dictionary.IsClearCode(257));
    ASSERT_EQ(dictionary.AddEntry('a', 'b'), 1u); // 258 = "ab"
    ASSERT_EQ(dictionary.AddEntry(258, 'c'), 1u); // 259 = "abc"
    CString text;
    ASSERT_EQ(dictionary.GetString(259, text), 1u);
    EXPECT_STREQ(text.GetString(), "cba") << "last byte first";
    EXPECT_EQ(dictionary.GetString(260, text), 0u);
    EXPECT_EQ(dictionary.AddEntry(300, 'x'), 0u) << "no entry 300 yet";
    EXPECT_EQ(dictionary.AddEntry(261, 'x'), 0u) << "a prefix past the next entry";
    while (dictionary.GetCount() < 512)
        ASSERT_EQ(dictionary.AddEntry('a', 'a'), 1u);
    EXPECT_EQ(dictionary.GetWidth(), 10u);
    EXPECT_EQ(dictionary.AddEntry('a', 'a'), 0u) << "full";
}

TEST(LzwDictionaryTest, DecodeIntoAFixedBufferStopsWhenItIsFull)
{
    const Bytes codes = zttest::LzwEncode(Bytes(40, 'q'), 12);
    CHeapBitStream input;
    input.Borrow(static_cast<const void*>(codes.data()), static_cast<uint32_t>(codes.size()));
    uint8_t buffer[39];
    CMemoryStream output(static_cast<void*>(buffer), sizeof(buffer));
    CLzwDecodingDict dictionary;
    EXPECT_EQ(dictionary.Decode(input, 256, 12, output, 1), 0u);

    CHeapBitStream again;
    again.Borrow(static_cast<const void*>(codes.data()), static_cast<uint32_t>(codes.size()));
    uint8_t enough[40];
    CMemoryStream fits(static_cast<void*>(enough), sizeof(enough));
    EXPECT_NE(dictionary.Decode(again, 256, 12, fits, 1), 0u);
    EXPECT_EQ(fits.GetPos(), 40u);
}
} // namespace
