// A RIFF file of nested LIST chunks, for the tests of format detection: the
// camera-raw check that FreeImage's detection runs on files no other check
// places recurses into each chunk, until its stack runs out (from about
// 32,700 levels).
#pragma once

#include <cstdint>
#include <vector>

namespace zttest
{
inline std::vector<uint8_t> NestedRiff(uint32_t depth)
{
    std::vector<uint8_t> file;
    const auto put = [&](const char(&tag)[5], uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(tag[i]));
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    file.reserve(12 + 12ull * depth);
    put("RIFF", 4 + 12 * depth);
    for (const char c : {'A', 'V', 'I', ' '})
        file.push_back(static_cast<uint8_t>(c));
    for (uint32_t level = 0; level < depth; ++level)
    {
        put("LIST", 4 + 12 * (depth - level - 1));
        for (const char c : {'h', 'd', 'r', 'l'})
            file.push_back(static_cast<uint8_t>(c));
    }
    return file;
}
} // namespace zttest
