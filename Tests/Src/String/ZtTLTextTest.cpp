// Byte strings, UTF-8/UTF-16 conversions (valid, cut and malformed input),
// command-line parsers, memory primitives, formatting, sleep and debugger
// output. Malformed input sits in buffers sized exactly to the text so the
// sanitizer build catches any read past the terminator.
#include "String/ZtTLText.h"
#include "Platform/ZtPlatformDebug.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Units = std::vector<uint16_t>;

// A heap copy of the text with its terminator and nothing after it.
std::unique_ptr<char[]> ExactCopy(const std::string& text)
{
    // Copies size + 1 bytes so the terminator from c_str() comes along; nothing else is allocated
    // after it.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// Same exact sizing for UTF-16 text: each value is cast to Unit, so one Units list can be laid out
// as uint16_t or as char16_t, with a zero written at index size.
template <class Unit> std::unique_ptr<Unit[]> ExactUnits(const Units& units)
{
    std::unique_ptr<Unit[]> copy(new Unit[units.size() + 1]);
    for (size_t i = 0; i < units.size(); ++i)
        copy[i] = static_cast<Unit>(units[i]);
    copy[units.size()] = 0;
    return copy;
}

// Both UTF-16 -> UTF-8 signatures must agree; returns the bytes of the
// uint16_t form and checks the char16_t form against it.
std::string ToUtf8(const Units& units, uint32_t capacity, uint32_t* written)
{
    const auto source = ExactUnits<uint16_t>(units);
    // One byte more than the capacity, all '#'. The last byte is a sentinel that the conversion
    // must leave untouched, as checked below.
    std::vector<char> buffer(capacity + 1, '#');
    *written = ztstd::Utf16ToUtf8(buffer.data(), source.get(), capacity);

    const auto wide = ExactUnits<char16_t>(units);
    std::vector<char> other(capacity + 1, '#');
    // The char16_t overload takes the source first and the destination second, takes a signed
    // capacity and returns the destination pointer rather than a count.
    EXPECT_EQ(ztstd::Utf16ToUtf8(wide.get(), other.data(), static_cast<int32_t>(capacity)), other.data());
    EXPECT_EQ(buffer, other);
    EXPECT_EQ(buffer[capacity], '#') << "wrote past the capacity";
    // With capacity 0 nothing is written, so the result is empty. Otherwise written excludes the
    // terminator, so written + 1 bytes are kept. For example, {0x00E9} at capacity 16 gives
    // written 2 and the bytes "\xC3\xA9\0".
    return std::string(buffer.data(), capacity == 0 ? 0 : *written + 1);
}

Units ToUtf16(const std::string& text, uint32_t capacity, uint32_t* written)
{
    const auto source = ExactCopy(text);
    // 0x2323 is the '#' sentinel repeated in both bytes of a unit, so an untouched unit is easy to
    // tell from a written zero.
    Units buffer(capacity + 1, 0x2323);
    *written = ztstd::Utf8ToUtf16(buffer.data(), source.get(), capacity);

    std::vector<char16_t> other(capacity + 1, 0x2323);
    // Both Utf8ToUtf16 overloads take destination, source and capacity in that order, and only the
    // unit type differs. Their counts and every unit, the sentinel included, must match.
    EXPECT_EQ(ztstd::Utf8ToUtf16(other.data(), source.get(), capacity), *written);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), other.begin()));
    EXPECT_EQ(buffer[capacity], 0x2323) << "wrote past the capacity";
    // The units are kept the same way as in ToUtf8: none for capacity 0, otherwise written plus
    // the terminator.
    return Units(buffer.begin(), buffer.begin() + (capacity == 0 ? 0 : *written + 1));
}

