// TIFF files read with the libtiff under FreeImage, found through FreeImage's
// handle: the tags that say what the samples are, and the decoded strips or
// tiles of grey images with an extra sample. libtiff reads the file through
// callbacks over the same stream FreeImage reads, so that a read past its end
// counts as it does there.
#include "Image/ZtIFreeImageTiff.h"

#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageLibrary.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <tiffio.h>

namespace
{
// The libtiff functions used here, each by its name.
#define ZT_TIFF_FUNCTIONS(X)                                                                                 \
    X(TIFFClientOpen)                                                                                        \
    X(TIFFClose)                                                                                             \
    X(TIFFGetField)                                                                                          \
    X(TIFFGetFieldDefaulted)                                                                                 \
    X(TIFFIsTiled)                                                                                           \
    X(TIFFComputeStrip)                                                                                      \
    X(TIFFComputeTile)                                                                                       \
    X(TIFFReadEncodedStrip)                                                                                  \
    X(TIFFReadEncodedTile)                                                                                   \
    X(TIFFStripSize)                                                                                         \
    X(TIFFTileSize)

// One function pointer for each name in ZT_TIFF_FUNCTIONS, each typed as decltype of libtiff's own
// declaration in tiffio.h, so every call through the table is checked against libtiff's
// prototypes; LoadTiffLibrary fills it.
struct TiffLibrary
{
#define ZT_TIFF_POINTER(name) decltype(&::name) name;
    ZT_TIFF_FUNCTIONS(ZT_TIFF_POINTER)
#undef ZT_TIFF_POINTER
};

// Every pointer stays null until LoadTiffLibrary resolves it; g_Loaded turns true only once every
// symbol was found, and stays false after a partial lookup, which leaves some pointers set.
TiffLibrary g_Library{};
bool g_Loaded = false;

// The table, once LoadTiffLibrary succeeded.
const TiffLibrary& Tiff()
{
    // Makes no check of g_Loaded; a caller must have had LoadTiffLibrary succeed, as TiffFile's
    // constructor ensures before the first call.
    return g_Library;
}

// ---- The file, as libtiff reads it ----

tmsize_t ReadFile(thandle_t handle, void* buffer, tmsize_t bytes)
{
    // A negative request from libtiff asks the stream for 0 bytes; the count returned is whatever
    // the stream's Read delivers, so a read past the file's end behaves as it does for FreeImage.
    return static_cast<tmsize_t>(static_cast<FreeImageFileStream*>(handle)->Read(
        buffer, bytes > 0 ? static_cast<uint64_t>(bytes) : 0));
}

// The file is opened read-only ("r"), so a write reports no bytes written.
tmsize_t WriteNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

// SEEK_SET and any other origin count from 0. For example, SEEK_END with offset 0 on a 1000-byte
// file puts position at 1000. The new position is returned, as libtiff expects.
toff_t SeekFile(thandle_t handle, toff_t offset, int origin)
{
    FreeImageFileStream& file = *static_cast<FreeImageFileStream*>(handle);
    const uint64_t base = origin == SEEK_CUR ? file.position : origin == SEEK_END ? file.size : 0;
    file.position = base + offset;
    return file.position;
}

// The stream belongs to the caller; TIFFClose calls this and leaves it untouched.
int CloseNothing(thandle_t)
{
    return 0;
}

toff_t FileSize(thandle_t handle)
{
    return static_cast<FreeImageFileStream*>(handle)->size;
}

// Returning 0 tells libtiff that no mapping is available, so it falls back to ReadFile.
int MapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

// The file opened by libtiff, at its first image.
class TiffFile
{
public:
    // When the library cannot be loaded or libtiff rejects the file, m_Tiff stays null, and every
    // caller tests Get() for that. The shared stream is rewound first so each open starts from 0,
    // whatever an earlier reader left.
    explicit TiffFile(FreeImageFileStream& file)
    {
        if (!LoadTiffLibrary())
            return;
        file.position = 0;
        // "m": no memory mapping, every byte comes through the callbacks.
        m_Tiff = Tiff().TIFFClientOpen("", "rm", &file, ReadFile, WriteNothing, SeekFile, CloseNothing,
                                       FileSize, MapNothing, UnmapNothing);
    }
    // Closes only a handle that opened; the close callback leaves the stream itself alone.
    ~TiffFile()
    {
        if (m_Tiff != nullptr)
            Tiff().TIFFClose(m_Tiff);
    }
    // A copy would close the same TIFF handle twice.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const { return m_Tiff; }

private:
    TIFF* m_Tiff = nullptr;
};

// Where one strip or tile lands: the decoded unit holds rows of unitWidth
// pixels of samplesInUnit samples; the image holds two samples a pixel.
struct UnitPlacement
{
    uint32_t x, y;          // the unit's top left pixel in the image
    uint32_t columns, rows; // of the unit inside the image
    // The stride of the unit's rows in pixels: the full tile width, or the image width for strips.
    // It can exceed columns at the right edge.
    uint32_t unitWidth;
    uint32_t samplesInUnit; // 2, or 1 for one plane of separate planes
    uint32_t plane;         // the image sample the unit's first sample is
};

// Copies a decoded unit of bytes into the image's samples; false when the
// unit holds fewer bytes than its rows inside the image need.
bool PlaceUnit(const uint8_t* unit, uint64_t bytes, const UnitPlacement& at, uint32_t bytesPerSample,
               uint32_t imageWidth, uint8_t* samples)
{
    // Example: a 16-pixel-wide tile of contiguous 16-bit samples has rows of 16 * 2 * 2 = 64
    // bytes.
    const uint64_t unitRowBytes = static_cast<uint64_t>(at.unitWidth) * at.samplesInUnit * bytesPerSample;
    const uint64_t pixelBytes = static_cast<uint64_t>(at.samplesInUnit) * bytesPerSample;
    // The last row only needs its columns, so a short final strip passes. Example: 3 rows of 10
    // contiguous 8-bit pixels, stride 20, need 2 * 20 + 10 * 2 = 60 bytes. The caller's clipping
    // keeps rows at 1 or more.
    if ((at.rows - 1) * unitRowBytes + at.columns * pixelBytes > bytes)
        return false;
    for (uint32_t r = 0; r < at.rows; ++r)
    {
        const uint8_t* source = unit + r * unitRowBytes;
        // Each image pixel holds two samples; plane selects the grey slot (0) or the extra slot
        // (1). A contiguous unit starts at plane 0, and its pixelBytes covers both samples.
        uint8_t* target = samples +
                          ((static_cast<uint64_t>(at.y) + r) * imageWidth + at.x) * 2 * bytesPerSample +
                          static_cast<uint64_t>(at.plane) * bytesPerSample;
        for (uint32_t c = 0; c < at.columns; ++c, source += pixelBytes, target += 2 * bytesPerSample)
            std::memcpy(target, source, pixelBytes);
    }
    return true;
}
} // namespace

