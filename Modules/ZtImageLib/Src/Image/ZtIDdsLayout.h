// The DDS file layout that the writer produces and the reader accepts: the magic,
// DDS_HEADER with its DDS_PIXELFORMAT, the DDS_HEADER_DXT10 extension and the
// flag values in use. All fields are little-endian 32-bit words, so the
// structures are read and written as they lie in memory.
//
// Level data follow the header (offset 128, or 148 after the extension): the top
// level first, then each smaller level of the halving chain, with nothing between
// them. Block formats store ((w + 3) >> 2) x ((h + 3) >> 2) blocks per level in
// row order; uncompressed layouts store their rows top to bottom without padding.
#pragma once

#include <cstddef>
#include <cstdint>

// A four-character code as the file stores it: the first character in the low byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t DDS_MAGIC = MakeFourCC('D', 'D', 'S', ' ');

struct DDS_PIXELFORMAT
{
    uint32_t dwSize; // 32
    uint32_t dwFlags;
    uint32_t dwFourCC;
    uint32_t dwRGBBitCount;
    uint32_t dwRBitMask;
    uint32_t dwGBitMask;
    uint32_t dwBBitMask;
    uint32_t dwABitMask;
};

// Follows the 4-byte magic, so file offsets are the member offsets plus 4.
struct DDS_HEADER
{
    uint32_t dwSize; // 124
    uint32_t dwFlags;
    uint32_t dwHeight;
    uint32_t dwWidth;
    uint32_t dwPitchOrLinearSize;
    uint32_t dwDepth;
    uint32_t dwMipMapCount;
    uint32_t dwReserved1[11];
    DDS_PIXELFORMAT ddspf;
    uint32_t dwCaps;
    uint32_t dwCaps2;
    uint32_t dwCaps3;
    uint32_t dwCaps4;
    uint32_t dwReserved2;
};

// Present when ddspf.dwFourCC is "DX10".
struct DDS_HEADER_DXT10
{
    uint32_t dxgiFormat;
    uint32_t resourceDimension;
    uint32_t miscFlag;
    uint32_t arraySize;
    uint32_t miscFlags2;
};

inline constexpr uint32_t DDS_HEADER_OFFSET = 4;
inline constexpr uint32_t DDS_DXT10_OFFSET = DDS_HEADER_OFFSET + sizeof(DDS_HEADER);
inline constexpr uint32_t DDS_DATA_OFFSET = DDS_DXT10_OFFSET;
inline constexpr uint32_t DDS_DATA_OFFSET_DXT10 = DDS_DXT10_OFFSET + sizeof(DDS_HEADER_DXT10);

static_assert(sizeof(DDS_PIXELFORMAT) == 32);
static_assert(sizeof(DDS_HEADER) == 124);
static_assert(sizeof(DDS_HEADER_DXT10) == 20);
static_assert(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, ddspf) == 76);
static_assert(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwCaps) == 108);
static_assert(DDS_HEADER_OFFSET + offsetof(DDS_HEADER, dwReserved2) == 124);
static_assert(DDS_DATA_OFFSET == 128 && DDS_DATA_OFFSET_DXT10 == 148);

// DDS_HEADER::dwFlags
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PITCH = 0x8;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
inline constexpr uint32_t DDSD_LINEARSIZE = 0x80000;

// DDS_PIXELFORMAT::dwFlags
inline constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
inline constexpr uint32_t DDPF_ALPHA = 0x2;
inline constexpr uint32_t DDPF_FOURCC = 0x4;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDPF_LUMINANCE = 0x20000;

// DDS_HEADER::dwCaps
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
inline constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;

// Four-character codes of the block formats.
inline constexpr uint32_t DDS_FOURCC_DXT1 = MakeFourCC('D', 'X', 'T', '1');
inline constexpr uint32_t DDS_FOURCC_DXT2 = MakeFourCC('D', 'X', 'T', '2');
inline constexpr uint32_t DDS_FOURCC_DXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr uint32_t DDS_FOURCC_DXT4 = MakeFourCC('D', 'X', 'T', '4');
inline constexpr uint32_t DDS_FOURCC_DXT5 = MakeFourCC('D', 'X', 'T', '5');
inline constexpr uint32_t DDS_FOURCC_ATI1 = MakeFourCC('A', 'T', 'I', '1');
inline constexpr uint32_t DDS_FOURCC_ATI2 = MakeFourCC('A', 'T', 'I', '2');
inline constexpr uint32_t DDS_FOURCC_DX10 = MakeFourCC('D', 'X', '1', '0');

// DDS_HEADER_DXT10::dxgiFormat values of the block formats.
inline constexpr uint32_t DXGI_FORMAT_BC1_UNORM = 71;
inline constexpr uint32_t DXGI_FORMAT_BC2_UNORM = 74;
inline constexpr uint32_t DXGI_FORMAT_BC3_UNORM = 77;
inline constexpr uint32_t DXGI_FORMAT_BC4_UNORM = 80;
inline constexpr uint32_t DXGI_FORMAT_BC4_SNORM = 81;
inline constexpr uint32_t DXGI_FORMAT_BC5_UNORM = 83;
inline constexpr uint32_t DXGI_FORMAT_BC5_SNORM = 84;
inline constexpr uint32_t DXGI_FORMAT_BC6H_UF16 = 95;
inline constexpr uint32_t DXGI_FORMAT_BC6H_SF16 = 96;
inline constexpr uint32_t DXGI_FORMAT_BC7_UNORM = 98;
inline constexpr uint32_t DXGI_FORMAT_BC7_UNORM_SRGB = 99;

// DDS_HEADER_DXT10::resourceDimension and ::miscFlags2
inline constexpr uint32_t D3D10_RESOURCE_DIMENSION_TEXTURE2D = 3;
inline constexpr uint32_t DDS_ALPHA_MODE_STRAIGHT = 1;
