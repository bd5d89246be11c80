// XPM files through the FreeImage bridge, written here as text: a colour
// named None is transparent, whichever way FreeImage stores the image (palette
// indices up to 256 colours, 24-bit pixels beyond), and an XPM without it
// comes out as before.
#include "Image/ZtIImage.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using zttest::Bytes;

// The code of colour i in codes of two characters, the first of them a space
// for the first 64 colours.
std::string Code(uint32_t i)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
    return std::string(1, i < 64 ? ' ' : letters[i / 64 % 64]) + letters[i % 64];
}

// An XPM of width x height whose pixel (x, y) is colour (x + 3 y) mod colours;
// colour 0 is defined by noneDefinition (such as "c None"), colour i > 0 is
// #RRGGBB of Rgb(i).
uint32_t Rgb(uint32_t i)
{
    return (i * 2654435761u) >> 8;
}

Bytes MakeXpm(uint32_t width, uint32_t height, uint32_t colours, const std::string& noneDefinition)
{
    std::ostringstream text;
    text << "/* XPM */\nstatic char *picture[] = {\n/* columns rows colors chars-per-pixel */\n\"" << width
         << ' ' << height << ' ' << colours << " 2\",\n";
    for (uint32_t i = 0; i < colours; ++i)
    {
        text << '"' << Code(i) << ' ';
        if (i == 0)
            text << noneDefinition;
        else
            text << "c #" << std::hex << std::uppercase << std::setw(6) << std::setfill('0')
                 << (Rgb(i) & 0xFFFFFF) << std::dec;
        text << "\",\n";
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        text << '"';
        for (uint32_t x = 0; x < width; ++x)
            text << Code((x + 3 * y) % colours);
        text << "\",\n";
    }
    text << "};\n";
    const std::string bytes = text.str();
    return Bytes(bytes.begin(), bytes.end());
}

class XpmBridgeTest : public zttest::ImageFilesTest
{
};

TEST_F(XpmBridgeTest, NoneColourIsTransparent)
{
    struct Case
    {
        const char* name;
        uint32_t colours;
        std::string noneDefinition;
        int32_t format;
        bool transparent;
    };
    const Case cases[] = {
        {"palette", 40, "c None", ZTI_PF_R8G8B8A8, true},
        {"palette, symbolic name and lower case", 40, "s mask c none", ZTI_PF_R8G8B8A8, true},
        // More colours than a palette holds: FreeImage gives 24-bit pixels, None as white.
        {"24-bit", 300, "c None", ZTI_PF_R8G8B8A8, true},
        {"24-bit without None", 300, "c #000000", ZTI_PF_R8G8B8, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_EQ(zttest::LoadBytes(image, MakeXpm(23, 15, c.colours, c.noneDefinition)), 1u);
        ASSERT_EQ(image.m_Format, c.format);
        ASSERT_EQ(image.m_Width, 23u);
        ASSERT_EQ(image.m_Height, 15u);
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                const uint32_t colour = (x + 3 * y) % c.colours;
                const uint32_t rgba =
                    static_cast<uint32_t>(ConvertPixel(image.m_Format, ZTI_PF_R8G8B8A8, WordAt(image, x, y)));
                if (colour == 0 && c.transparent)
                    EXPECT_EQ(rgba & 0xFF, 0u) << x << "," << y;
                else
                    EXPECT_EQ(rgba, colour == 0 ? 0xFFu : (Rgb(colour) & 0xFFFFFF) << 8 | 0xFF)
                        << x << "," << y;
            }
    }
}
} // namespace
