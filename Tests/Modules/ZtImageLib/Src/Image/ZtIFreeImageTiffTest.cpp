// TIFF files through the FreeImage bridge, made at test time by Pillow and
// ImageMagick, where FreeImage's bitmap alone would give other pixels than
// the file holds: grey and palette images without alpha come out opaque, grey
// images with an extra sample keep their grey and alpha samples at their own
// depth, and colour premultiplied by alpha comes out straight.
#include "Image/ZtIImage.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using zttest::Bytes;

class TiffBridgeTest : public zttest::ImageFilesTest
{
protected:
    // Loads file name of the scratch directory into image; false when it does not load.
    bool Load(const std::string& name, CImage& image) const
    {
        return zttest::LoadBytes(image, zttest::ReadFileBytes(m_Scratch.PathOf(name))) == 1;
    }

    zttest::CScratchDirectory m_Scratch;
};

// Pixel (x, y) of an image as an R8G8B8A8 word.
uint32_t Rgba8At(const CImage& image, uint32_t x, uint32_t y)
{
    return static_cast<uint32_t>(ConvertPixel(image.m_Format, ZTI_PF_R8G8B8A8, WordAt(image, x, y)));
}

// Pixel (x, y) of an image of a packed or float format as floats.
void PixelAsFloats(const CImage& image, uint32_t x, uint32_t y, float (&rgba)[4])
{
    if (image.m_Format == ZTI_PF_R32G32B32A32F)
        std::memcpy(rgba, image.m_Pixels.GetData() + RowOffset(image.m_Pitch, y) + sizeof rgba * x,
                    sizeof rgba);
    else
        UnpackPixelFloat(image.m_Format, WordAt(image, x, y), rgba);
}

// Pillow writes grey and palette TIFFs without the tag of how many samples a
// pixel has, which FreeImage then reads with a made-up transparency table:
// they are opaque, as the file says, with Pillow's colours; so is a colour
// image whose fourth sample is not named alpha. Files that do hold alpha
// keep it.
TEST_F(TiffBridgeTest, ImagesWithoutAnAlphaSampleAreOpaque)
{
    zttest::RunPython(R"(
grey = Image.frombytes('L', (23, 9), bytes((x * 11 + y * 29) % 256 for y in range(9) for x in range(23)))
colour = Image.merge('RGB', (grey, grey.transpose(Image.Transpose.FLIP_LEFT_RIGHT), Image.new('L', (23, 9), 90)))
palette = colour.quantize(32)
# Alpha that no grey level decides.
alpha = Image.frombytes('L', (23, 9), bytes((x * 37 + y * 13 + 3) % 256 for y in range(9) for x in range(23)))
for compression in [None, 'tiff_lzw', 'packbits', 'tiff_adobe_deflate']:
    grey.save(f'{out}/grey_{compression}.tif', compression=compression)
    palette.save(f'{out}/palette_{compression}.tif', compression=compression)
Image.linear_gradient('L').resize((23, 9)).save(f'{out}/grey_jpeg.tif', compression='jpeg', quality=95)
Image.merge('LA', (grey, alpha)).save(f'{out}/grey_alpha.tif')
Image.merge('RGBA', colour.split() + (alpha,)).save(f'{out}/colour_alpha.tif')
# A fourth sample that ExtraSamples calls unspecified is no alpha; Pillow reads it as padding.
import subprocess
for options, name in [([], 'colour_unspecified.tif'), (['-depth', '16'], 'colour16_unspecified.tif'),
                      (['-depth', '32', '-define', 'quantum:format=floating-point', '-compress', 'zip'],
                       'float_unspecified.tif')]:
    subprocess.run(['/usr/bin/convert', f'{out}/colour_alpha.tif'] + options +
                   ['-define', 'tiff:alpha=unspecified', f'{out}/{name}'], check=True)
import glob
for name in glob.glob(f'{out}/*.tif'):
    if '16' not in name and 'float' not in name:
        open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)",
                      m_Scratch.Path());
    for (const char* name : {"grey_None.tif", "grey_tiff_lzw.tif", "grey_packbits.tif",
                             "grey_tiff_adobe_deflate.tif", "palette_None.tif", "palette_tiff_lzw.tif",
                             "palette_packbits.tif", "palette_tiff_adobe_deflate.tif", "grey_jpeg.tif",
                             "grey_alpha.tif", "colour_alpha.tif", "colour_unspecified.tif"})
    {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_TRUE(Load(name, image));
        // Pillow's decode, R, G, B, A bytes.
        const Bytes pillow = zttest::ReadFileBytes(m_Scratch.PathOf(name) + ".rgba");
        ASSERT_EQ(pillow.size(), (size_t)image.m_Width * image.m_Height * 4);
        // FreeImage's JPEG decode differs from Pillow's by rounding, its
        // narrowing of 16-bit palette entries by one.
        const int colourTolerance = std::string(name) == "grey_jpeg.tif" ? 3 : 1;
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                const uint32_t got = Rgba8At(image, x, y);
                const uint8_t* expected = &pillow[((size_t)y * image.m_Width + x) * 4];
                EXPECT_EQ(got & 0xFF, expected[3]) << x << "," << y;
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_LE(std::abs((int)(got >> (24 - 8 * c) & 0xFF) - (int)expected[c]), colourTolerance)
                        << x << "," << y;
            }
    }
    // Pillow does not read these deeper ones; their alpha is the largest.
    for (const auto& [name, format] : {std::pair{"colour16_unspecified.tif", ZTI_PF_R16G16B16A16},
                                       {"float_unspecified.tif", ZTI_PF_R32G32B32A32F}})
    {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_TRUE(Load(name, image));
        ASSERT_EQ(image.m_Format, format);
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                float rgba[4];
                PixelAsFloats(image, x, y, rgba);
                EXPECT_EQ(rgba[3], 1.0f) << x << "," << y;
            }
    }
}

