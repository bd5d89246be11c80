// One FreeImage decode in the decoding process: FreeImage's header-only load
// where its reader has one, the full decode, and the conversion of each
// FreeImage pixel type into its image format. FreeImage reads the file
// through I/O callbacks of ours that note reads beyond its end, and its
// messages, and libtiff's, which FreeImage drops, are weighed as signs of
// damage. This file and the other FreeImage bridge files are the only ones
// that see FreeImage's header, whose Windows type names are global.
#include "Image/ZtIFreeImageDecode.h"

#include "Heap/ZtTLZeroedAllocations.h"
#include "Image/ZtIFreeImageLibrary.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <string_view>

namespace
{
// ---- Signs of damage ----

// The decode that runs, to which the process-wide message callbacks report.
FreeImageFileStream* g_Decoding = nullptr;

// Messages that do not mean damage, by where they come from: libtiff errors
// of FreeImage's metadata reader, which asks for every tag it knows by
// number, and libtiff warnings of private tags; FreeImage's notes on
// channels or thumbnails it leaves out of a sound file.
constexpr std::string_view kBenignTiffErrorModules[] = {"TIFFFieldWithTag"};
constexpr std::string_view kBenignTiffWarnings[] = {"Unknown field with tag"};
constexpr std::string_view kBenignFreeImageNotes[] = {
    "Warning: image contains ",             // greyscale components beyond the first (JPEG 2000)
    "Warning: converting color model ",     // channels beyond RGBA (EXR)
    "Warning: loading color model ",        // a second channel of a grey image (EXR)
    "Warning: non-standard JFXX segment",   // a thumbnail's marker (JPEG)
    " additional alpha channel(s) ignored", // samples beyond four (TIFF)
};

bool Contains(std::string_view text, const std::string_view* needles, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (text.find(needles[i]) != std::string_view::npos)
            return true;
    return false;
}

void NoteDamage()
{
    if (g_Decoding != nullptr)
        g_Decoding->damageReported = true;
}

void DLL_CALLCONV OnFreeImageMessage(FREE_IMAGE_FORMAT, const char* message)
{
    if (!Contains(message, kBenignFreeImageNotes, std::size(kBenignFreeImageNotes)))
        NoteDamage();
}

// libtiff's handlers, which take the message's format and arguments apart;
// only the format is weighed.
using TiffHandler = void (*)(const char* module, const char* format, va_list arguments);
using SetTiffHandler = TiffHandler (*)(TiffHandler);

void OnTiffError(const char* module, const char*, va_list)
{
    if (module == nullptr || !Contains(module, kBenignTiffErrorModules, std::size(kBenignTiffErrorModules)))
        NoteDamage();
}

void OnTiffWarning(const char*, const char* format, va_list)
{
    if (format == nullptr || !Contains(format, kBenignTiffWarnings, std::size(kBenignTiffWarnings)))
        NoteDamage();
}

// FreeImage leaves libtiff's messages on standard error and never sees them:
// its handlers go to libtiff directly, which came with FreeImage.
void HandleTiffMessages()
{
    const auto install = [](const char* name, TiffHandler handler)
    {
        if (const auto set = reinterpret_cast<SetTiffHandler>(dlsym(FreeImageApi().handle, name)))
            set(handler);
    };
    install("TIFFSetErrorHandler", OnTiffError);
    install("TIFFSetWarningHandler", OnTiffWarning);
}

// ---- The file, as FreeImage reads it ----

// Reads as FreeImage's memory stream does: whole items while they last, then
// what is left of the next one, after which the position is the end.
unsigned DLL_CALLCONV ReadFile(void* buffer, unsigned itemBytes, unsigned count, fi_handle handle)
{
    const uint64_t copied =
        static_cast<FreeImageFileStream*>(handle)->Read(buffer, static_cast<uint64_t>(itemBytes) * count);
    return static_cast<unsigned>(itemBytes != 0 ? copied / itemBytes : count);
}

unsigned DLL_CALLCONV WriteNothing(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV SeekFile(fi_handle handle, long offset, int origin)
{
    FreeImageFileStream& file = *static_cast<FreeImageFileStream*>(handle);
    const int64_t base = origin == SEEK_CUR   ? static_cast<int64_t>(file.position)
                         : origin == SEEK_END ? static_cast<int64_t>(file.size)
                                              : 0;
    if (offset < -base)
        return -1;
    file.position = static_cast<uint64_t>(base + offset);
    return 0;
}

long DLL_CALLCONV TellFile(fi_handle handle)
{
    return static_cast<long>(static_cast<FreeImageFileStream*>(handle)->position);
}

// Readers that fill a buffer of their own ahead of what they decode ask for
// more than is left at the end of every file: for them only a read that finds
// nothing left at all goes past the end (the JPEG library's source, PCX and
// run-length TGA readers, the JPEG images of PICT files). The JPEG 2000
// library asks for 1 MiB at a time and, for a JP2 file, once more at the end
// to look for further boxes; it reports a codestream cut short itself. In a
// file known to hold every byte its reader takes, a read beyond the end is
// harmless read-ahead: FreeImage's DDS reader reads each row of 16-bit
// pixels as long as a row of 24-bit ones, the last one past the end of a
// file of one level.
bool ReadsPastEnd(int32_t fileType, bool wholeDataChecked, const FreeImageFileStream& file)
{
    if (wholeDataChecked)
        return false;
    switch (fileType)
    {
    case FIF_J2K:
    case FIF_JP2:
        return false;
    case FIF_JPEG:
    case FIF_PCX:
    case FIF_TARGA:
    case FIF_PICT:
        return file.readAtEnd;
    default:
        return file.readPastEnd;
    }
}

// Runs read, a reading of the file from its start, with the signs of damage
// it shows noted as during FreeImage's decode; true when read succeeded and
// showed none.
template <typename Read>
bool ReadWithoutDamage(int32_t fileType, bool wholeDataChecked, FreeImageFileStream& file, Read read)
{
    file.position = 0;
    g_Decoding = &file;
    const bool succeeded = read();
    g_Decoding = nullptr;
    return succeeded && !file.damageReported && !ReadsPastEnd(fileType, wholeDataChecked, file);
}

// The image format a FreeImage pixel type becomes; ZTI_PF_NONE for those that are refused.
int32_t TargetFormat(FREE_IMAGE_TYPE type, uint32_t bitsPerPixel)
{
    switch (type)
    {
    case FIT_BITMAP:
        switch (bitsPerPixel)
        {
        case 1:
        case 4:
        case 8:
        case 32:
            return ZTI_PF_R8G8B8A8;
        case 16:
            return ZTI_PF_R16G16B16A16;
        case 24:
            return ZTI_PF_R8G8B8;
        default:
            return ZTI_PF_NONE;
        }
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        return ZTI_PF_R16G16B16A16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
    case FIT_DOUBLE:
    case FIT_RGBF:
    case FIT_RGBAF:
        return ZTI_PF_R32G32B32A32F;
    default:
        return ZTI_PF_NONE;
    }
}

uint32_t PackR8G8B8A8(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r << 24 | g << 16 | b << 8 | a;
}

uint64_t PackR16G16B16A16(uint64_t r, uint64_t g, uint64_t b, uint64_t a)
{
    return r << 48 | g << 32 | b << 16 | a;
}

void StoreFloats(uint8_t* target, float r, float g, float b, float a)
{
    const float rgba[4] = {r, g, b, a};
    std::memcpy(target, rgba, sizeof(rgba));
}

template <typename T> T ReadAt(const uint8_t* row, uint32_t index)
{
    T value;
    std::memcpy(&value, row + sizeof(T) * index, sizeof(T));
    return value;
}

// The palette as R8G8B8A8 words, one for every index of the bit depth. FreeImage
// leaves the palette's fourth byte at 0 and keeps a file's palette transparency in
// a separate table, so entries are opaque unless that table gives them an alpha
// (and the table is the file's own: tableIsFile). Indices past the palette's end
// are opaque black.
void BuildPalette(FIBITMAP* bitmap, const RGBQUAD* palette, uint32_t bitsPerPixel, bool tableIsFile,
                  uint32_t* words)
{
    const uint32_t indices = 1u << bitsPerPixel;
    const uint32_t colours = std::min<uint32_t>(FreeImageApi().GetColorsUsed(bitmap), indices);
    const uint32_t alphaCount = tableIsFile ? FreeImageApi().GetTransparencyCount(bitmap) : 0;
    const BYTE* alphas = FreeImageApi().GetTransparencyTable(bitmap);
    for (uint32_t i = 0; i < indices; ++i)
    {
        const uint32_t alpha = alphas != nullptr && i < alphaCount ? alphas[i] : 255;
        words[i] = i < colours
                       ? PackR8G8B8A8(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, alpha)
                       : PackR8G8B8A8(0, 0, 0, 255);
    }
}

// One colour channel of a 16-bit bitmap, described by its mask and widened to 16 bits.
struct MaskedChannel
{
    uint32_t mask;
    uint32_t shift;
    uint64_t max;

    explicit MaskedChannel(uint32_t channelMask)
        : mask(channelMask),
          shift(channelMask != 0 ? static_cast<uint32_t>(std::countr_zero(channelMask)) : 0),
          max(channelMask >> shift)
    {
    }

    uint64_t Widen(uint32_t pixel) const { return (((pixel & mask) >> shift) * 65535 + max / 2) / max; }
};

// The rows of a bitmap, top row first: FreeImage's scan lines bottom row first,
// unless it holds them the other way round.
struct RowSource
{
    FIBITMAP* bitmap;
    bool bottomUp;

    const uint8_t* Row(uint32_t j, uint32_t height) const
    {
        return FreeImageApi().GetScanLine(bitmap, static_cast<int>(bottomUp ? height - 1 - j : j));
    }
};

// A band of the top level being filled: rows of pitch bytes from firstRow on,
// pixels of bytesPerPixel, of an image of height rows.
struct TargetSurface
{
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t firstRow;
    uint32_t rows;
    uint32_t pitch;
    uint32_t bytesPerPixel;
};

// Calls storePixel(target, source row, x) for every pixel of the band, the
// top row first. False when a row is missing.
template <typename StorePixel>
bool ConvertRows(const TargetSurface& surface, const RowSource& rows, StorePixel storePixel)
{
    for (uint32_t j = 0; j < surface.rows; ++j)
    {
        const uint8_t* source = rows.Row(surface.firstRow + j, surface.height);
        if (source == nullptr)
            return false;
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
            storePixel(target, source, x);
    }
    return true;
}

// Integer grey samples as floats, scaled in double precision (negative
// values stay negative): R = G = B = the value, opaque.
template <typename Sample>
bool ConvertScaledGreyRows(const TargetSurface& surface, const RowSource& rows, double scale)
{
    return ConvertRows(surface, rows,
                       [scale](uint8_t* target, const uint8_t* row, uint32_t x)
                       {
                           const float g =
                               static_cast<float>(static_cast<double>(ReadAt<Sample>(row, x)) * scale);
                           StoreFloats(target, g, g, g, 1.0f);
                       });
}

// Fills the surface from the bitmap; false when the bitmap lacks what its type
// needs (a palette, colour masks, rows). paletteTable: FreeImage's
// transparency table of a palette bitmap holds the file's alpha.
bool ConvertBitmap(const TargetSurface& surface, FIBITMAP* bitmap, FREE_IMAGE_TYPE type,
                   uint32_t bitsPerPixel, bool bottomUp, bool paletteTable)
{
    const RowSource rows = {bitmap, bottomUp};
    if (type == FIT_BITMAP && bitsPerPixel <= 8)
    {
        const RGBQUAD* palette = FreeImageApi().GetPalette(bitmap);
        if (palette == nullptr)
            return false;
        uint32_t words[256];
        BuildPalette(bitmap, palette, bitsPerPixel, paletteTable, words);
        // Index of pixel x: the leftmost pixel in the most significant bits of its byte.
        const uint32_t perByteShift = bitsPerPixel == 1 ? 3 : bitsPerPixel == 4 ? 1 : 0;
        const uint32_t indexMask = (1u << bitsPerPixel) - 1;
        const uint32_t lastSlot = (1u << perByteShift) - 1;
        return ConvertRows(surface, rows,
                           [&](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint32_t slot = lastSlot - (x & lastSlot);
                               const uint32_t index =
                                   row[x >> perByteShift] >> (slot * bitsPerPixel) & indexMask;
                               StorePixelWord32(target, words[index]);
                           });
    }
    switch (type)
    {
    case FIT_BITMAP:
        if (bitsPerPixel == 16)
        {
            const MaskedChannel red(FreeImageApi().GetRedMask(bitmap));
            const MaskedChannel green(FreeImageApi().GetGreenMask(bitmap));
            const MaskedChannel blue(FreeImageApi().GetBlueMask(bitmap));
            if (red.mask == 0 || green.mask == 0 || blue.mask == 0)
                return false;
            return ConvertRows(surface, rows,
                               [&](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint32_t pixel = ReadAt<uint16_t>(row, x);
                                   StorePixelWord(target,
                                                  PackR16G16B16A16(red.Widen(pixel), green.Widen(pixel),
                                                                   blue.Widen(pixel), 65535));
                               });
        }
        // 24-bit pixels go to R8G8B8, or opaque to R8G8B8A8 where the file
        // gives some of them alpha apart from the bitmap.
        if (bitsPerPixel == 24 && surface.bytesPerPixel == 4)
            return ConvertRows(surface, rows,
                               [](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint8_t* p = row + 3 * x;
                                   StorePixelWord32(target, PackR8G8B8A8(p[FI_RGBA_RED], p[FI_RGBA_GREEN],
                                                                         p[FI_RGBA_BLUE], 255));
                               });
        if (bitsPerPixel == 24)
            return ConvertRows(surface, rows,
                               [](uint8_t* target, const uint8_t* row, uint32_t x)
                               {
                                   const uint8_t* p = row + 3 * x;
                                   StorePixelWord32(target, static_cast<uint32_t>(p[FI_RGBA_RED]) << 16 |
                                                                static_cast<uint32_t>(p[FI_RGBA_GREEN]) << 8 |
                                                                p[FI_RGBA_BLUE]);
                               });
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint8_t* p = row + 4 * x;
                               StorePixelWord32(target, PackR8G8B8A8(p[FI_RGBA_RED], p[FI_RGBA_GREEN],
                                                                     p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]));
                           });
    case FIT_UINT16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const uint64_t v = ReadAt<uint16_t>(row, x);
                               StorePixelWord(target, PackR16G16B16A16(v, v, v, 65535));
                           });
    case FIT_RGB16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target,
                                              PackR16G16B16A16(ReadAt<uint16_t>(row, 3 * x),
                                                               ReadAt<uint16_t>(row, 3 * x + 1),
                                                               ReadAt<uint16_t>(row, 3 * x + 2), 65535));
                           });
    case FIT_RGBA16:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StorePixelWord(target, PackR16G16B16A16(ReadAt<uint16_t>(row, 4 * x),
                                                                       ReadAt<uint16_t>(row, 4 * x + 1),
                                                                       ReadAt<uint16_t>(row, 4 * x + 2),
                                                                       ReadAt<uint16_t>(row, 4 * x + 3)));
                           });
    case FIT_UINT32:
        return ConvertScaledGreyRows<uint32_t>(surface, rows, 1.0 / 4294967295.0);
    case FIT_INT32:
        return ConvertScaledGreyRows<int32_t>(surface, rows, 1.0 / 2147483647.0);
    case FIT_FLOAT:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = ReadAt<float>(row, x);
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_DOUBLE:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               const float g = static_cast<float>(ReadAt<double>(row, x));
                               StoreFloats(target, g, g, g, 1.0f);
                           });
    case FIT_RGBF:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           {
                               StoreFloats(target, ReadAt<float>(row, 3 * x), ReadAt<float>(row, 3 * x + 1),
                                           ReadAt<float>(row, 3 * x + 2), 1.0f);
                           });
    case FIT_RGBAF:
        return ConvertRows(surface, rows,
                           [](uint8_t* target, const uint8_t* row, uint32_t x)
                           { std::memcpy(target, row + 16 * x, 16); });
    default:
        return false;
    }
}