TEST(Utf16ToUtf8, ConvertsAndCutsAtTheCapacity)
{
    struct Case
    {
        Units source;
        uint32_t capacity;
        std::string bytes; // as written, terminator included
        uint32_t written;
    };
    // The capacity counts the terminator, so "abc" at capacity 3 keeps "ab" and written is 2. A
    // high surrogate without a following low one becomes '?', while a lone low surrogate is
    // written as the three bytes ED B0 80. In the reversed pair {0xDE00, 0xD83D} the low unit is
    // encoded and the trailing high becomes '?'.
    const Case cases[] = {
        {{0x00E9}, 16, std::string("\xC3\xA9\0", 3), 2},
        {{0xD83D, 0xDE00}, 16, std::string("\xF0\x9F\x98\x80\0", 5), 4},
        {{0xD800, 'A'}, 16, std::string("?A\0", 3), 2},
        {{0xD800}, 16, std::string("?\0", 2), 1},
        {{0xDC00}, 16, std::string("\xED\xB0\x80\0", 4), 3},
        {{0xDE00, 0xD83D}, 16, std::string("\xED\xB8\x80?\0", 5), 4},
        {{'a', 'b', 'c'}, 3, std::string("ab\0", 3), 2},
        {{'a', 'b', 'c'}, 4, std::string("abc\0", 4), 3},
        {{'a', 'b', 'c'}, 1, std::string("\0", 1), 0},
        {{0x20AC}, 3, std::string("\xE2\x82\0", 3), 2}, // cut inside a character
        {{}, 1, std::string("\0", 1), 0},
    };
    for (const Case& c : cases)
    {
        uint32_t written = 0;
        // The capacity is streamed so a failure shows which case it was.
        EXPECT_EQ(ToUtf8(c.source, c.capacity, &written), c.bytes) << c.capacity;
        EXPECT_EQ(written, c.written);
    }
}

TEST(Utf16ToUtf8, CapacityZeroWritesNothing)
{
    const uint16_t source[] = {'a', 'b', 'c', 0};
    char buffer[4] = {'#', '#', '#', '#'};
    // The uint16_t form returns a count of 0, and neither form writes anything, not even a
    // terminator.
    EXPECT_EQ(ztstd::Utf16ToUtf8(buffer, source, 0), 0u);
    const char16_t wide[] = u"abc";
    EXPECT_EQ(ztstd::Utf16ToUtf8(wide, buffer, 0), buffer);
    // A negative capacity is treated like zero: the buffer is returned unchanged.
    EXPECT_EQ(ztstd::Utf16ToUtf8(wide, buffer, -5), buffer);
    EXPECT_EQ(std::string(buffer, 4), "####");
}

TEST(Utf8ToUtf16, ConvertsAndCutsAtTheCapacity)
{
    struct Case
    {
        std::string source;
        uint32_t capacity;
        Units units; // as written, terminator included
        uint32_t written;
    };
    // The decoder mirrors the encoder: ED B0 80 gives back the lone low surrogate 0xDC00. The
    // overlong C1 81 gives (0x01 << 6) | 0x01 = 0x41, 'A'. C0 80 gives 0, which ends the text, so
    // 'z' is never written and written is 1.
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00, 0}, 2},
        {"\xED\xB0\x80", 16, {0xDC00, 0}, 1},
        {"\xC3\xA9x", 16, {0x00E9, 'x', 0}, 2},
        {"\xF0\x9F\x98\x80", 2, {0xD83D, 0}, 1}, // lone high surrogate remains
        {"abc", 3, {'a', 'b', 0}, 2},
        {"abc", 4, {'a', 'b', 'c', 0}, 3},
        {"", 1, {0}, 0},
        // Overlong forms decode as they come; an overlong zero ends the text.
        {"\xC1\x81z", 16, {'A', 'z', 0}, 2},
        {"a\xC0\x80z", 16, {'a', 0}, 1},
    };
    for (const Case& c : cases)
    {
        uint32_t written = 0;
        EXPECT_EQ(ToUtf16(c.source, c.capacity, &written), c.units) << c.source;
        EXPECT_EQ(written, c.written);
    }
}

