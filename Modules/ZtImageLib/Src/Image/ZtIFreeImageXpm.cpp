// XPM files as C source: the quoted strings in order are the header ("width
// height colours characters-per-pixel"), one string per colour (a code of
// characters-per-pixel characters, then keys and values), and one string per
// pixel row. FreeImage takes quoted strings wherever they are, comments
// included, and so are they taken here.
#include "Image/ZtIFreeImageXpm.h"

#include <algorithm>
#include <charconv>

namespace
{
// The quoted strings of the file one after another.
class XpmStrings
{
public:
    XpmStrings(const uint8_t* data, uint64_t size) : m_Text(reinterpret_cast<const char*>(data), size) {}

    // The next string; false when there is none.
    bool Next(std::string_view& string)
    {
        const size_t start = m_Text.find('"', m_At);
        const size_t end = start == std::string_view::npos ? start : m_Text.find('"', start + 1);
        if (end == std::string_view::npos)
            return false;
        string = m_Text.substr(start + 1, end - start - 1);
        m_At = end + 1;
        return true;
    }

private:
    std::string_view m_Text;
    size_t m_At = 0;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next word of text from at on; empty at the end.
std::string_view NextWord(std::string_view text, size_t& at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    const size_t start = at;
    while (at < text.size() && !IsBlank(text[at]))
        ++at;
    return text.substr(start, at - start);
}

bool ReadNumber(std::string_view text, size_t& at, uint64_t& value)
{
    const std::string_view word = NextWord(text, at);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

bool IsKey(std::string_view word)
{
    return word == "c" || word == "m" || word == "s" || word == "g" || word == "g4";
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y)
                                              {
                                                  const auto lower = [](char c)
                                                  { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
                                                  return lower(x) == lower(y);
                                              });
}

// Whether the colour (the words after its code) is None for colour displays:
// the value of its c key, which may run over several words up to the next key.
bool IsNoneColour(std::string_view definition)
{
    size_t at = 0;
    for (std::string_view word = NextWord(definition, at); !word.empty(); word = NextWord(definition, at))
    {
        if (word != "c")
            continue;
        const size_t valueStart = at;
        size_t valueEnd = at;
        for (size_t next = at;;)
        {
            const std::string_view value = NextWord(definition, next);
            if (value.empty() || IsKey(value))
                break;
            valueEnd = next;
        }
        std::string_view value = definition.substr(valueStart, valueEnd - valueStart);
        while (!value.empty() && IsBlank(value.front()))
            value.remove_prefix(1);
        return EqualsIgnoringCase(value, "None");
    }
    return false;
}
} // namespace

bool CXpmTransparency::Read(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height)
{
    m_Rows.clear();
    m_NoneCodes.clear();
    XpmStrings strings(data, size);
    std::string_view header;
    uint64_t columns = 0, rows = 0, colours = 0, charsPerPixel = 0;
    size_t at = 0;
    if (!strings.Next(header) || !ReadNumber(header, at, columns) || !ReadNumber(header, at, rows) ||
        !ReadNumber(header, at, colours) || !ReadNumber(header, at, charsPerPixel) || columns != width ||
        rows != height || charsPerPixel == 0 || charsPerPixel > size)
        return false;
    // Every colour takes a string of the file: a count beyond its size is none FreeImage read.
    if (colours > size)
        return false;
    for (uint64_t i = 0; i < colours; ++i)
    {
        std::string_view colour;
        if (!strings.Next(colour) || colour.size() < charsPerPixel)
            return false;
        if (IsNoneColour(colour.substr(charsPerPixel)))
            m_NoneCodes.push_back(colour.substr(0, charsPerPixel));
    }
    if (m_NoneCodes.empty())
        return false;
    std::sort(m_NoneCodes.begin(), m_NoneCodes.end());
    m_Rows.reserve(height);
    for (uint32_t y = 0; y < height; ++y)
    {
        std::string_view row;
        if (!strings.Next(row) || row.size() / charsPerPixel < width)
            return false;
        m_Rows.push_back(row);
    }
    m_CharsPerPixel = static_cast<uint32_t>(charsPerPixel);
    return true;
}

bool CXpmTransparency::IsTransparent(uint32_t x, uint32_t y) const
{
    const std::string_view code = m_Rows[y].substr(static_cast<size_t>(x) * m_CharsPerPixel, m_CharsPerPixel);
    return std::binary_search(m_NoneCodes.begin(), m_NoneCodes.end(), code);
}