// A TIFF's grey samples, read apart from FreeImage, as R8G8B8A8 or
// R16G16B16A16 pixels (the samples' own precision), with the extra sample as
// alpha where the file names it so and opaque otherwise.
bool ConvertTiffGreyRows(const TargetSurface& surface, const CTiffGreySamples& samples, bool extraIsAlpha)
{
    const bool sixteen = surface.bytesPerPixel == 8;
    for (uint32_t j = 0; j < surface.rows; ++j)
    {
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
        {
            uint32_t grey, alpha;
            samples.Sample(x, surface.firstRow + j, grey, alpha);
            if (!extraIsAlpha)
                alpha = sixteen ? 65535 : 255;
            if (sixteen)
                StorePixelWord(target, PackR16G16B16A16(grey, grey, grey, alpha));
            else
                StorePixelWord32(target, PackR8G8B8A8(grey, grey, grey, alpha));
        }
    }
    return true;
}

// A colour channel premultiplied by alpha (neither 0 nor max) made straight:
// rounded, and at most max.
inline uint64_t Straight(uint64_t colour, uint64_t alpha, uint64_t max)
{
    return std::min(max, (colour * max + alpha / 2) / alpha);
}

// Makes the band's colour straight where the file stores it premultiplied by
// alpha, as no other input is: in R8G8B8A8, R16G16B16A16 and float pixels.
// Pixels of alpha 0 keep their colour (0 in a sound file).
void UnpremultiplyRows(const TargetSurface& surface, int32_t format)
{
    if (format != ZTI_PF_R8G8B8A8 && format != ZTI_PF_R16G16B16A16 && format != ZTI_PF_R32G32B32A32F)
        return;
    for (uint32_t j = 0; j < surface.rows; ++j)
    {
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
        {
            if (format == ZTI_PF_R32G32B32A32F)
            {
                float rgba[4];
                std::memcpy(rgba, target, sizeof rgba);
                if (rgba[3] > 0.0f)
                    StoreFloats(target, rgba[0] / rgba[3], rgba[1] / rgba[3], rgba[2] / rgba[3], rgba[3]);
                continue;
            }
            const bool sixteen = format == ZTI_PF_R16G16B16A16;
            const uint64_t word = sixteen ? LoadPixelWord(target) : LoadPixelWord32(target);
            const uint32_t bits = sixteen ? 16 : 8;
            const uint64_t max = (1ull << bits) - 1;
            const uint64_t alpha = word & max;
            if (alpha == 0 || alpha == max)
                continue;
            const uint64_t r = Straight(word >> 3 * bits & max, alpha, max);
            const uint64_t g = Straight(word >> 2 * bits & max, alpha, max);
            const uint64_t b = Straight(word >> bits & max, alpha, max);
            if (sixteen)
                StorePixelWord(target, PackR16G16B16A16(r, g, b, alpha));
            else
                StorePixelWord32(target,
                                 PackR8G8B8A8(static_cast<uint32_t>(r), static_cast<uint32_t>(g),
                                              static_cast<uint32_t>(b), static_cast<uint32_t>(alpha)));
        }
    }
}

