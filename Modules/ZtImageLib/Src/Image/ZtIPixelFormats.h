// The image library's internal pixel formats: their tables (pixel sizes, channel
// widths and positions, byte masks, per-channel converters), the 64-bit word
// access used for packed pixels, and the packing, unpacking and conversion of
// single pixels and rows.
//
// Packed formats (0-7) are little-endian integers of 1 to 8 bytes, read and
// written as the 64-bit word that starts at the pixel's first byte; every
// uncompressed level carries 8 spare bytes so that the last pixel's word stays
// inside the level. Formats 8 and 9 hold R, G, B, A as four halves or four floats.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "packed pixels are little-endian words");

enum ZTI_PIXEL_FORMATS : int32_t
{
    ZTI_PF_A8 = 0,
    ZTI_PF_R3G3B2 = 1,
    ZTI_PF_R5G6B5 = 2,
    ZTI_PF_R4G4B4A4 = 3,
    ZTI_PF_R5G5B5A1 = 4,
    ZTI_PF_R8G8B8 = 5,
    ZTI_PF_R8G8B8A8 = 6,
    ZTI_PF_R16G16B16A16 = 7,
    ZTI_PF_R16G16B16A16F = 8,
    ZTI_PF_R32G32B32A32F = 9,
    ZTI_PF_DXT1 = 100,
    ZTI_PF_DXT2 = 101,
    ZTI_PF_DXT3 = 102,
    ZTI_PF_DXT4 = 103,
    ZTI_PF_DXT5 = 104,
    ZTI_PF_BC4U = 105,
    ZTI_PF_BC4S = 106,
    ZTI_PF_BC5U = 107,
    ZTI_PF_BC5S = 108,
    ZTI_PF_BC6HU = 109,
    ZTI_PF_BC6HS = 110,
    ZTI_PF_BC7 = 111,
    ZTI_PF_BC7_SRGB = 112,
    ZTI_PF_NONE = 10000,
};

// Formats 0-7: one packed integer per pixel, described by ChannelBits/ChannelShifts.
constexpr bool IsPackedFormat(int32_t format)
{
    return format >= ZTI_PF_A8 && format <= ZTI_PF_R16G16B16A16;
}

// Formats 0-9: pixels addressed individually (the tables BytesPerPixel covers).
constexpr bool IsUncompressedFormat(int32_t format)
{
    return format >= ZTI_PF_A8 && format <= ZTI_PF_R32G32B32A32F;
}

// Formats 100-112: 4x4 blocks of 8 or 16 bytes.
constexpr bool IsBlockFormat(int32_t format)
{
    return format >= ZTI_PF_DXT1 && format <= ZTI_PF_BC7_SRGB;
}

constexpr bool IsValidFormat(int32_t format)
{
    return IsUncompressedFormat(format) || IsBlockFormat(format);
}

// Bytes of one pixel of formats 0-9.
inline constexpr uint32_t BytesPerPixel[10] = {1, 1, 2, 2, 2, 3, 4, 8, 8, 16};

// Bits of R, G, B, A for formats 0-7 (0: channel absent).
inline constexpr uint32_t ChannelBits[8][4] = {
    {0, 0, 0, 8}, {3, 3, 2, 0}, {5, 6, 5, 0}, {4, 4, 4, 4},
    {5, 5, 5, 1}, {8, 8, 8, 0}, {8, 8, 8, 8}, {16, 16, 16, 16},
};

// Position of the lowest bit of R, G, B, A for formats 0-7 (absent channels: 0).
inline constexpr uint32_t ChannelShifts[8][4] = {
    {0, 0, 0, 0},  {5, 2, 0, 0},  {11, 5, 0, 0},  {12, 8, 4, 0},
    {11, 6, 1, 0}, {16, 8, 0, 0}, {24, 16, 8, 0}, {48, 32, 16, 0},
};