TEST(Utf8ToUtf16, MalformedInputGivesTheReplacementPairAndStopsAtTheTerminator)
{
    // This is the pair each malformed sequence turns into in the cases below.
    const uint16_t hi = 0xDBBF, lo = 0xDFFF;
    struct Case
    {
        std::string source;
        Units units;
    };
    // The lead byte's announced length is consumed whatever follows, but consumption stops at the
    // terminator. "\xF8abcd" loses F8, a, b and c and keeps 'd'. "\xF8ab" keeps nothing. "\xE2ABC"
    // skips three bytes and keeps 'C'. "\xF0A" reaches the terminator first. A stray continuation
    // byte as lead skips too: \xB8 takes four bytes, and \x80 takes two.
    const Case cases[] = {
        // Sequences cut short by the terminator end the text.
        {"\xC3", {0}},
        {"\xE2\x82", {0}},
        {"\x80", {0}},
        {"\xF0\x9F\x98", {0}},
        {"ok\xE2", {'o', 'k', 0}},
        // Leads that announce more than 4 bytes; 0xFF consumes only itself.
        {"\xF8", {hi, lo, 0}},
        {"\xFF", {hi, lo, 0}},
        {"\xFF"
         "A",
         {hi, lo, 'A', 0}},
        {"\xF8"
         "abcd",
         {hi, lo, 'd', 0}},
        {"\xF8"
         "ab",
         {hi, lo, 0}},
        {"\xFE\xFE\xFE", {hi, lo, 0}},
        {"\xB8"
         "abcd",
         {hi, lo, 'd', 0}},
        // A byte that is not a continuation: the announced length is skipped.
        {"\xC3"
         "A",
         {hi, lo, 0}},
        {"\xE2"
         "AB"
         "C",
         {hi, lo, 'C', 0}},
        {"\xE2\x82"
         "A",
         {hi, lo, 0}},
        {"\xF0"
         "A",
         {hi, lo, 0}},
        {"\x80"
         "A"
         "B",
         {hi, lo, 'B', 0}},
    };
    for (const Case& c : cases)
    {
        uint32_t written = 0;
        // A capacity of 64 is far above any case, so none is cut. PrintToString escapes the bytes,
        // which are mostly unprintable.
        EXPECT_EQ(ToUtf16(c.source, 64, &written), c.units) << testing::PrintToString(c.source);
        const auto exact = ExactCopy(c.source);
        // Utf16LengthOfUtf8 counts bytes, two per unit, terminator included. For example, "\xF8"
        // gives {hi, lo, 0}, 3 units, so 6.
        EXPECT_EQ(ztstd::Utf16LengthOfUtf8(exact.get()), 2 * c.units.size())
            << testing::PrintToString(c.source);
    }
}

TEST(UtfLengths, MatchTheSpecifiedValues)
{
    // Utf8LengthOfUtf16 counts bytes with the terminator: "" gives 1, U+20AC takes three bytes
    // plus one, and a lone high surrogate is '?' plus one.
    EXPECT_EQ(ztstd::Utf8LengthOfUtf16(u""), 1u);
    EXPECT_EQ(ztstd::Utf8LengthOfUtf16(u"\u20AC"), 4u);
    const uint16_t loneHigh[] = {0xD800, 0};
    EXPECT_EQ(ztstd::Utf8LengthOfUtf16(loneHigh), 2u);
    // "" is just the terminator unit, 2 bytes. The four-byte sequence becomes a surrogate pair
    // plus the terminator: 3 units, 6 bytes.
    EXPECT_EQ(ztstd::Utf16LengthOfUtf8(""), 2u);
    EXPECT_EQ(ztstd::Utf16LengthOfUtf8("\xF0\x9F\x98\x80"), 6u);
}