// Gives the band's R8G8B8A8 or R16G16B16A16 pixels the alpha the file holds
// apart from FreeImage's bitmap: alphaOf(x, y, alpha) of the pixel at column x
// of image row y, whose alpha the bitmap gave.
template <typename AlphaOf> void ReplaceAlpha(const TargetSurface& surface, AlphaOf alphaOf)
{
    if (surface.bytesPerPixel != 4 && surface.bytesPerPixel != 8)
        return;
    const uint64_t mask = surface.bytesPerPixel == 8 ? 0xFFFF : 0xFF;
    for (uint32_t j = 0; j < surface.rows; ++j)
    {
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
        {
            const uint64_t word =
                surface.bytesPerPixel == 8 ? LoadPixelWord(target) : LoadPixelWord32(target);
            const uint64_t replaced = (word & ~mask) | (alphaOf(x, surface.firstRow + j, word & mask) & mask);
            if (surface.bytesPerPixel == 8)
                StorePixelWord(target, replaced);
            else
                StorePixelWord32(target, static_cast<uint32_t>(replaced));
        }
    }
}

// Sets the alpha of the band's R8G8B8A8, R16G16B16A16 or float pixels to its
// largest value.
void MakeOpaque(const TargetSurface& surface)
{
    if (surface.bytesPerPixel != 16)
    {
        ReplaceAlpha(surface, [](uint32_t, uint32_t, uint64_t) { return ~0ull; });
        return;
    }
    const float one = 1.0f;
    for (uint32_t j = 0; j < surface.rows; ++j)
    {
        uint8_t* target = surface.pixels + RowOffset(surface.pitch, j);
        for (uint32_t x = 0; x < surface.width; ++x, target += surface.bytesPerPixel)
            std::memcpy(target + 3 * sizeof(float), &one, sizeof one);
    }
}

