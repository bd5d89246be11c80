// TIFF files through the FreeImage bridge, made at test time by Pillow, where
// FreeImage's bitmap alone would give other pixels than the file holds: grey
// and palette images without alpha come out opaque.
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

// Pillow writes grey and palette TIFFs without the tag of how many samples a
// pixel has, which FreeImage then reads with a made-up transparency table:
// they are opaque, as the file says, with Pillow's colours. A file that does
// hold alpha keeps it.
TEST_F(TiffBridgeTest, GreyAndPaletteImagesWithoutAlphaAreOpaque)
{
    zttest::RunPython(R"(
grey = Image.frombytes('L', (23, 9), bytes((x * 11 + y * 29) % 256 for y in range(9) for x in range(23)))
colour = Image.merge('RGB', (grey, grey.transpose(Image.Transpose.FLIP_LEFT_RIGHT), Image.new('L', (23, 9), 90)))
palette = colour.quantize(32)
alpha = grey.point(lambda v: (v * 7) % 256)
for compression in [None, 'tiff_lzw', 'packbits', 'tiff_adobe_deflate']:
    grey.save(f'{out}/grey_{compression}.tif', compression=compression)
    palette.save(f'{out}/palette_{compression}.tif', compression=compression)
Image.linear_gradient('L').resize((23, 9)).save(f'{out}/grey_jpeg.tif', compression='jpeg', quality=95)
Image.merge('RGBA', colour.split() + (alpha,)).save(f'{out}/colour_alpha.tif')
import glob
for name in glob.glob(f'{out}/*.tif'):
    open(name + '.rgba', 'wb').write(Image.open(name).convert('RGBA').tobytes())
)",
                      m_Scratch.Path());
    for (const char* name :
         {"grey_None.tif", "grey_tiff_lzw.tif", "grey_packbits.tif", "grey_tiff_adobe_deflate.tif",
          "palette_None.tif", "palette_tiff_lzw.tif", "palette_packbits.tif",
          "palette_tiff_adobe_deflate.tif", "grey_jpeg.tif", "colour_alpha.tif"})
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
}

} // namespace