// A success is cached; a failure is retried at the next call. Symbols are looked up in FreeImage's
// own handle, so this uses the libtiff that FreeImage carries.
bool LoadTiffLibrary()
{
    if (g_Loaded || !LoadFreeImageLibrary())
        return g_Loaded;
    bool found = true;
#define ZT_TIFF_FIND(name)                                                                                   \
    g_Library.name = reinterpret_cast<decltype(g_Library.name)>(dlsym(FreeImageApi().handle, #name));        \
    found = found && g_Library.name != nullptr;
    ZT_TIFF_FUNCTIONS(ZT_TIFF_FIND)
#undef ZT_TIFF_FIND
    g_Loaded = found;
    return found;
}

bool TiffSamples::IsGreyWithExtra() const
{
    return samplesPerPixel == 2 && (bitsPerSample == 8 || bitsPerSample == 16) &&
           sampleFormat == SAMPLEFORMAT_UINT &&
           (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
}

// Opens its own TiffFile, closed on return. Width and height must be present; the other tags fall
// back to libtiff's defaults.
bool ReadTiffSamples(FreeImageFileStream& file, TiffSamples& samples)
{
    const TiffFile tiff(file);
    TIFF* tif = tiff.Get();
    if (tif == nullptr)
        return false;
    const TiffLibrary& lib = Tiff();
    uint16_t extraCount = 0;
    const uint16_t* extraKinds = nullptr;
    if (lib.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &samples.width) != 1 ||
        lib.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &samples.height) != 1 ||
        lib.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples.samplesPerPixel) != 1 ||
        lib.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &samples.bitsPerSample) != 1 ||
        lib.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &samples.sampleFormat) != 1 ||
        lib.TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) != 1)
        return false;
    // Photometric interpretation has no default; without it the image is none
    // that alpha could belong to.
    if (lib.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &samples.photometric) != 1)
        samples.photometric = 0xFFFF;
    // The first extra sample decides the alpha kind. With no extra samples, or an unspecified
    // first one, there is no alpha.
    samples.alpha = TiffAlpha::None;
    if (extraCount != 0 && extraKinds != nullptr)
        samples.alpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA   ? TiffAlpha::Premultiplied
                        : extraKinds[0] == EXTRASAMPLE_UNASSALPHA ? TiffAlpha::Straight
                                                                  : TiffAlpha::None;
    return true;
}