// FreeImage keeps the rows of its bitmaps bottom row first, except those it
// reads from PFM files, which it leaves in the file's order (the bottom row
// first already).
bool IsBottomUp(int32_t fileType)
{
    return fileType != FIF_PFM;
}
} // namespace

uint64_t FreeImageFileStream::Read(void* buffer, uint64_t wanted)
{
    const uint64_t left = position < size ? size - position : 0;
    if (wanted > left)
    {
        readPastEnd = true;
        readAtEnd = readAtEnd || left == 0;
    }
    const uint64_t copied = std::min(wanted, left);
    if (copied != 0)
        std::memcpy(buffer, data + position, copied);
    position = wanted > left ? size : position + copied;
    return copied;
}

bool PrepareFreeImageDecodingProcess()
{
    if (!LoadFreeImageLibrary())
        return false;
    FreeImageApi().Initialise(TRUE);
    FreeImageApi().SetOutputMessage(OnFreeImageMessage);
    HandleTiffMessages();
    // Without libtiff's functions a TIFF file fails rather than losing what
    // FreeImage's bitmap does not carry.
    LoadTiffLibrary();
    ztstd::ZeroEveryAllocation();
    return true;
}

bool IsFreeImageTargetFormat(int32_t format)
{
    return format == ZTI_PF_R8G8B8A8 || format == ZTI_PF_R16G16B16A16 || format == ZTI_PF_R8G8B8 ||
           format == ZTI_PF_R32G32B32A32F;
}

