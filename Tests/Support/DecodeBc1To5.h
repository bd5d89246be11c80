// Test-only decoder of the BC1-BC5 block formats (DXT1-DXT5, ATI1/BC4,
// ATI2/BC5), written from the published block layouts and independent of the
// encoders it checks. Colours expand from 5:6:5 by bit replication and the
// interpolants round to nearest; other decoders may differ by a few units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport
{

enum class BcFormat
{
    Bc1, // DXT1: colour block; colour0 <= colour1 selects 3 colours + transparent
    Bc2, // DXT2/DXT3: explicit 4-bit alpha, then a 4-colour block
    Bc3, // DXT4/DXT5: interpolated alpha, then a 4-colour block
    Bc4, // one interpolated red block
    Bc5, // red block, then green block
};

// Bytes of one block of the format (8 or 16).
size_t BcBlockBytes(BcFormat format);

// Decodes one block into 16 RGBA8 pixels, pixel p = 4 * row + column. BC4
// gives (r, 0, 0, 255) and BC5 (r, g, 0, 255).
void DecodeBcBlock(BcFormat format, const uint8_t* block, uint8_t rgba[16][4]);

// The 2-bit code of pixel p in an 8-byte colour block, and whether the block
// is in the 3-colour mode (colour0 <= colour1).
int Bc1Code(const uint8_t* colorBlock, int pixel);
bool Bc1IsThreeColor(const uint8_t* colorBlock);

// Decodes a whole image stored as rows of blocks; returns width * height RGBA8
// pixels, or an empty vector when the data are too short.
std::vector<uint8_t> DecodeBcImage(BcFormat format, const uint8_t* data, size_t size, int width, int height);

} // namespace testsupport
