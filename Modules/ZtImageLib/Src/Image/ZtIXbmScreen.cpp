// XBM files, checked before FreeImage decodes them: the header as FreeImage's
// reader takes it, which gives the size, and every value that size needs.
// That reader never sees the end of the data: it would wait for a missing
// value forever.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
// FreeImage reads an XBM file a line at a time into a 512-byte buffer and
// refuses a line that fills it; a longer line it would split where the
// reading here does not.
constexpr uint64_t kMaxXbmLineBytes = 510;

// One line of an XBM header read as scanf reads it: up to its first NUL, with
// literal text, white space of any length (none included), words (%s) and
// decimal numbers (%d). Literal text not there leaves the position as it was.
class XbmLine
{
public:
    XbmLine(const uint8_t* begin, const uint8_t* end) : m_At(begin), m_End(begin)
    {
        while (m_End != end && *m_End != 0)
            ++m_End;
    }

    bool Take(const char* text)
    {
        const uint8_t* at = m_At;
        for (; *text != 0; ++text, ++at)
            if (at == m_End || *at != static_cast<uint8_t>(*text))
                return false;
        m_At = at;
        return true;
    }

    XbmLine& SkipSpace()
    {
        while (m_At != m_End && IsSpace(*m_At))
            ++m_At;
        return *this;
    }

    bool Word(const uint8_t*& begin, const uint8_t*& end)
    {
        SkipSpace();
        begin = m_At;
        while (m_At != m_End && !IsSpace(*m_At))
            ++m_At;
        end = m_At;
        return begin != end;
    }

    // A signed number, held at 2^40 once it passes that.
    bool Number(int64_t& value)
    {
        SkipSpace();
        const bool negative = m_At != m_End && *m_At == '-';
        if (m_At != m_End && (*m_At == '-' || *m_At == '+'))
            ++m_At;
        const uint8_t* digits = m_At;
        value = 0;
        for (; m_At != m_End && *m_At >= '0' && *m_At <= '9'; ++m_At)
            value = std::min<int64_t>(value * 10 + (*m_At - '0'), int64_t(1) << 40);
        value = negative ? -value : value;
        return m_At != digits;
    }

private:
    const uint8_t* m_At;
    const uint8_t* m_End;
};

// Whether a header line declares the array, and whether of 16-bit words.
bool DeclaresXbmArray(XbmLine text, bool& words)
{
    const uint8_t *name, *nameEnd;
    if (!text.Take("static"))
        return false;
    text.SkipSpace();
    words = text.Take("short");
    return (words || text.Take("char") || (text.Take("unsigned") && text.SkipSpace().Take("char"))) &&
           text.Word(name, nameEnd);
}

// The header of an XBM file as FreeImage's reader takes it: the lines up to
// the first that declares the array (`static char NAME`, `static unsigned
// char NAME`, or `static short NAME` for the X10 layout of 16-bit words), the
// `#define NAME_width N` and `NAME_height N` lines among them (the last of
// each counts), and the values from the line after the declaration on.
struct XbmHeader
{
    int64_t width = -1;
    int64_t height = -1;
    bool words = false;
    uint64_t valuesOffset = 0;

    // False when the file declares no size of 1 to 2^31 - 1 in lines read so.
    bool Read(const uint8_t* data, uint32_t size)
    {
        for (uint64_t line = 0;;)
        {
            // FreeImage drops a last line without an end.
            const void* newline = std::memchr(data + line, '\n', size - line);
            if (newline == nullptr)
                return false;
            const uint64_t next = static_cast<uint64_t>(static_cast<const uint8_t*>(newline) - data) + 1;
            if (next - line > kMaxXbmLineBytes)
                return false;
            XbmLine text(data + line, data + next);
            const uint8_t *name, *nameEnd;
            int64_t value;
            if (text.Take("#define") && text.Word(name, nameEnd) && text.Number(value))
            {
                const uint8_t* suffix = nameEnd;
                while (suffix != name && suffix[-1] != '_')
                    --suffix;
                const std::string_view key(reinterpret_cast<const char*>(suffix),
                                           static_cast<size_t>(nameEnd - suffix));
                if (key == "width")
                    width = value;
                else if (key == "height")
                    height = value;
            }
            else if (DeclaresXbmArray(XbmLine(data + line, data + next), words))
            {
                valuesOffset = next;
                return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
            }
            line = next;
        }
    }
};

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}
} // namespace

// XBM: every value the declared size needs, (width + 7) / 8 bytes a row (the
// X10 layout pads rows to whole words), as FreeImage's reader finds them: a
// byte is a run of hex digits (a leading 0x allowed) ended by any other
// character, a word an 'x' and the four characters after it.
bool HoldsXbmValues(const uint8_t* data, uint32_t size)
{
    XbmHeader header;
    if (!header.Read(data, size))
        return false;
    const uint32_t wordPadding = header.words && header.width % 16 >= 1 && header.width % 16 <= 8 ? 1 : 0;
    const uint64_t bytes = static_cast<uint64_t>((header.width + 7) / 8 + wordPadding) * header.height;
    // FreeImage counts the bytes in a 32-bit int.
    if (bytes > INT32_MAX)
        return false;
    uint64_t at = header.valuesOffset;
    if (header.words)
    {
        for (uint64_t word = 0; word < (bytes + 1) / 2; ++word)
        {
            const void* x = std::memchr(data + at, 'x', size - at);
            if (x == nullptr)
                return false;
            at = static_cast<uint64_t>(static_cast<const uint8_t*>(x) - data) + 5;
            if (at > size)
                return false;
        }
        return true;
    }
    for (uint64_t byte = 0; byte < bytes; ++byte)
    {
        while (at < size && HexDigit(data[at]) < 0)
            ++at;
        if (at == size)
            return false;
        uint32_t value = static_cast<uint32_t>(HexDigit(data[at++]));
        for (;; ++at)
        {
            if (at == size)
                return false;
            const int digit = HexDigit(data[at]);
            if (digit >= 0)
                value = value << 4 | static_cast<uint32_t>(digit);
            else if ((data[at] | 0x20) != 'x')
                break;
            // FreeImage refuses a value past 255 and an x that is no prefix.
            if (value > 255 || (digit < 0 && value != 0))
                return false;
        }
        ++at;
    }
    return true;
}

bool ReadXbmSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    XbmHeader header;
    if (!header.Read(data, size))
        return false;
    width = static_cast<uint64_t>(header.width);
    height = static_cast<uint64_t>(header.height);
    return true;
}