CFreeImageDecode::CFreeImageDecode(int32_t fileType, const uint8_t* data, uint32_t size,
                                   bool wholeDataChecked)
    : m_FileType(fileType), m_WholeDataChecked(wholeDataChecked), m_Stream{data, size}
{
}

CFreeImageDecode::~CFreeImageDecode()
{
    FreeImageApi().Unload(m_Bitmap);
}

FIBITMAP* CFreeImageDecode::Load(int flags)
{
    FreeImageIO io = {ReadFile, WriteNothing, SeekFile, TellFile};
    FIBITMAP* bitmap = nullptr;
    if (!ReadWithoutDamage(m_FileType, m_WholeDataChecked, m_Stream,
                           [&]
                           {
                               bitmap = FreeImageApi().LoadFromHandle(
                                   static_cast<FREE_IMAGE_FORMAT>(m_FileType), &io, &m_Stream, flags);
                               return bitmap != nullptr;
                           }))
    {
        FreeImageApi().Unload(bitmap);
        return nullptr;
    }
    return bitmap;
}

bool CFreeImageDecode::ReadOwnAccount()
{
    switch (m_FileType)
    {
    case FIF_TIFF:
        return ReadWithoutDamage(m_FileType, m_WholeDataChecked, m_Stream,
                                 [&] { return ReadTiffSamples(m_Stream, m_TiffSamples); });
    case FIF_XPM:
        m_HasXpmTransparency = m_XpmTransparent.Read(m_Stream.data, m_Stream.size, m_Width, m_Height);
        return true;
    case FIF_PSD:
        m_HasPsdAlpha = CPsdGreyAlpha::HasAlpha(m_Stream.data, m_Stream.size, m_Width, m_Height);
        return true;
    default:
        return true;
    }
}