// Grey of pixel (x, y) and its alpha at 16 bits, as the script below writes them.
uint32_t Grey16(uint32_t x, uint32_t y)
{
    return (x * 4099 + y * 30011) & 0xFFFF;
}

uint32_t Alpha16(uint32_t x, uint32_t y)
{
    return (x * 7919 + y * 10477 + 12345) & 0xFFFF;
}

// Grey images with an extra sample, which FreeImage folds into a table by grey
// level (8 bits) or mixes up (16 bits): each pixel keeps its grey and alpha
// samples, at 16 bits in R16G16B16A16, in every layout of the samples. An
// extra sample of unspecified meaning is no alpha; a white-is-zero image has
// its grey turned round.
TEST_F(TiffBridgeTest, GreyImagesWithAnExtraSampleKeepTheirSamples)
{
    zttest::RunPython(R"(
import zlib
width, height = 37, 21
samples = [((x * 4099 + y * 30011) & 0xFFFF, (x * 7919 + y * 10477 + 12345) & 0xFFFF)
           for y in range(height) for x in range(width)]
raw = b''.join(b'\0' + b''.join(struct.pack('>HH', *s) for s in samples[y * width:(y + 1) * width])
               for y in range(height))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
open(f'{out}/source.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 16, 4, 0, 0, 0))
                                      + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
eight = Image.frombytes('LA', (width, height), bytes(v >> 8 for s in samples for v in s))
eight.save(f'{out}/pillow.tif')
eight.save(f'{out}/pillow_lzw.tif', compression='tiff_lzw')
# The same file marked white-is-zero: the photometric entry's value set to 0.
data = bytearray(open(f'{out}/pillow.tif', 'rb').read())
directory = struct.unpack_from('<I', data, 4)[0]
for i in range(struct.unpack_from('<H', data, directory)[0]):
    entry = directory + 2 + 12 * i
    if struct.unpack_from('<H', data, entry)[0] == 262:
        struct.pack_into('<H', data, entry + 8, 0)
open(f'{out}/white_is_zero.tif', 'wb').write(data)
)",
                      m_Scratch.Path());
    // ImageMagick's files of the 16-bit source, and of Pillow's 8-bit file.
    struct Made
    {
        const char* source;
        const char* options;
        const char* name;
    };
    const Made made[] = {
        {"source.png", "", "magick16.tif"},
        {"source.png", "-compress LZW", "magick16_lzw.tif"},
        {"source.png", "-interlace plane", "magick16_planar.tif"},
        {"source.png", "-define tiff:tile-geometry=16x16", "magick16_tiled.tif"},
        {"pillow.tif", "-interlace plane", "magick8_planar.tif"},
        {"pillow.tif", "-define tiff:alpha=unspecified", "unspecified.tif"},
    };
    for (const Made& m : made)
    {
        const std::string command = "/usr/bin/convert '" + m_Scratch.PathOf(m.source) +
                                    "' -type grayscalealpha " + m.options + " '" + m_Scratch.PathOf(m.name) +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    struct Case
    {
        const char* name;
        int32_t format;
        bool alpha;
        bool whiteIsZero;
    };
    const Case cases[] = {
        {"magick16.tif", ZTI_PF_R16G16B16A16, true, false},
        {"magick16_lzw.tif", ZTI_PF_R16G16B16A16, true, false},
        {"magick16_planar.tif", ZTI_PF_R16G16B16A16, true, false},
        {"magick16_tiled.tif", ZTI_PF_R16G16B16A16, true, false},
        {"magick8_planar.tif", ZTI_PF_R8G8B8A8, true, false},
        {"pillow.tif", ZTI_PF_R8G8B8A8, true, false},
        {"pillow_lzw.tif", ZTI_PF_R8G8B8A8, true, false},
        {"white_is_zero.tif", ZTI_PF_R8G8B8A8, true, true},
        {"unspecified.tif", ZTI_PF_R8G8B8A8, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_TRUE(Load(c.name, image));
        ASSERT_EQ(image.m_Format, c.format);
        ASSERT_EQ(image.m_Width, 37u);
        ASSERT_EQ(image.m_Height, 21u);
        const bool sixteen = c.format == ZTI_PF_R16G16B16A16;
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                uint64_t grey = sixteen ? Grey16(x, y) : Grey16(x, y) >> 8;
                const uint64_t max = sixteen ? 0xFFFF : 0xFF;
                if (c.whiteIsZero)
                    grey = max - grey;
                const uint64_t alpha = !c.alpha ? max : sixteen ? Alpha16(x, y) : Alpha16(x, y) >> 8;
                const uint32_t bits = sixteen ? 16 : 8;
                EXPECT_EQ(WordAt(image, x, y) & (sixteen ? ~0ull : 0xFFFFFFFFull),
                          grey << 3 * bits | grey << 2 * bits | grey << bits | alpha)
                    << x << "," << y;
            }
    }
}

// Colour of pixel (x, y) and its alpha, as the source below holds them.
uint32_t Channel(uint32_t x, uint32_t y, uint32_t c)
{
    return c == 3 ? (x * 29 + y * 53 + 7) % 256 : (x * (11 + 8 * c) + y * (5 + 20 * c)) % 256;
}

// Associated alpha (colour premultiplied by it) in 8-bit, 16-bit and float
// samples: the colour comes out straight, as from every other file, to within
// what premultiplied storage keeps of it; alpha as it is.
TEST_F(TiffBridgeTest, PremultipliedColourComesOutStraight)
{
    zttest::RunPython(R"(
width, height = 31, 17
channel = lambda x, y, c: (x * 29 + y * 53 + 7) % 256 if c == 3 else (x * (11 + 8 * c) + y * (5 + 20 * c)) % 256
image = Image.new('RGBA', (width, height))
image.putdata([tuple(channel(x, y, c) for c in range(4)) for y in range(height) for x in range(width)])
image.save(f'{out}/source.png')
)",
                      m_Scratch.Path());
    const std::string magick = "/usr/bin/convert '" + m_Scratch.PathOf("source.png") + "' ";
    for (const auto& [options, name] : {std::pair{"", "eight.tif"},
                                        {"-depth 16", "sixteen.tif"},
                                        {"-depth 32 -define quantum:format=floating-point", "float.tif"}})
        ASSERT_EQ(
            std::system((magick + options + " -define tiff:alpha=associated '" + m_Scratch.PathOf(name) + "'")
                            .c_str()),
            0)
            << name;
    for (const auto& [name, format] : {std::pair{"eight.tif", ZTI_PF_R8G8B8A8},
                                       {"sixteen.tif", ZTI_PF_R16G16B16A16},
                                       {"float.tif", ZTI_PF_R32G32B32A32F}})
    {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_TRUE(Load(name, image));
        ASSERT_EQ(image.m_Format, format);
        ASSERT_EQ(image.m_Width, 31u);
        for (uint32_t y = 0; y < image.m_Height; ++y)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                float rgba[4];
                PixelAsFloats(image, x, y, rgba);
                const float alpha = Channel(x, y, 3) / 255.0f;
                EXPECT_NEAR(rgba[3], alpha, 0.5f / 255) << x << "," << y;
                if (alpha == 0.0f)
                    continue;
                // The colour times alpha is what the file keeps, to within its rounding.
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(rgba[c] * alpha, Channel(x, y, c) / 255.0f * alpha, 1.5f / 255)
                        << x << "," << y << " channel " << c;
                if (alpha > 0.5f)
                {
                    for (uint32_t c = 0; c < 3; ++c)
                        EXPECT_NEAR(rgba[c], Channel(x, y, c) / 255.0f, 2.0f / 255) << x << "," << y;
                }
            }
    }
}
} // namespace