// Entry n: the bits of an n-byte pixel inside its 64-bit word, and the bits of the bytes after it.
inline constexpr uint64_t PixelByteMasks[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF,
};
inline constexpr uint64_t PixelKeepMasks[9] = {
    ~PixelByteMasks[0], ~PixelByteMasks[1], ~PixelByteMasks[2], ~PixelByteMasks[3], ~PixelByteMasks[4],
    ~PixelByteMasks[5], ~PixelByteMasks[6], ~PixelByteMasks[7], ~PixelByteMasks[8],
};
inline constexpr uint32_t PixelByteMasks32[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
inline constexpr uint32_t PixelKeepMasks32[5] = {
    ~PixelByteMasks32[0], ~PixelByteMasks32[1], ~PixelByteMasks32[2],
    ~PixelByteMasks32[3], ~PixelByteMasks32[4],
};

// Largest value of channel c of packed format f (0 for an absent channel).
constexpr uint32_t ChannelMax(int32_t format, int channel)
{
    return static_cast<uint32_t>((1ull << ChannelBits[format][channel]) - 1);
}

// A channel field of 1 to targetBits bits widened to targetBits (at most 16)
// by repeating its bits below it, so that its largest value becomes the
// widest one's: how a reader fills channels from narrower fields of a file.
constexpr uint32_t WidenField(uint32_t field, uint32_t bits, uint32_t targetBits)
{
    uint32_t value = field << (targetBits - bits);
    for (uint32_t filled = bits; filled < targetBits; filled *= 2)
        value |= value >> filled;
    return value;
}

// A field of 1 to 8 bits widened to 8 (a 5-bit v becomes (v << 3) | (v >> 2)).
constexpr uint32_t WidenToByte(uint32_t field, uint32_t bits)
{
    return WidenField(field, bits, 8);
}

// Word access at a pixel. memcpy keeps the loads and stores free of alignment and
// aliasing assumptions and still compiles to single moves.
inline uint64_t LoadPixelWord(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline void StorePixelWord(uint8_t* p, uint64_t word)
{
    std::memcpy(p, &word, sizeof word);
}

inline uint32_t LoadPixelWord32(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline void StorePixelWord32(uint8_t* p, uint32_t word)
{
    std::memcpy(p, &word, sizeof word);
}

// Read-modify-write store of a pixel of bytesPerPixel (1-8) bytes that leaves the
// bytes after it unchanged.
inline void StorePixelMasked(uint8_t* p, uint64_t value, uint32_t bytesPerPixel)
{
    StorePixelWord(p, (value & PixelByteMasks[bytesPerPixel]) |
                          (LoadPixelWord(p) & PixelKeepMasks[bytesPerPixel]));
}

// The same with 32-bit words, for pixels of 1-4 bytes.
inline void StorePixelMasked32(uint8_t* p, uint32_t value, uint32_t bytesPerPixel)
{
    StorePixelWord32(p, (value & PixelByteMasks32[bytesPerPixel]) |
                            (LoadPixelWord32(p) & PixelKeepMasks32[bytesPerPixel]));
}

// Converts one channel value between the widths of two packed formats.
typedef uint32_t (*ChannelConverter)(uint32_t value);
typedef std::array<std::array<std::array<ChannelConverter, 4>, 8>, 8> ChannelConverterTable;

// Indexed [source format 0-7][target format 0-7][channel R, G, B, A].
extern const ChannelConverterTable ChannelConverters;

// The functions below take packed formats (0-7) only, and callers check
// IsPackedFormat first. So that no table is ever read past its end, any other
// format value acts as a format without channels: it unpacks to (0, 0, 0, 1),
// packs and converts to 0, and makes the row functions write nothing.

// Single pixels. Unpacking gives channel / max, with 0 for an absent colour and 1
// for an absent alpha; packing clamps to [0, 1] (NaN counts as 0) and rounds with
// max * x + 0.5. Halves are IEEE half-precision bit patterns; floats become
// halves with their mantissa truncated.
void UnpackPixelFloat(int32_t format, uint64_t packed, float* rgba);
void UnpackPixelHalf(int32_t format, uint64_t packed, uint16_t* rgba);
void HalfPixelToFloat(const uint16_t* halves, float* rgba);
void FloatPixelToHalf(const float* rgba, uint16_t* halves);
uint64_t PackPixelFloat(int32_t format, const float* rgba);
uint64_t PackPixelHalf(int32_t format, const uint16_t* rgba);

// A packed pixel of format source in format target. With equal formats it clears
// the bits outside the format's channels.
uint64_t ConvertPixel(int32_t source, int32_t target, uint64_t packed);

// ConvertPixel over count pixels, each result written as a plain 64-bit store in
// increasing address order (the destination needs the 8 spare bytes).
void ConvertRow(int32_t source, int32_t target, const uint8_t* from, uint8_t* to, uint32_t count);

// Row functions over count pixels. The unpacking ones read packed pixels of the
// given format and write 16 bytes (floats) or 8 bytes (halves) per pixel; the
// packing ones do the reverse with plain 64-bit stores in increasing address
// order, so the output needs the 8 spare bytes after its last pixel.
void UnpackRowFloat(int32_t format, const uint8_t* source, uint8_t* destination, uint32_t count);
void UnpackRowHalf(int32_t format, const uint8_t* source, uint8_t* destination, uint32_t count);
void PackRowFloat(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count);
void PackRowHalf(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count);

typedef void (*UnpackRowFunction)(int32_t format, const uint8_t* source, uint8_t* destination,
                                  uint32_t count);
typedef void (*PackRowFunction)(const uint8_t* source, int32_t format, uint8_t* destination, uint32_t count);

// Indexed by the float format minus ZTI_PF_R16G16B16A16F: the half function, then the float one.
inline constexpr UnpackRowFunction UnpackRowFunctions[2] = {UnpackRowHalf, UnpackRowFloat};
inline constexpr PackRowFunction PackRowFunctions[2] = {PackRowHalf, PackRowFloat};