int32_t CFreeImageDecode::ImageFormat(FIBITMAP* bitmap) const
{
    const int32_t format = TargetFormat(FreeImageApi().GetImageType(bitmap), FreeImageApi().GetBPP(bitmap));
    if (format == ZTI_PF_NONE)
        return format;
    if (m_TiffSamples.IsGreyWithExtra())
        return m_TiffSamples.bitsPerSample == 16 ? ZTI_PF_R16G16B16A16 : ZTI_PF_R8G8B8A8;
    return m_HasXpmTransparency && format == ZTI_PF_R8G8B8 ? ZTI_PF_R8G8B8A8 : format;
}

bool CFreeImageDecode::ReadHeader(int32_t& format, uint32_t& width, uint32_t& height)
{
    if (!LoadFreeImageLibrary())
        return false;
    // The DDS layouts FreeImage's reader gets wrong or refuses are read here
    // alone: its bitmap of them holds nothing to keep.
    m_HasDdsPixels = m_FileType == FIF_DDS && m_DdsPixels.Read(m_Stream.data, m_Stream.size);
    if (m_HasDdsPixels)
    {
        m_HasPixels = true;
        m_Format = format = m_DdsPixels.Format();
        m_Width = width = m_DdsPixels.Width();
        m_Height = height = m_DdsPixels.Height();
        return true;
    }
    // Where the reader can stop after the header, the size is known before
    // any pixel is decoded; a reader that decodes anyway hands back the image.
    m_Bitmap = Load(FreeImageApi().FIFSupportsNoPixels(static_cast<FREE_IMAGE_FORMAT>(m_FileType))
                        ? FIF_LOAD_NOPIXELS
                        : 0);
    if (m_Bitmap == nullptr)
        return false;
    m_HasPixels = FreeImageApi().HasPixels(m_Bitmap) != 0;
    m_Width = FreeImageApi().GetWidth(m_Bitmap);
    m_Height = FreeImageApi().GetHeight(m_Bitmap);
    if (!ReadOwnAccount())
        return false;
    m_Format = ImageFormat(m_Bitmap);
    format = m_Format;
    width = m_Width;
    height = m_Height;
    return m_Format != ZTI_PF_NONE;
}