// Reopens the stream and decodes every strip or tile of the first image into m_Samples, two
// samples per pixel in row order.
bool CTiffGreySamples::Read(FreeImageFileStream& file, const TiffSamples& samples)
{
    if (!samples.IsGreyWithExtra() || samples.width == 0 || samples.height == 0)
        return false;
    const TiffFile tiff(file);
    TIFF* tif = tiff.Get();
    if (tif == nullptr)
        return false;
    const TiffLibrary& lib = Tiff();
    const uint32_t bytesPerSample = samples.bitsPerSample / 8;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // The result is ignored: when the lookup fails, planar keeps its contiguous value.
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool tiled = lib.TIFFIsTiled(tif) != 0;
    // Strips always span the full width; only tiles replace unitWidth.
    uint32_t unitWidth = samples.width, unitHeight = 0;
    if (tiled ? lib.TIFFGetField(tif, TIFFTAG_TILEWIDTH, &unitWidth) != 1 ||
                    lib.TIFFGetField(tif, TIFFTAG_TILELENGTH, &unitHeight) != 1
              : lib.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitHeight) != 1)
        return false;
    // A RowsPerStrip larger than the image is cut to the height, so the loop step and the placed
    // rows stay inside the image.
    unitHeight = std::min(unitHeight, samples.height);
    const tmsize_t unitBytes = tiled ? lib.TIFFTileSize(tif) : lib.TIFFStripSize(tif);
    if (unitWidth == 0 || unitHeight == 0 || unitBytes <= 0)
        return false;

    // Example: a 100 x 50 image of 16-bit samples needs 100 * 50 * 2 * 2 = 20000 bytes.
    const uint64_t imageBytes = static_cast<uint64_t>(samples.width) * samples.height * 2 * bytesPerSample;
    m_Samples.reset(new (std::nothrow) uint8_t[imageBytes]);
    const std::unique_ptr<uint8_t[]> unit(new (std::nothrow) uint8_t[static_cast<uint64_t>(unitBytes)]);
    if (m_Samples == nullptr || unit == nullptr)
        return false;
    // With separate planes, the grey plane is read in full first, then the extra plane; contiguous
    // data takes one pass.
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    for (uint32_t plane = 0; plane < (separate ? 2u : 1u); ++plane)
        for (uint32_t y = 0; y < samples.height; y += unitHeight)
            for (uint32_t x = 0; x < samples.width; x += unitWidth)
            {
                // The plane number doubles as the sample index that selects the strip or tile of
                // that plane.
                const uint16_t sample = static_cast<uint16_t>(plane);
                const tmsize_t decoded =
                    tiled ? lib.TIFFReadEncodedTile(tif, lib.TIFFComputeTile(tif, x, y, 0, sample),
                                                    unit.get(), unitBytes)
                          : lib.TIFFReadEncodedStrip(tif, lib.TIFFComputeStrip(tif, y, sample), unit.get(),
                                                     unitBytes);
                // Columns and rows are clipped where the unit crosses the image's right or bottom
                // edge.
                const UnitPlacement at = {x,
                                          y,
                                          std::min(unitWidth, samples.width - x),
                                          std::min(unitHeight, samples.height - y),
                                          unitWidth,
                                          separate ? 1u : 2u,
                                          plane};
                // A negative count is a libtiff read error; a decode too short for the clipped
                // rows fails in PlaceUnit.
                if (decoded < 0 || !PlaceUnit(unit.get(), static_cast<uint64_t>(decoded), at, bytesPerSample,
                                              samples.width, m_Samples.get()))
                    return false;
            }
    m_Width = samples.width;
    m_BytesPerSample = bytesPerSample;
    // For min-is-white images Sample flips grey against this level: 255 for 8 bits, 65535 for 16.
    // A level of 0 means no flip.
    m_WhiteLevel = samples.photometric == PHOTOMETRIC_MINISWHITE ? (1u << samples.bitsPerSample) - 1 : 0;
    return true;
}

// Makes no bounds check: it needs a successful Read and x, y inside the image.
void CTiffGreySamples::Sample(uint32_t x, uint32_t y, uint32_t& grey, uint32_t& extra) const
{
    const uint8_t* pixel = m_Samples.get() + (static_cast<uint64_t>(y) * m_Width + x) * 2 * m_BytesPerSample;
    if (m_BytesPerSample == 1)
    {
        grey = pixel[0];
        extra = pixel[1];
    }
    else
    {
        // The two 16-bit samples are taken as libtiff decoded them into the buffer.
        uint16_t values[2];
        std::memcpy(values, pixel, sizeof values);
        grey = values[0];
        extra = values[1];
    }
    // Example: an 8-bit min-is-white grey of 0 becomes 255 - 0 = 255.
    if (m_WhiteLevel != 0)
        grey = m_WhiteLevel - grey;
}
