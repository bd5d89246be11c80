// Byte strings, UTF-8/UTF-16 conversions, command-line parsers, memory
// primitives, bounded formatting, sleep and debugger output.
#include "String/ZtTLText.h"

#include "Platform/ZtPlatformDebug.h"
#include "Platform/ZtPlatformThread.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>

namespace ztstd
{
namespace
{
// What the decoders return at the terminator.
constexpr uint32_t kEndOfText = 0;

// ---- UTF-16 side ----

// Code point that a lone high surrogate (and a code point beyond Unicode)
// becomes in UTF-8.
constexpr uint32_t kUtf8Replacement = '?';

// Reads the next code point of UTF-16 text and advances past it. A lone high
// surrogate gives '?' and consumes only itself; a lone low surrogate is
// taken as it is.
template <class Unit> uint32_t NextCodePointOfUtf16(const Unit*& src)
{
    const uint32_t unit = static_cast<uint16_t>(*src++);
    if ((unit & 0xFC00) != 0xD800)
        return unit;
    const uint32_t low = static_cast<uint16_t>(*src);
    if ((low & 0xFC00) != 0xDC00)
        return kUtf8Replacement;
    ++src;
    return (((unit & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
}

// The UTF-8 bytes of a code point; returns their count (1 to 4).
uint32_t EncodeUtf8(uint32_t codePoint, uint16_t bytes[4])
{
    if (codePoint < 0x80)
    {
        bytes[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800)
    {
        bytes[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000)
    {
        bytes[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    if (codePoint <= 0x10FFFF)
    {
        bytes[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 4;
    }
    bytes[0] = kUtf8Replacement;
    return 1;
}

// Counted in 64 bits and held at 0xFFFFFFFF, so a text too long for a 32-bit
// byte count can never come out as a small one.
template <class Unit> uint32_t MeasureUtf8OfUtf16(const Unit* src)
{
    uint64_t bytes = 1;
    for (uint32_t codePoint; (codePoint = NextCodePointOfUtf16(src)) != kEndOfText;)
    {
        uint16_t encoded[4];
        bytes += EncodeUtf8(codePoint, encoded);
    }
    return bytes < UINT32_MAX ? static_cast<uint32_t>(bytes) : UINT32_MAX;
}

// ---- UTF-8 side ----

// What a malformed sequence decodes to: all 32 bits set, which becomes the
// pair 0xDBBF 0xDFFF.
constexpr uint32_t kMalformedCodePoint = 0xFFFFFFFF;

// Reads the next code point of UTF-8 text and advances past its sequence.
// The length comes from the lead byte: 2 plus the run of one bits from bit 5
// down (bit 6 is not looked at). A sequence is at most 4 bytes: a longer one
// announced is malformed. A byte that is not 10xxxxxx where one is due makes
// the sequence malformed; the text then advances by the announced length
// (a 0xFF lead by 1), but never past the terminator. A sequence cut short by
// the terminator ends the text.
uint32_t NextCodePointOfUtf8(const char*& src)
{
    const uint8_t lead = static_cast<uint8_t>(*src);
    if (lead == 0)
        return kEndOfText;
    if (lead < 0x80)
    {
        ++src;
        return lead;
    }
    uint32_t announced = 2;
    for (uint32_t bit = 0x20; bit != 0 && (lead & bit) != 0; bit >>= 1)
        ++announced;

    if (announced > 4)
    {
        const uint32_t skip = lead == 0xFF ? 1 : 4;
        uint32_t i = 1;
        while (i < skip && src[i] != 0)
            ++i;
        src += i;
        return kMalformedCodePoint;
    }

    static constexpr uint8_t kPayloadMask[5] = {0, 0, 0x3F, 0x1F, 0x0F};
    uint32_t codePoint = lead & kPayloadMask[announced];
    for (uint32_t i = 1; i < announced; ++i)
    {
        const uint8_t next = static_cast<uint8_t>(src[i]);
        if (next == 0)
        {
            src += i;
            return kEndOfText;
        }
        if ((next & 0xC0) != 0x80)
        {
            while (i < announced && src[i] != 0)
                ++i;
            src += i;
            return kMalformedCodePoint;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    src += announced;
    return codePoint;
}

// The UTF-16 units of a code point; returns their count (1 or 2).
uint32_t EncodeUtf16(uint32_t codePoint, uint16_t units[4])
{
    if (codePoint <= 0xFFFF)
    {
        units[0] = static_cast<uint16_t>(codePoint);
        return 1;
    }
    units[0] = static_cast<uint16_t>(0xD800 | (((codePoint - 0x10000) >> 10) & 0x3FF));
    units[1] = static_cast<uint16_t>(0xDC00 | (codePoint & 0x3FF));
    return 2;
}

// Both directions: decodes code points until the terminator and writes the
// units of each, cutting at the capacity with the terminator in the last slot
// (a cut may split a character or a surrogate pair).
template <class Out, class Source, class Decode, class Encode>
uint32_t Transcode(Out* dst, Source src, uint32_t capacity, Decode decode, Encode encode)
{
    if (capacity == 0)
        return 0;
    uint32_t written = 0;
    for (uint32_t codePoint; (codePoint = decode(src)) != kEndOfText;)
    {
        uint16_t units[4];
        const uint32_t count = encode(codePoint, units);
        for (uint32_t i = 0; i < count; ++i)
        {
            dst[written++] = static_cast<Out>(units[i]);
            if (written == capacity)
            {
                dst[capacity - 1] = 0;
                return capacity - 1;
            }
        }
    }
    dst[written] = 0;
    return written;
}

// ---- Command-line text ----

template <class Unit> uint32_t UnitValue(Unit unit)
{
    if constexpr (sizeof(Unit) == 1)
        return static_cast<uint8_t>(unit);
    else
        return static_cast<uint16_t>(unit);
}

uint32_t FoldAsciiUpper(uint32_t unit)
{
    return unit >= 0x41 && unit <= 0x5A ? unit | 0x20 : unit;
}

template <class Unit> int32_t CompareFolded(const Unit* a, const Unit* b)
{
    for (;; ++a, ++b)
    {
        const int32_t foldedA = static_cast<int32_t>(FoldAsciiUpper(UnitValue(*a)));
        const int32_t foldedB = static_cast<int32_t>(FoldAsciiUpper(UnitValue(*b)));
        if (foldedA != foldedB)
            return foldedA - foldedB;
        if (foldedA == 0)
            return 0;
    }
}

bool IsBlank(uint32_t unit)
{
    return (unit >= 9 && unit <= 13) || unit == 32;
}

template <class Unit> int32_t ParseInt32(const Unit* text)
{
    if (!text)
        return 0;
    while (IsBlank(UnitValue(*text)))
        ++text;
    const bool negative = UnitValue(*text) == '-';
    if (negative || UnitValue(*text) == '+')
        ++text;
    // Unsigned so the documented wrap-around is defined behaviour.
    uint32_t value = 0;
    for (uint32_t unit; (unit = UnitValue(*text)) >= '0' && unit <= '9'; ++text)
        value = value * 10 + (unit - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// Text-to-double in the "C" locale, whatever locale the process runs in.
double ParseDoubleBytes(const char* text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0))
        return strtod(text, nullptr);
    return strtod_l(text, nullptr, cLocale);
}
} // namespace

// ---- Byte strings ----

int32_t StrCmp(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const int32_t byteA = static_cast<int8_t>(*a);
        const int32_t byteB = static_cast<int8_t>(*b);
        if (byteA != byteB)
            return byteA - byteB;
        if (byteA == 0)
            return 0;
    }
}

char* StrNCpy(char* dst, const char* src, int32_t n)
{
    int32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

char* StrNCat(char* dst, const char* src, int32_t n)
{
    StrNCpy(dst + strlen(dst), src, n);
    return dst;
}

uint64_t StrLen(const char* s)
{
    return strlen(s);
}

char* UInt64ToString(uint64_t value, char* buffer, uint32_t base, uint32_t capacity)
{
    if (capacity == 0)
        return buffer;
    if (base < 2 || base > 36)
    {
        buffer[0] = 0;
        return buffer;
    }
    char reversed[64];
    uint32_t count = 0;
    do
    {
        const uint32_t digit = static_cast<uint32_t>(value % base);
        reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    uint32_t written = 0;
    while (count > 0 && written + 1 < capacity)
        buffer[written++] = reversed[--count];
    buffer[written] = 0;
    return buffer;
}

// ---- Command-line text ----

int32_t WStrICmp(const char16_t* a, const char16_t* b)
{
    return CompareFolded(a, b);
}

int32_t WStrICmp(const char* a, const char* b)
{
    return CompareFolded(a, b);
}

int32_t WToI(const char16_t* text)
{
    return ParseInt32(text);
}

int32_t WToI(const char* text)
{
    return ParseInt32(text);
}

double WToF(const char16_t* text)
{
    if (!text)
        return 0.0;
    // A number is ASCII, so the numeric prefix lies within the leading ASCII
    // units; narrow those and parse them as bytes.
    uint64_t length = 0;
    while (text[length] != 0 && text[length] < 0x80)
        ++length;
    char small[128];
    std::unique_ptr<char[]> large;
    char* narrow = small;
    if (length >= sizeof(small))
    {
        large.reset(new (std::nothrow) char[length + 1]);
        if (!large)
            return 0.0;
        narrow = large.get();
    }
    for (uint64_t i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(text[i]);
    narrow[length] = 0;
    return ParseDoubleBytes(narrow);
}

double WToF(const char* text)
{
    return text ? ParseDoubleBytes(text) : 0.0;
}

// ---- UTF conversions ----

uint32_t Utf16ToUtf8(char* dst, const uint16_t* src, uint32_t capacity)
{
    return Transcode(dst, src, capacity, &NextCodePointOfUtf16<uint16_t>, &EncodeUtf8);
}

char* Utf16ToUtf8(const char16_t* src, char* dst, int32_t capacity)
{
    if (capacity > 0)
        Transcode(dst, src, static_cast<uint32_t>(capacity), &NextCodePointOfUtf16<char16_t>, &EncodeUtf8);
    return dst;
}

uint32_t Utf8ToUtf16(uint16_t* dst, const char* src, uint32_t capacity)
{
    return Transcode(dst, src, capacity, &NextCodePointOfUtf8, &EncodeUtf16);
}

uint32_t Utf8ToUtf16(char16_t* dst, const char* src, uint32_t capacity)
{
    return Transcode(dst, src, capacity, &NextCodePointOfUtf8, &EncodeUtf16);
}

uint32_t Utf8LengthOfUtf16(const uint16_t* src)
{
    return MeasureUtf8OfUtf16(src);
}

uint32_t Utf8LengthOfUtf16(const char16_t* src)
{
    return MeasureUtf8OfUtf16(src);
}

uint64_t Utf16LengthOfUtf8(const char* src)
{
    uint64_t units = 1;
    for (uint32_t codePoint; (codePoint = NextCodePointOfUtf8(src)) != kEndOfText;)
        units += codePoint > 0xFFFF ? 2 : 1;
    return units * 2;
}

// ---- Memory, formatting, time, diagnostics ----

void* MemCpy(void* dst, const void* src, uint64_t n)
{
    return n != 0 ? memcpy(dst, src, n) : dst;
}

void MemSet(void* dst, int32_t value, uint64_t n)
{
    if (n != 0)
        memset(dst, value & 0xFF, n);
}

int32_t SPrintF(char* buffer, uint64_t size, const char* format, ...)
{
    if (size == 0)
        return -1;
    va_list arguments;
    va_start(arguments, format);
    const int result = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (result < 0)
    {
        buffer[0] = 0;
        return -1;
    }
    // The C library reports the length the whole text needs; a text that
    // needs the last byte for itself was cut.
    if (static_cast<uint64_t>(result) >= size)
        return -1;
    return result;
}

void Sleep(uint32_t milliseconds)
{
    ztplatform::SleepMilliseconds(milliseconds);
}

void DebugPrint(const char* text)
{
    if (text)
        ztplatform::WriteDebugOutput(text, strlen(text));
}
} // namespace ztstd