bool CFreeImageDecode::Decode(int32_t& format)
{
    if (m_HasDdsPixels)
    {
        format = m_Format;
        return true;
    }
    if (m_Bitmap == nullptr || m_Format == ZTI_PF_NONE)
        return false;
    if (!m_HasPixels)
    {
        FreeImageApi().Unload(m_Bitmap);
        m_Bitmap = Load(0);
        m_HasPixels = true;
        if (m_Bitmap == nullptr)
            return false;
    }
    // The decode must give the size the header promised.
    if (FreeImageApi().GetWidth(m_Bitmap) != m_Width || FreeImageApi().GetHeight(m_Bitmap) != m_Height)
        return false;
    m_Format = ImageFormat(m_Bitmap);
    format = m_Format;
    return m_Format != ZTI_PF_NONE;
}

bool CFreeImageDecode::BeginConversion(uint64_t bytes)
{
    uint32_t surfaceBytes;
    if ((m_Bitmap == nullptr && !m_HasDdsPixels) || !m_HasPixels || m_Format == ZTI_PF_NONE ||
        !ComputeSurfaceSize(m_Format, m_Width, m_Height, surfaceBytes) || surfaceBytes != bytes ||
        !ComputeRowPitch(m_Format, m_Width, m_Pitch))
        return false;
    if (m_HasPsdAlpha && !m_PsdAlpha.Read(m_Stream.data, m_Stream.size, m_Width, m_Height))
        return false;
    // FreeImage's decode of a TIFF grey image with an extra sample has run
    // all the same, so that its checks and signs of damage hold for these
    // files as for others.
    return !m_TiffSamples.IsGreyWithExtra() ||
           ReadWithoutDamage(m_FileType, m_WholeDataChecked, m_Stream,
                             [&]
                             {
                                 return m_TiffSamples.width == m_Width && m_TiffSamples.height == m_Height &&
                                        m_TiffGreySamples.Read(m_Stream, m_TiffSamples);
                             });
}