// Every length function equals what its conversion writes plus the
// terminator, on random valid and malformed text; valid text round-trips.
TEST(UtfLengths, AgreeWithTheConversionsOnRandomText)
{
    // A fixed seed makes every run see the same texts, so a failure reproduces.
    std::mt19937 random(12345);
    // These bytes sit at the edges of the ASCII, continuation and lead ranges, so cut, overlong
    // and malformed sequences turn up often.
    const uint8_t interesting[] = {'a',  0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2, 0xED,
                                   0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFC, 0xFE, 0xFF, 0xA9, 0x9F};
    for (int round = 0; round < 20000; ++round)
    {
        // Up to nine bytes, far below the 64-unit buffer, so the conversion's count is the full
        // length.
        std::string bytes(random() % 10, 'x');
        for (char& byte : bytes)
            byte = static_cast<char>(interesting[random() % sizeof(interesting)]);
        const auto source = ExactCopy(bytes);
        std::vector<uint16_t> wide(64);
        const uint32_t units = ztstd::Utf8ToUtf16(wide.data(), source.get(), 64);
        // The units written plus the terminator, at two bytes each.
        ASSERT_EQ(ztstd::Utf16LengthOfUtf8(source.get()), 2ull * (units + 1))
            << testing::PrintToString(bytes);

        Units text(random() % 8);
        // These units straddle the one-, two- and three-byte UTF-8 boundaries (0x7F/0x80,
        // 0x7FF/0x800) and both ends of each surrogate range.
        const uint16_t unitChoices[] = {'a',    0x7F,   0x80,   0x7FF,  0x800, 0xD800,
                                        0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0xE9};
        for (uint16_t& unit : text)
            unit = unitChoices[random() % (sizeof(unitChoices) / sizeof(unitChoices[0]))];
        const auto utf16 = ExactUnits<uint16_t>(text);
        std::vector<char> narrow(64);
        const uint32_t written = ztstd::Utf16ToUtf8(narrow.data(), utf16.get(), 64);
        // The byte length includes the terminator; written does not.
        ASSERT_EQ(ztstd::Utf8LengthOfUtf16(utf16.get()), written + 1);

        // Text without lone high surrogates survives the round trip.
        bool hasLoneHigh = false;
        // A high surrogate followed by a low one is a pair, and both are stepped over. A high
        // surrogate without a following low one was written as '?' and cannot come back. Lone low
        // surrogates decode back to themselves, so they do not stop the check.
        for (size_t i = 0; i < text.size(); ++i)
        {
            const bool high = (text[i] & 0xFC00) == 0xD800;
            const bool lowNext = i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00;
            if (high && !lowNext)
                hasLoneHigh = true;
            if (high && lowNext)
                ++i;
        }
        if (!hasLoneHigh)
        {
            std::vector<uint16_t> back(64);
            // narrow holds the terminator that Utf16ToUtf8 wrote, so the decoder stops at the end
            // of the text.
            const uint32_t backUnits = ztstd::Utf8ToUtf16(back.data(), narrow.data(), 64);
            ASSERT_EQ(Units(back.begin(), back.begin() + backUnits), text);
        }
    }
}

// Each byte as one UTF-16 unit, so the byte and unit forms see the same values.
std::u16string Widen(const std::string& bytes)
{
    std::u16string units;
    // The cast through uint8_t zero-extends, so 0xC3 becomes the unit 0x00C3 and not a
    // sign-extended value.
    for (char byte : bytes)
        units.push_back(static_cast<uint8_t>(byte));
    return units;
}

TEST(WStrICmp, FoldsOnlyAsciiLetters)
{
    struct Case
    {
        const char* a;
        const char* b;
        int32_t expected; // folded a unit minus folded b unit
    };
    // The result is the difference of the folded units at the first mismatch. "ab" against "a" is
    // 'b' - 0, and folding goes to lower case, since "a" against "" gives 0x61. '@'/'`' and
    // '['/'{' differ by 0x20 like letter pairs but are not folded.
    const Case cases[] = {
        {"FILE", "file", 0},
        {"-BC7", "-bc7", 0},
        {"a", "b", -1},
        {"ab", "a", 0x62},
        {"@", "`", 0x40 - 0x60},
        {"[", "{", 0x5B - 0x7B},
        {"", "", 0},
        {"a", "", 'a'},
        {"\xC3\x89", "\xC3\xA9", 0x89 - 0xA9}, // non-ASCII letters are not folded
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ztstd::WStrICmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(ztstd::WStrICmp(Widen(c.a).c_str(), Widen(c.b).c_str()), c.expected) << c.a << " / " << c.b;
    }
    // U+00C9 and U+00E9 are the upper and lower case É; the wide form does not fold outside ASCII
    // either.
    EXPECT_NE(ztstd::WStrICmp(u"\u00C9", u"\u00E9"), 0);
}

