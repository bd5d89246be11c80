// Test-only writer of compressed blocks: stored blocks, and an LZW encoder
// (byte roots, END 256, CLEAR 257, codes least significant bit first) that
// follows the decoder's width rule. It is written from the block layout alone
// and shares no code with the reader, so round trips check one against the
// other. Header-only: the image tests build native files with it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zttest
{
// Packs values least significant bit first.
class CTestBitWriter
{
public:
    void Put(uint64_t value, uint32_t bits)
    {
        for (uint32_t i = 0; i < bits; ++i, ++m_Bits)
        {
            if (m_Bits % 8 == 0)
                m_Bytes.push_back(0);
            m_Bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (m_Bits % 8));
        }
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
    uint64_t m_Bits = 0;
};

// The number of bits needed to write value.
inline uint32_t BitLength(uint64_t value)
{
    uint32_t bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// The code stream of data for maximum width maxBits: a CLEAR whenever the
// table is full, END at the end (unless withEnd is false).
inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& data, uint32_t maxBits, bool withEnd = true)
{
    constexpr uint32_t kEnd = 256, kClear = 257, kFirstFree = 258;
    const uint64_t tableSize = 1ull << maxBits;
    CTestBitWriter writer;
    std::unordered_map<uint64_t, uint32_t> table;
    uint64_t nextCode = kFirstFree;
    // What the decoder will hold when it reads the next code: it adds the
    // entry for one code only when it reads the code after it.
    uint64_t decoderCount = kFirstFree;
    bool firstAfterClear = true;
    const auto emit = [&](uint32_t code)
    {
        writer.Put(code, BitLength(decoderCount));
        if (code == kClear)
        {
            decoderCount = kFirstFree;
            firstAfterClear = true;
            return;
        }
        if (!firstAfterClear)
            ++decoderCount;
        firstAfterClear = false;
    };
    if (!data.empty())
    {
        uint32_t current = data[0];
        for (size_t i = 1; i < data.size(); ++i)
        {
            const uint64_t key = (uint64_t(current) << 8) | data[i];
            const auto found = table.find(key);
            if (found != table.end())
            {
                current = found->second;
                continue;
            }
            emit(current);
            if (nextCode < tableSize)
            {
                table.emplace(key, static_cast<uint32_t>(nextCode++));
            }
            else
            {
                emit(kClear);
                table.clear();
                nextCode = kFirstFree;
            }
            current = data[i];
        }
        emit(current);
    }
    if (withEnd)
        emit(kEnd);
    return writer.Bytes();
}

// A block: width byte, u32 payload length, payload.
inline std::vector<uint8_t> MakeBlock(uint8_t width, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> block = {width};
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<uint8_t>(length >> (8 * i)));
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// The block of data: stored for width 0, else LZW-coded with that width.
inline std::vector<uint8_t> EncodeBlock(const std::vector<uint8_t>& data, uint8_t width)
{
    return MakeBlock(width, width == 0 ? data : LzwEncode(data, width));
}
} // namespace zttest