bool CFreeImageDecode::ConvertRows(uint8_t* band, uint32_t firstRow, uint32_t rows)
{
    if (firstRow > m_Height || rows > m_Height - firstRow)
        return false;
    if (m_HasDdsPixels)
    {
        for (uint32_t j = 0; j < rows; ++j)
            m_DdsPixels.StoreRow(firstRow + j, band + RowOffset(m_Pitch, j));
        return true;
    }
    const TargetSurface surface = {band, m_Width, m_Height, firstRow, rows, m_Pitch, BytesPerPixel[m_Format]};
    const FREE_IMAGE_TYPE type = FreeImageApi().GetImageType(m_Bitmap);
    const uint32_t bitsPerPixel = FreeImageApi().GetBPP(m_Bitmap);
    const bool greySamples = m_TiffSamples.IsGreyWithExtra();
    const bool tiffAlpha = m_TiffSamples.alpha != TiffAlpha::None;
    // A TIFF's alpha is its own only where the file names an alpha sample:
    // FreeImage makes up a transparency table for grey and palette images
    // that lack the tag of how many samples a pixel has.
    if (!(greySamples ? ConvertTiffGreyRows(surface, m_TiffGreySamples, tiffAlpha)
                      : ConvertBitmap(surface, m_Bitmap, type, bitsPerPixel, IsBottomUp(m_FileType),
                                      m_FileType != FIF_TIFF || tiffAlpha)))
        return false;
    // Premultiplied samples (a palette's colours are none).
    const bool palette = type == FIT_BITMAP && bitsPerPixel <= 8;
    if (m_TiffSamples.alpha == TiffAlpha::Premultiplied && (greySamples || !palette))
        UnpremultiplyRows(surface, m_Format);
    // FreeImage takes the first extra sample of a colour TIFF as alpha
    // whatever the file calls it; one not named alpha leaves it opaque.
    const bool bitmapAlpha =
        (type == FIT_BITMAP && bitsPerPixel == 32) || type == FIT_RGBA16 || type == FIT_RGBAF;
    if (m_FileType == FIF_TIFF && !tiffAlpha && bitmapAlpha)
        MakeOpaque(surface);
    if (m_HasXpmTransparency)
        ReplaceAlpha(surface, [&](uint32_t x, uint32_t y, uint64_t alpha)
                     { return m_XpmTransparent.IsTransparent(x, y) ? 0 : alpha; });
    if (m_HasPsdAlpha)
        ReplaceAlpha(surface, [&](uint32_t x, uint32_t y, uint64_t) { return m_PsdAlpha.Alpha(x, y); });
    return true;
}

bool CFreeImageDecode::Convert(uint8_t* pixels, uint64_t bytes)
{
    return BeginConversion(bytes) && ConvertRows(pixels, 0, m_Height);
}
