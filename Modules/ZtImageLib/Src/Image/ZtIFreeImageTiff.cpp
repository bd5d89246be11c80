// TIFF files read with the libtiff under FreeImage, found through FreeImage's
// handle: the tags that say what the samples are. libtiff reads the file
// through callbacks over the same stream FreeImage reads, so that a read past
// its end counts as it does there.
#include "Image/ZtIFreeImageTiff.h"

#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageLibrary.h"

#include <dlfcn.h>
#include <tiffio.h>

namespace
{
// The libtiff functions used here, each by its name.
#define ZT_TIFF_FUNCTIONS(X)                                                                                 \
    X(TIFFClientOpen)                                                                                        \
    X(TIFFClose)                                                                                             \
    X(TIFFGetField)                                                                                          \
    X(TIFFGetFieldDefaulted)

struct TiffLibrary
{
#define ZT_TIFF_POINTER(name) decltype(&::name) name;
    ZT_TIFF_FUNCTIONS(ZT_TIFF_POINTER)
#undef ZT_TIFF_POINTER
};

TiffLibrary g_Library{};
bool g_Loaded = false;

// The table, once LoadTiffLibrary succeeded.
const TiffLibrary& Tiff()
{
    return g_Library;
}

// ---- The file, as libtiff reads it ----

tmsize_t ReadFile(thandle_t handle, void* buffer, tmsize_t bytes)
{
    return static_cast<tmsize_t>(static_cast<FreeImageFileStream*>(handle)->Read(
        buffer, bytes > 0 ? static_cast<uint64_t>(bytes) : 0));
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t SeekFile(thandle_t handle, toff_t offset, int origin)
{
    FreeImageFileStream& file = *static_cast<FreeImageFileStream*>(handle);
    const uint64_t base = origin == SEEK_CUR ? file.position : origin == SEEK_END ? file.size : 0;
    file.position = base + offset;
    return file.position;
}

int CloseNothing(thandle_t)
{
    return 0;
}

toff_t FileSize(thandle_t handle)
{
    return static_cast<FreeImageFileStream*>(handle)->size;
}

int MapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

// The file opened by libtiff, at its first image.
class TiffFile
{
public:
    explicit TiffFile(FreeImageFileStream& file)
    {
        if (!LoadTiffLibrary())
            return;
        file.position = 0;
        // "m": no memory mapping, every byte comes through the callbacks.
        m_Tiff = Tiff().TIFFClientOpen("", "rm", &file, ReadFile, WriteNothing, SeekFile, CloseNothing,
                                       FileSize, MapNothing, UnmapNothing);
    }
    ~TiffFile()
    {
        if (m_Tiff != nullptr)
            Tiff().TIFFClose(m_Tiff);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const { return m_Tiff; }

private:
    TIFF* m_Tiff = nullptr;
};

} // namespace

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
    samples.alpha = TiffAlpha::None;
    if (extraCount != 0 && extraKinds != nullptr)
        samples.alpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA   ? TiffAlpha::Premultiplied
                        : extraKinds[0] == EXTRASAMPLE_UNASSALPHA ? TiffAlpha::Straight
                                                                  : TiffAlpha::None;
    return true;
}