TEST(WToI, ParsesTheLeadingDecimalNumberWithWrapAround)
{
    struct Case
    {
        const char* text;
        int32_t expected;
    };
    // The value is accumulated modulo 2^32. 2147483648 wraps to INT_MIN, and 4294967297 = 2^32 + 1
    // wraps to 1. A sign must be followed directly by a digit, so "+-3" gives 0, and parsing stops
    // at the first non-digit.
    const Case cases[] = {
        {" -42x", -42},
        {"+7", 7},
        {"", 0},
        {"2147483648", INT_MIN},
        {"4294967297", 1},
        {"\t\n\v\f\r 12", 12},
        {"-", 0},
        {"+-3", 0},
        {"px", 0},
        {"12px", 12},
        {"-2147483648", INT_MIN},
        {"007", 7},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ztstd::WToI(c.text), c.expected) << c.text;
        EXPECT_EQ(ztstd::WToI(Widen(c.text).c_str()), c.expected) << c.text;
    }
    // A null string gives 0 in both forms.
    EXPECT_EQ(ztstd::WToI(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(ztstd::WToI(static_cast<const char16_t*>(nullptr)), 0);
}

TEST(WToF, ParsesTheLongestNumericPrefix)
{
    struct Case
    {
        std::string text;
        double expected;
    };
    // "1e400" overflows to HUGE_VAL. "7,5" stops at the comma, so only '.' separates decimals.
    const Case cases[] = {
        {"1.5", 1.5},
        {"  -2.25e2x", -225.0},
        {"", 0.0},
        {"abc", 0.0},
        {".5", 0.5},
        {"2.2", 2.2},
        {"1e400", HUGE_VAL},
        {"7,5", 7.0},
        {std::string(300, '0') + "1.25", 1.25}, // longer than any stack buffer
    };
    for (const Case& c : cases)
    {
        // EXPECT_EQ compares doubles exactly, so "2.2" must parse to the same double as the
        // literal 2.2.
        EXPECT_EQ(ztstd::WToF(c.text.c_str()), c.expected) << c.text;
        EXPECT_EQ(ztstd::WToF(Widen(c.text).c_str()), c.expected) << c.text;
    }
    // A non-ASCII unit ends the number: after it, nothing more is read.
    EXPECT_EQ(ztstd::WToF(u"3.5\u00E9"), 3.5);
    EXPECT_EQ(ztstd::WToF(u"3\u00E9.5"), 3.0);
    EXPECT_EQ(ztstd::WToF(static_cast<const char*>(nullptr)), 0.0);
    EXPECT_EQ(ztstd::WToF(static_cast<const char16_t*>(nullptr)), 0.0);
}

TEST(ByteStrings, StrCmpComparesSignedBytes)
{
    // The result is the byte difference at the first mismatch, so "ab" against "abc" gives 0 -
    // 'c'.
    EXPECT_EQ(ztstd::StrCmp("abc", "abc"), 0);
    EXPECT_EQ(ztstd::StrCmp("abc", "abd"), -1);
    EXPECT_EQ(ztstd::StrCmp("ab", "abc"), -'c');
    // Bytes compare as signed char: 0x80 is -128, so the result is -128 - 'a' = -225, and high
    // bytes sort before ASCII.
    EXPECT_EQ(ztstd::StrCmp("\x80", "a"), -128 - 'a');
    EXPECT_EQ(ztstd::StrCmp("", ""), 0);
}

TEST(ByteStrings, StrNCpyAndStrNCatWriteAtMostNPlusOneBytes)
{
    struct Case
    {
        const char* initial; // dst before (null: StrNCpy)
        const char* src;
        int32_t n;
        const char* expected;
    };
    // StrNCpy copies at most n characters and terminates: "abcdef" with n 3 gives "abc". StrNCat
    // appends at most n after the existing text. Zero or negative n writes only the terminator for
    // StrNCpy and leaves the text unchanged for StrNCat.
    const Case cases[] = {
        {nullptr, "abcdef", 3, "abc"}, {nullptr, "ab", 5, "ab"}, {nullptr, "abc", 0, ""},
        {nullptr, "abc", -4, ""},      {"ab", "cde", 2, "abcd"}, {"ab", "cde", 0, "ab"},
        {"", "xyz", 9, "xyz"},         {"ab", "cde", -1, "ab"},
    };
    for (const Case& c : cases)
    {
        char buffer[16];
        // 0x55 marks bytes never written.
        memset(buffer, 0x55, sizeof(buffer));
        size_t start = 0;
        char* result;
        if (c.initial)
        {
            strcpy(buffer, c.initial);
            start = strlen(c.initial);
            result = ztstd::StrNCat(buffer, c.src, c.n);
        }
        else
        {
            result = ztstd::StrNCpy(buffer, c.src, c.n);
        }
        EXPECT_EQ(result, buffer);
        EXPECT_STREQ(buffer, c.expected);
        // Nothing beyond the terminator, and at most n + 1 bytes past the start.
        const size_t end = strlen(buffer) + 1;
        // For StrNCat, start is the old terminator's position. For example, "ab" + "cde" with n 2
        // ends at 5, and 5 - 2 = 3 <= n + 1.
        EXPECT_LE(end - start, static_cast<size_t>(std::max(c.n, 0)) + 1);
        for (size_t i = end; i < sizeof(buffer); ++i)
            EXPECT_EQ(buffer[i], 0x55) << c.src << " byte " << i;
    }
    EXPECT_EQ(ztstd::StrLen("hello"), 5u);
    EXPECT_EQ(ztstd::StrLen(""), 0u);
}

TEST(ByteStrings, UInt64ToString)
{
    struct Case
    {
        uint64_t value;
        uint32_t base;
        uint32_t capacity;
        const char* expected;
    };
    // The capacity counts the terminator, so 0xABC at capacity 3 keeps the two leading digits
    // "AB". Digits above 9 are upper-case letters, and base 36 writes 35 as 'Z'. Bases outside
    // 2..36 give "". kUInt64TextCapacity must hold 64 binary digits.
    const Case cases[] = {
        {255, 16, 17, "FF"},
        {0, 10, 2, "0"},
        {0x7FFE0000ABCDull, 16, 17, "7FFE0000ABCD"},
        {~0ull, 2, ztstd::kUInt64TextCapacity,
         "1111111111111111111111111111111111111111111111111111111111111111"},
        {~0ull, 10, 21, "18446744073709551615"},
        {35, 36, 4, "Z"},
        {0xABC, 16, 3, "AB"}, // cut, most significant digits kept
        {0xABC, 16, 1, ""},
        {10, 1, 8, ""}, // bases that cannot be written
        {10, 0, 8, ""},
        {10, 37, 8, ""},
    };
    for (const Case& c : cases)
    {
        char buffer[80];
        memset(buffer, 0x55, sizeof(buffer));
        EXPECT_EQ(ztstd::UInt64ToString(c.value, buffer, c.base, c.capacity), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " base " << c.base;
        // The byte at index capacity must still be 0x55: the terminator counts against the
        // capacity.
        EXPECT_EQ(buffer[c.capacity], 0x55);
    }
    char untouched = 0x55;
    // A capacity of 0 writes no byte at all.
    ztstd::UInt64ToString(1, &untouched, 10, 0);
    EXPECT_EQ(untouched, 0x55);
}

TEST(Memory, CopyAndFillEveryAlignment)
{
    // Since 7 is odd, i * 7 + 1 gives 64 distinct bytes, so a byte copied from the wrong offset is
    // caught.
    uint8_t source[64];
    for (int i = 0; i < 64; ++i)
        source[i] = static_cast<uint8_t>(i * 7 + 1);
    // Destination and source offsets 0..7 with lengths 0..39 put the start and end of each range
    // at every position within an 8-byte word.
    for (int dstOffset = 0; dstOffset < 8; ++dstOffset)
        for (int srcOffset = 0; srcOffset < 8; ++srcOffset)
            for (int n = 0; n < 40; ++n)
            {
                uint8_t target[64];
                memset(target, 0xEE, sizeof(target));
                EXPECT_EQ(ztstd::MemCpy(target + dstOffset, source + srcOffset, n), target + dstOffset);
                for (int i = 0; i < 64; ++i)
                {
                    const bool inside = i >= dstOffset && i < dstOffset + n;
                    ASSERT_EQ(target[i], inside ? source[srcOffset + i - dstOffset] : 0xEE);
                }
                memset(target, 0xEE, sizeof(target));
                // Only the low byte of 0x1AB, 0xAB, is stored, as the expected values show.
                ztstd::MemSet(target + dstOffset, 0x1AB, n);
                for (int i = 0; i < 64; ++i)
                {
                    const bool inside = i >= dstOffset && i < dstOffset + n;
                    ASSERT_EQ(target[i], inside ? 0xAB : 0xEE);
                }
            }
    // Zero lengths with null pointers must not touch memory; MemCpy still returns the destination.
    EXPECT_EQ(ztstd::MemCpy(nullptr, nullptr, 0), nullptr);
    ztstd::MemSet(nullptr, 0, 0);
}

TEST(SPrintF, ReturnsTheCountOrMinusOneWhenCut)
{
    char buffer[8];
    memset(buffer, 0x55, sizeof(buffer));
    // The capacity counts the terminator: "hello" needs 6 and fits, returning 5 characters.
    // "hello!" needs 7, so -1 is returned, the text is cut to what fits and buffer[6] stays 0x55.
    EXPECT_EQ(ztstd::SPrintF(buffer, 6, "%s", "hello"), 5); // exact fit
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(ztstd::SPrintF(buffer, 6, "%s!", "hello"), -1);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(buffer[6], 0x55);
    EXPECT_EQ(ztstd::SPrintF(buffer, 1, "%d", 7), -1);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'z';
    // With capacity 0 the result is -1 and nothing is written.
    EXPECT_EQ(ztstd::SPrintF(buffer, 0, "%d", 7), -1);
    EXPECT_EQ(buffer[0], 'z');
    const char expected[] = "2 allocations not released (CAllocator).\r\n";
    char report[128];
    EXPECT_EQ(ztstd::SPrintF(report, sizeof(report), "%d allocations not released (CAllocator).\r\n", 2),
              static_cast<int32_t>(strlen(expected)));
    EXPECT_STREQ(report, expected);
}

TEST(Sleep, SuspendsForAtLeastTheGivenTime)
{
    // steady_clock is monotonic, so a change to the system clock cannot shorten the measured time.
    const auto start = std::chrono::steady_clock::now();
    ztstd::Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // Sleep(0) only has to return.
    ztstd::Sleep(0);
}

TEST(DebugPrint, WritesTheWholeTextAsUtf8)
{
    // Lengths around 255 and far beyond it check that long text comes out whole. The raw 0xFF byte
    // must pass through byte for byte, and the empty text must produce nothing.
    std::vector<std::string> texts = {std::string(254, 'a'),
                                      std::string(255, 'b'),
                                      std::string(300, 'c'),
                                      std::string(5000, 'd'),
                                      "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n",
                                      "raw \xFF bytes",
                                      ""};
    for (const std::string& text : texts)
    {
        // A new capture for each text, so Text() holds only that text.
        ztplatform::CDebugCapture capture;
        ztstd::DebugPrint(text.c_str());
        EXPECT_EQ(capture.Text(), text);
    }
    ztplatform::CDebugCapture capture;
    // A null text prints nothing.
    ztstd::DebugPrint(nullptr);
    EXPECT_EQ(capture.Text(), "");
}

TEST(DebugPrint, CapturesNestAndRestoreTheirPredecessor)
{
    ztplatform::CDebugCapture outer;
    ztstd::DebugPrint("one ");
    {
        // While inner exists it takes the output. Its destruction hands output back to outer, so
        // outer never sees "two".
        ztplatform::CDebugCapture inner;
        ztstd::DebugPrint("two");
        EXPECT_EQ(inner.Text(), "two");
    }
    ztstd::DebugPrint("three");
    EXPECT_EQ(outer.Text(), "one three");
}
} // namespace
