// Scalar blocks of the DXT family: the explicit 4-bit alpha block of DXT2/DXT3
// and the interpolated 8-bit block used for DXT4/DXT5 alpha, BC4 red and each
// half of BC5. Both coders read one channel of a block of float RGBA pixels.
#pragma once

#include <cstdint>

// Explicit alpha: 4 bits per pixel, pixel 2k in the low nibble of byte k.
// Pixels whose mask bit is clear get 0. Writes 8 bytes.
void CompressAlphaDxt3(const float pixels[16][4], uint32_t mask, uint8_t* out);

// Interpolated block of one channel (0 red .. 3 alpha): tries the 5-step book
// with the extra codes 0 and 255 and the 7-step book, keeps the 7-step block
// only when its squared error is strictly lower. Writes 8 bytes.
void CompressChannelDxt5(const float pixels[16][4], uint32_t mask, uint8_t* out, int channel);

// Writers: the 5-step block stores the smaller endpoint first, the 7-step
// block the larger; both remap the indices to match.
void WriteAlphaBlock5(int low, int high, const uint8_t indices[16], uint8_t* out);
void WriteAlphaBlock7(int low, int high, const uint8_t indices[16], uint8_t* out);
void WriteAlphaBlock(int endpoint0, int endpoint1, const uint8_t indices[16], uint8_t* out);
