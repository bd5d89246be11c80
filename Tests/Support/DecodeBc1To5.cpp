// Test-only BC1-BC5 decoder from the published block layouts.
#include "Support/DecodeBc1To5.h"

namespace testsupport
{
namespace
{

uint16_t ReadU16(const uint8_t* p)
{
    // Little-endian: the low byte comes first.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Expand565(uint16_t value, int rgb[3])
{
    // Red is the top 5 bits, green the middle 6, blue the low 5.
    const int r = (value >> 11) & 31, g = (value >> 5) & 63, b = value & 31;
    // Bit replication maps the ends exactly: r = 31 gives 248 | 7 = 255, and 0 stays 0.
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// Rounded weighted mean (wa * a + wb * b) / (wa + wb).
int Mix(int a, int wa, int b, int wb)
{
    const int total = wa + wb;
    // Adding total / 2 rounds to nearest. For example, Mix(0, 2, 255, 1) = (255 + 1) / 3 = 85.
    return (wa * a + wb * b + total / 2) / total;
}

void DecodeColorBlock(const uint8_t* block, bool alwaysFourColor, uint8_t rgba[16][4])
{
    const uint16_t color0 = ReadU16(block), color1 = ReadU16(block + 2);
    int palette[4][4];
    Expand565(color0, palette[0]);
    Expand565(color1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    // BC1 uses four colours only when color0 > color1; BC2 and BC3 colour blocks always use four.
    const bool fourColor = alwaysFourColor || color0 > color1;
    for (int c = 0; c < 3; ++c)
    {
        if (fourColor)
        {
            palette[2][c] = Mix(palette[0][c], 2, palette[1][c], 1);
            palette[3][c] = Mix(palette[0][c], 1, palette[1][c], 2);
        }
        else
        {
            palette[2][c] = Mix(palette[0][c], 1, palette[1][c], 1);
            // In three-colour mode, code 3 is black with alpha 0.
            palette[3][c] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = fourColor ? 255 : 0;
    for (int p = 0; p < 16; ++p)
    {
        const int code = Bc1Code(block, p);
        for (int c = 0; c < 4; ++c)
            rgba[p][c] = static_cast<uint8_t>(palette[code][c]);
    }
}

// Interpolated 8-bit block (BC3 alpha, BC4, each half of BC5) into channel c.
void DecodeScalarBlock(const uint8_t* block, int channel, uint8_t rgba[16][4])
{
    const int e0 = block[0], e1 = block[1];
    // With e0 > e1 there are six interpolants over sevenths: k = 2 gives (6 * e0 + e1) / 7.
    // Otherwise there are four over fifths, followed by 0 and 255.
    int values[8] = {e0, e1};
    if (e0 > e1)
    {
        for (int k = 2; k < 8; ++k)
            values[k] = Mix(e0, 8 - k, e1, k - 1);
    }
    else
    {
        for (int k = 2; k < 6; ++k)
            values[k] = Mix(e0, 6 - k, e1, k - 1);
        values[6] = 0;
        values[7] = 255;
    }
    // 48 bits of little-endian 3-bit indices; pixel p sits at bits 3p..3p+2.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int p = 0; p < 16; ++p)
        rgba[p][channel] = static_cast<uint8_t>(values[(bits >> (3 * p)) & 7]);
}

} // namespace

size_t BcBlockBytes(BcFormat format)
{
    return format == BcFormat::Bc1 || format == BcFormat::Bc4 ? 8 : 16;
}

int Bc1Code(const uint8_t* colorBlock, int pixel)
{
    // Bytes 4..7 each hold one row, and the column selects bits 2 * (p % 4). For example, pixel 5
    // is bits 2..3 of byte 5.
    return (colorBlock[4 + pixel / 4] >> (2 * (pixel % 4))) & 3;
}

bool Bc1IsThreeColor(const uint8_t* colorBlock)
{
    // Equal endpoints count as three-colour, matching DecodeColorBlock's color0 > color1 test.
    return ReadU16(colorBlock) <= ReadU16(colorBlock + 2);
}

void DecodeBcBlock(BcFormat format, const uint8_t* block, uint8_t rgba[16][4])
{
    switch (format)
    {
    case BcFormat::Bc1:
        DecodeColorBlock(block, false, rgba);
        break;
    case BcFormat::Bc2:
        // BC2 and BC3 keep alpha in the first 8 bytes and the colour block in the last 8.
        DecodeColorBlock(block + 8, true, rgba);
        for (int p = 0; p < 16; ++p)
            rgba[p][3] = static_cast<uint8_t>(((block[p / 2] >> (4 * (p % 2))) & 15) * 17);
        break;
    case BcFormat::Bc3:
        DecodeColorBlock(block + 8, true, rgba);
        DecodeScalarBlock(block, 3, rgba);
        break;
    case BcFormat::Bc4:
    case BcFormat::Bc5:
        for (int p = 0; p < 16; ++p)
        {
            // DecodeScalarBlock writes only its own channel, so the other channels are set first.
            rgba[p][1] = rgba[p][2] = 0;
            rgba[p][3] = 255;
        }
        DecodeScalarBlock(block, 0, rgba);
        if (format == BcFormat::Bc5)
            DecodeScalarBlock(block + 8, 1, rgba);
        break;
    }
}

std::vector<uint8_t> DecodeBcImage(BcFormat format, const uint8_t* data, size_t size, int width, int height)
{
    // Rounds up to whole blocks: width 5 takes 2 blocks across.
    const size_t blocksWide = (static_cast<size_t>(width) + 3) / 4;
    const size_t blocksHigh = (static_cast<size_t>(height) + 3) / 4;
    const size_t blockBytes = BcBlockBytes(format);
    // size must cover every block, including the partly used ones at the right and bottom edges.
    if (width <= 0 || height <= 0 || size < blocksWide * blocksHigh * blockBytes)
        return {};
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    for (size_t by = 0; by < blocksHigh; ++by)
    {
        for (size_t bx = 0; bx < blocksWide; ++bx)
        {
            uint8_t rgba[16][4];
            DecodeBcBlock(format, data + (by * blocksWide + bx) * blockBytes, rgba);
            for (int p = 0; p < 16; ++p)
            {
                const size_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
                // Pixels of edge blocks that fall outside the image are dropped.
                if (x >= static_cast<size_t>(width) || y >= static_cast<size_t>(height))
                    continue;
                for (int c = 0; c < 4; ++c)
                    image[(y * width + x) * 4 + c] = rgba[p][c];
            }
        }
    }
    return image;
}

} // namespace testsupport
