// Damaged files of every format FreeImage decodes fail to load, as the
// built-in readers' do. Each row makes a sound file at test time (with
// ImageMagick, or byte by byte where nothing writes the layout) and from it a
// file cut short, one whose header claims more rows or columns than its data
// holds, and one with a damaged header field: the sound file loads, each
// damaged one fails (CImage::LoadFromMemory gives 0, where the tool prints
// "Failed to open image"). Messages that mean no damage leave a file loading.
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Damage = std::function<void(Bytes&)>;

uint64_t GetBig(const Bytes& b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

void SetBig(Bytes& b, size_t at, int bytes, uint64_t v)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b.at(at + i) = (uint8_t)v;
}

uint64_t GetLittle(const Bytes& b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b.at(at + i);
    return v;
}

void SetLittle(Bytes& b, size_t at, int bytes, uint64_t v)
{
    for (int i = 0; i < bytes; ++i, v >>= 8)
        b.at(at + i) = (uint8_t)v;
}

// The offset of the first occurrence of text at or after from.
size_t Find(const Bytes& b, const std::string& text, size_t from = 0)
{
    const Bytes pattern(text.begin(), text.end());
    const auto at = std::search(b.begin() + from, b.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, b.end()) << "no " << text;
    return at == b.end() ? 0 : (size_t)(at - b.begin());
}

// Replaces the first occurrence of text by other.
void Replace(Bytes& b, const std::string& text, const std::string& other)
{
    const size_t at = Find(b, text);
    b.erase(b.begin() + at, b.begin() + at + text.size());
    b.insert(b.begin() + at, other.begin(), other.end());
}

// The PNG chunk of type at or after from (as in an MNG file), its checksum
// made good again after fields of it were changed by change.
void ChangePngChunk(Bytes& b, const std::string& type, const std::function<void(Bytes&, size_t)>& change,
                    size_t from = 8)
{
    const size_t at = Find(b, type, from);
    change(b, at + 4);
    const size_t length = GetBig(b, at - 4, 4);
    SetBig(b, at + 4 + length, 4, Crc32(b.data() + at, 4 + length));
}

// The offset of the JPEG frame header (SOF0 to SOF2) after from.
size_t JpegFrame(const Bytes& b, size_t from = 2)
{
    for (size_t i = from; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xC2)
            return i;
    ADD_FAILURE() << "no frame header";
    return 0;
}

// The value field of the first entry of tag in a classic little-endian TIFF
// directory, and the entry's type.
size_t TiffValue(const Bytes& b, uint16_t tag, uint16_t& type)
{
    const size_t directory = GetLittle(b, 4, 4);
    for (size_t i = 0, n = GetLittle(b, directory, 2); i < n; ++i)
    {
        const size_t entry = directory + 2 + 12 * i;
        if (GetLittle(b, entry, 2) == tag)
        {
            type = (uint16_t)GetLittle(b, entry + 2, 2);
            return entry + 8;
        }
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

void SetTiffValue(Bytes& b, uint16_t tag, uint32_t value)
{
    uint16_t type = 0;
    const size_t at = TiffValue(b, tag, type);
    SetLittle(b, at, type == 3 ? 2 : 4, value);
}

uint32_t GetTiffValue(const Bytes& b, uint16_t tag)
{
    uint16_t type = 0;
    const size_t at = TiffValue(b, tag, type);
    return (uint32_t)GetLittle(b, at, type == 3 ? 2 : 4);
}

// The first image descriptor of a GIF file: past the colour table and the
// extensions.
size_t GifImage(const Bytes& b)
{
    size_t p = 13 + ((b[10] & 0x80) != 0 ? 3 * (2u << (b[10] & 7)) : 0);
    while (b.at(p) == 0x21)
    {
        for (p += 2; b.at(p) != 0; p += 1 + b[p])
        {
        }
        ++p;
    }
    return p;
}

// An IFF picture of interleaved bit planes (ILBM) from its published layout:
// a FORM of a bitmap header, a colour map and rows of planes padded to 16
// pixels, uncompressed or each plane's row as one run-length literal.
Bytes MakeIlbm(uint16_t width, uint16_t height, uint8_t planes, bool runLength = false)
{
    const auto chunk = [](Bytes& out, const char* type, const Bytes& data)
    {
        out.insert(out.end(), type, type + 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back((uint8_t)(data.size() >> shift));
        out.insert(out.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            out.push_back(0);
    };
    Bytes header(20, 0);
    SetBig(header, 0, 2, width);
    SetBig(header, 2, 2, height);
    header[8] = planes;
    header[10] = runLength ? 1 : 0;
    header[14] = 10;
    header[15] = 11;
    SetBig(header, 16, 2, width);
    SetBig(header, 18, 2, height);
    Bytes colours;
    for (uint32_t i = 0; i < (1u << planes); ++i)
        colours.insert(colours.end(), {(uint8_t)(i * 37), (uint8_t)(i * 91), (uint8_t)(i * 13)});
    const size_t planeBytes = (width + 15) / 16 * 2;
    Bytes body;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t plane = 0; plane < planes; ++plane)
        {
            if (runLength)
                body.push_back((uint8_t)(planeBytes - 1));
            for (size_t i = 0; i < planeBytes; ++i)
                body.push_back((uint8_t)((y * 7 + plane * 29 + i * 3) * 0x9D));
        }
    Bytes form = {'I', 'L', 'B', 'M'};
    chunk(form, "BMHD", header);
    chunk(form, "CMAP", colours);
    chunk(form, "BODY", body);
    Bytes iff;
    chunk(iff, "FORM", form);
    return iff;
}

// A bitmap of 37 x 21 pixels with a palette of colours entries of 1 << bits
// and the given rows or run-length codes.
Bytes MakePaletteBmp(uint16_t bits, uint32_t compression, uint32_t colours, const Bytes& data)
{
    Bytes palette;
    for (uint32_t i = 0; i < (1u << bits); ++i)
        palette.insert(palette.end(), {(uint8_t)(i * 53), (uint8_t)(i * 17), (uint8_t)(i * 101), 0});
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    const size_t offset = 54 + palette.size();
    SetLittle(bmp, 2, 4, offset + data.size());
    SetLittle(bmp, 10, 4, offset);
    SetLittle(bmp, 14, 4, 40);
    SetLittle(bmp, 18, 4, 37);
    SetLittle(bmp, 22, 4, 21);
    SetLittle(bmp, 26, 2, 1);
    SetLittle(bmp, 28, 2, bits);
    SetLittle(bmp, 30, 4, compression);
    SetLittle(bmp, 34, 4, data.size());
    SetLittle(bmp, 46, 4, colours);
    bmp.insert(bmp.end(), palette.begin(), palette.end());
    bmp.insert(bmp.end(), data.begin(), data.end());
    return bmp;
}

// Run-length codes (RLE8, or RLE4 of two alternating 4-bit indices per
// value) of 37 x 21 pixels in runs, first in place of the first row's when
// given, rows ending in the end-of-line code and the last in the
// end-of-bitmap code.
Bytes RunLengthCodes(uint16_t bits, const Bytes& first = {})
{
    const int32_t width = 37, height = 21;
    Bytes codes = first;
    for (int32_t y = first.empty() ? 0 : 1; y < height; ++y)
    {
        for (int32_t x = 0; x < width; x += 6)
        {
            const uint32_t index = (uint32_t)(x / 6 + y);
            codes.insert(codes.end(), {(uint8_t)std::min(6, width - x),
                                       (uint8_t)(bits == 8 ? index : (index & 15) * 0x11)});
        }
        codes.insert(codes.end(), {0, (uint8_t)(y + 1 < height ? 0 : 1)});
    }
    return codes;
}

// A run-length bitmap (RLE8) of 37 x 21 pixels.
Bytes MakeRunLengthBmp()
{
    return MakePaletteBmp(8, 1, 256, RunLengthCodes(8));
}

// A 1- or 4-bit bitmap of 37 x 21 pixels whose indices cycle through the
// palette, uncompressed.
Bytes MakeIndexedBmp(uint16_t bits)
{
    const size_t stride = (37 * bits + 31) / 32 * 4;
    Bytes rows(stride * 21, 0);
    for (size_t y = 0; y < 21; ++y)
        for (size_t x = 0; x < 37; ++x)
            rows[y * stride + x * bits / 8] |=
                (uint8_t)(((x + y) % (1u << bits)) << (8 - bits - x * bits % 8));
    return MakePaletteBmp(bits, 0, 0, rows);
}

// The offset of the compression field before a Photoshop file's image data:
// past the header and the colour mode, resource and layer sections.
size_t PsdImageData(const Bytes& b)
{
    const bool large = GetBig(b, 4, 2) == 2;
    size_t p = 26;
    for (const int lengthBytes : {4, 4, large ? 8 : 4})
        p += lengthBytes + GetBig(b, p, lengthBytes);
    return p;
}

// The offset of the first pixel opcode's row bytes (BitsRect or
// PackBitsRect) of a PICT file.
size_t PictRowBytes(const Bytes& b)
{
    size_t opcode = 522;
    while (!(b.at(opcode) == 0 && (b.at(opcode + 1) == 0x90 || b.at(opcode + 1) == 0x98)))
        opcode += 2;
    return opcode + 2;
}

// The data window field (xMin, yMin, xMax, yMax) of an OpenEXR header.
size_t ExrDataWindow(const Bytes& b)
{
    return Find(b, std::string("dataWindow\0box2i\0", 17)) + 17 + 4;
}

// A Koala picture: its load address, then the bitmap, colours and background.
Bytes MakeKoala()
{
    Bytes koala = {0x00, 0x60};
    for (uint32_t i = 0; i < 10001; ++i)
        koala.push_back((uint8_t)(i * 7 + i / 320));
    return koala;
}

class FreeImageDamageTest : public zttest::ImageFilesTest
{
protected:
    // ImageMagick's file of a photo-like 48 x 32 picture made by arguments
    // (before the picture) and more (after it), in the format of name.
    static Bytes Magick(const std::string& name, const std::string& more = "",
                        const std::string& arguments = "-size 48x32 -seed 7 plasma:fractal -depth 8")
    {
        return zttest::MagickFile(arguments + " " + more, name).GetBytes();
    }

    // A GIF file that the built-in reader leaves to FreeImage: ImageMagick's,
    // with a comment of more than one byte before its image.
    static Bytes CommentedGif()
    {
        Bytes gif = Magick("a.gif", "-colors 64");
        const Bytes comment = {0x21, 0xFE, 11, 'm', 'o', 'r', 'e', ' ', 't', 'h', 'a', 'n', ' ', '1', 0};
        gif.insert(gif.begin() + 13 + 3 * (2u << (gif.at(10) & 7)), comment.begin(), comment.end());
        return gif;
    }

    static uint32_t Load(const Bytes& file)
    {
        CImage image;
        const uint32_t loaded = image.LoadFromMemory(file.data(), (uint32_t)file.size());
        EXPECT_EQ(loaded == 0, image.m_Pixels.GetSize() == 0);
        return loaded;
    }
};

struct DamageCase
{
    const char* name;
    std::function<Bytes()> make;
    // Bytes kept of the sound file's size.
    std::function<size_t(size_t)> cut;
    // More rows or columns in the header than the data holds; none where no
    // such header can be told from a sound one.
    Damage widen;
    // A damaged header field.
    Damage field;
};

size_t Half(size_t size)
{
    return size / 2;
}

size_t AllButLast(size_t size)
{
    return size - 1;
}

TEST_F(FreeImageDamageTest, DamagedFilesFailAndSoundOnesLoad)
{
    const DamageCase cases[] = {
        {"PNG", [] { return Magick("a.png"); }, Half,
         [](Bytes& b) { ChangePngChunk(b, "IHDR", [](Bytes& c, size_t d) { SetBig(c, d + 4, 4, 128); }); },
         [](Bytes& b) { ChangePngChunk(b, "IHDR", [](Bytes& c, size_t d) { c[d + 8] = 3; }); }},
        {"baseline JPEG", [] { return Magick("a.jpg", "-quality 90"); }, Half,
         [](Bytes& b) { SetBig(b, JpegFrame(b) + 5, 2, 128); }, [](Bytes& b) { b[JpegFrame(b) + 4] = 12; }},
        {"progressive JPEG", [] { return Magick("p.jpg", "-interlace JPEG"); }, Half,
         [](Bytes& b) { SetBig(b, JpegFrame(b) + 5, 2, 128); }, [](Bytes& b) { b[JpegFrame(b) + 9] = 9; }},
        {"LZW TIFF", [] { return Magick("l.tif", "-compress LZW -define tiff:rows-per-strip=8"); },
         AllButLast, [](Bytes& b) { SetTiffValue(b, 257, GetTiffValue(b, 257) * 4); },
         [](Bytes& b) { SetTiffValue(b, 259, 12345); }},
        {"JPEG TIFF", [] { return Magick("j.tif", "-compress JPEG"); }, AllButLast,
         [](Bytes& b) { SetTiffValue(b, 257, GetTiffValue(b, 257) * 4); },
         [](Bytes& b) { SetTiffValue(b, 259, 12345); }},
        {"EXR", [] { return Magick("a.exr", "-compress Piz"); }, AllButLast,
         [](Bytes& b) { SetLittle(b, Find(b, "dataWindow") + 17 + 4 + 12, 4, 127); },
         [](Bytes& b) { b[Find(b, "compression") + 24 + 4] = 99; }},
        {"Radiance", [] { return Magick("a.hdr"); }, Half, [](Bytes& b) { Replace(b, "-Y 32", "-Y 128"); },
         [](Bytes& b) { Replace(b, "32-bit_rle_rgbe", "16-bit_rle_rgbe"); }},
        {"PSD", [] { return Magick("r.psd", "-compress None"); }, AllButLast,
         [](Bytes& b) { SetBig(b, 14, 4, 128); }, [](Bytes& b) { SetBig(b, 22, 2, 0); }},
        {"run-length PSD", [] { return Magick("c.psd", "-compress RLE"); }, AllButLast,
         [](Bytes& b) { SetBig(b, 14, 4, 128); }, [](Bytes& b) { SetBig(b, 22, 2, 3); }},
        {"PSB", [] { return Magick("a.psb", "-compress None"); }, AllButLast,
         [](Bytes& b) { SetBig(b, 18, 4, 96); }, [](Bytes& b) { SetBig(b, 12, 2, 0); }},
        {"J2K", [] { return Magick("a.j2k"); }, AllButLast, [](Bytes& b) { SetBig(b, 12, 4, 128); },
         [](Bytes& b) { b[42] = 0x7F; }},
        {"JP2", [] { return Magick("a.jp2"); }, AllButLast,
         [](Bytes& b) { SetBig(b, Find(b, std::string("\xFF\x4F\xFF\x51", 4)) + 12, 4, 128); },
         [](Bytes& b) { b[Find(b, std::string("\xFF\x4F\xFF\x51", 4)) + 42] = 0x7F; }},
        {"WebP", [] { return Magick("a.webp", "-quality 80"); }, Half,
         [](Bytes& b) { SetLittle(b, Find(b, "VP8 ") + 16, 2, 0x3FFF); },
         [](Bytes& b) { Replace(b, "VP8 ", "VP8Z"); }},
        {"PCX", [] { return Magick("a.pcx"); }, AllButLast, [](Bytes& b) { SetLittle(b, 10, 2, 127); },
         [](Bytes& b) { b[65] = 9; }},
        {"ICO", [] { return Magick("a.ico", "", "-size 16x16 -seed 7 plasma:fractal -depth 8"); }, AllButLast,
         [](Bytes& b) { SetLittle(b, GetLittle(b, 18, 4) + 8, 4, 128); },
         [](Bytes& b) { SetLittle(b, GetLittle(b, 18, 4) + 14, 2, 0); }},
        {"XBM", [] { return Magick("a.xbm"); }, Half, [](Bytes& b) { Replace(b, "height 32", "height 128"); },
         [](Bytes& b) { Replace(b, "width 48", "width 0"); }},
        {"XPM", [] { return Magick("a.xpm", "-colors 16"); }, Half,
         [](Bytes& b) { Replace(b, "\"48 32 ", "\"48 128 "); },
         [](Bytes& b) { Replace(b, "16 1 ", "16 3 "); }},
        {"binary PPM", [] { return Magick("a.ppm"); }, AllButLast,
         [](Bytes& b) { Replace(b, "48 32", "48 128"); }, [](Bytes& b) { Replace(b, "\n255\n", "\n0\n"); }},
        {"PFM", [] { return Magick("a.pfm"); }, AllButLast, [](Bytes& b) { Replace(b, "48 32", "48 128"); },
         nullptr},
        {"SGI", [] { return Magick("a.sgi", "-compress None"); }, AllButLast,
         [](Bytes& b) { SetBig(b, 8, 2, 128); }, [](Bytes& b) { SetBig(b, 10, 2, 7); }},
        {"run-length SGI", [] { return Magick("c.sgi", "-compress RLE"); }, Half,
         [](Bytes& b) { SetBig(b, 8, 2, 128); }, [](Bytes& b) { SetBig(b, 10, 2, 7); }},
        {"RAS", [] { return Magick("a.ras"); }, AllButLast, [](Bytes& b) { SetBig(b, 8, 4, 128); },
         [](Bytes& b) { SetBig(b, 12, 4, 2); }},
        {"run-length RAS", [] { return Magick("c.ras", "-compress RLE"); }, AllButLast,
         [](Bytes& b) { SetBig(b, 8, 4, 128); }, [](Bytes& b) { SetBig(b, 12, 4, 2); }},
        {"IFF", [] { return MakeIlbm(40, 30, 4); }, AllButLast,
         [](Bytes& b) { SetBig(b, Find(b, "BMHD") + 10, 2, 120); },
         [](Bytes& b) { b[Find(b, "BMHD") + 18] = 2; }},
        {"PICT", [] { return Magick("a.pict", "-colors 16"); }, Half,
         [](Bytes& b)
         {
             // The packed pixel map's bounds: top, left, bottom, right after its row bytes.
             size_t opcode = 522;
             while (!(b.at(opcode) == 0 && b.at(opcode + 1) == 0x98))
                 opcode += 2;
             SetBig(b, opcode + 8, 2, 128);
         },
         nullptr},
        {"MNG", [] { return Magick("a.mng"); }, Half,
         [](Bytes& b) { ChangePngChunk(b, "IHDR", [](Bytes& c, size_t d) { SetBig(c, d + 4, 4, 128); }); },
         [](Bytes& b) { ChangePngChunk(b, "IHDR", [](Bytes& c, size_t d) { c[d + 8] = 3; }); }},
        {"Koala", MakeKoala, AllButLast, nullptr, nullptr},
        {"run-length BMP", MakeRunLengthBmp, AllButLast, nullptr, [](Bytes& b) { SetLittle(b, 28, 2, 3); }},
        {"uncompressed DDS", [] { return Magick("a.dds", "-define dds:compression=none"); }, AllButLast,
         [](Bytes& b) { SetLittle(b, 12, 4, 128); }, [](Bytes& b) { SetLittle(b, 88, 4, 0); }},
        {"GIF with a comment", CommentedGif, Half, nullptr,
         [](Bytes& b)
         {
             // The first data sub-block's length, after the LZW code size.
             const size_t image = GifImage(b);
             b.at(image + 10 + ((b[image + 9] & 0x80) != 0 ? 3 * (2u << (b[image + 9] & 7)) : 0) + 1) = 0xFF;
         }},
        {"colour-mapped run-length TGA", [] { return Magick("a.tga", "-type palette -compress RLE"); }, Half,
         [](Bytes& b) { SetLittle(b, 14, 2, 128); }, [](Bytes& b) { b[7] = 9; }},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes sound = c.make();
        ASSERT_GT(sound.size(), 64u);
        ASSERT_EQ(Load(sound), 1u);
        EXPECT_EQ(Load(Bytes(sound.begin(), sound.begin() + c.cut(sound.size()))), 0u) << "cut short";
        for (const auto& [what, damage] : {std::pair{"widened", c.widen}, std::pair{"field", c.field}})
        {
            if (!damage)
                continue;
            Bytes damaged = sound;
            damage(damaged);
            ASSERT_NE(damaged, sound) << what;
            EXPECT_EQ(Load(damaged), 0u) << what;
        }
    }
}

// Damage that FreeImage decodes without a sign, into a made-up part of the
// image or a flat one, but that the file's header or one pass over its codes
// shows: each damaged file fails while its sound file loads.
TEST_F(FreeImageDamageTest, DamageSeenFromHeadersAndCodesFails)
{
    struct FieldCase
    {
        const char* name;
        std::function<Bytes()> make;
        Damage damage;
    };
    const auto exr = [](const char* compression, const char* size)
    {
        return [=]
        {
            return Magick("a.exr", std::string("-compress ") + compression,
                          std::string("-size ") + size + " -seed 7 plasma:fractal -depth 8");
        };
    };
    const auto raiseWindow = [](int field, uint32_t to)
    { return [=](Bytes& b) { SetLittle(b, ExrDataWindow(b) + 4 * field, 4, to); }; };
    const auto runLengthSgi = [] { return Magick("c.sgi", "-compress RLE"); };
    const auto runLengthPsd = [] { return Magick("c.psd", "-compress RLE"); };
    const FieldCase cases[] = {
        // Data windows wider or taller than the chunks stored.
        {"EXR of 1,000,000 x 1 over a 64-pixel row", exr("None", "64x1"), raiseWindow(2, 999999)},
        {"deflated EXR of 1,000,000 x 1 over a 64-pixel row", exr("Zip", "64x1"), raiseWindow(2, 999999)},
        {"EXR one row taller than stored", exr("None", "48x32"), raiseWindow(3, 32)},
        {"wavelet EXR one row taller than stored", exr("Piz", "48x32"), raiseWindow(3, 32)},
        // Run-length Photoshop rows that decode to less than the width.
        {"PSD one column wider than its rows", runLengthPsd, [](Bytes& b) { SetBig(b, 18, 4, 49); }},
        {"PSD rows of no bytes", runLengthPsd,
         [](Bytes& b)
         {
             const size_t counts = PsdImageData(b) + 2;
             std::fill(b.begin() + counts, b.begin() + counts + 2 * GetBig(b, 12, 2) * GetBig(b, 14, 4), 0);
         }},
        // IFF: no planes; a run past the end of a plane's row.
        {"ILBM of no planes", [] { return MakeIlbm(40, 30, 4); },
         [](Bytes& b) { b[Find(b, "BMHD") + 16] = 0; }},
        {"run-length ILBM run past its row", [] { return MakeIlbm(40, 30, 4, true); },
         [](Bytes& b) { b[Find(b, "BODY") + 8] = 0x81; }},
        // SGI: a run past the end of its row.
        {"run-length SGI run past its row", runLengthSgi, [](Bytes& b) { b.at(GetBig(b, 512, 4)) = 0x7F; }},
        // BMP: 4-bit run-length moves and stored runs that leave the row or
        // the image; indices past a palette of one colour.
        {"RLE4 move past the image", [] { return MakePaletteBmp(4, 2, 16, RunLengthCodes(4)); },
         [](Bytes& b) {
             b = MakePaletteBmp(4, 2, 16, RunLengthCodes(4, {0, 2, 0, 30, 0, 0}));
         }},
        {"RLE4 move past the row", [] { return MakePaletteBmp(4, 2, 16, RunLengthCodes(4)); },
         [](Bytes& b) {
             b = MakePaletteBmp(4, 2, 16, RunLengthCodes(4, {0, 2, 40, 0, 0, 0}));
         }},
        {"RLE4 stored run past the row", [] { return MakePaletteBmp(4, 2, 16, RunLengthCodes(4)); },
         [](Bytes& b)
         {
             // 40 stored indices, then the end of the row.
             Bytes first(2 + 20 + 2, 0x12);
             first[0] = 0;
             first[1] = 40;
             first[22] = first[23] = 0;
             b = MakePaletteBmp(4, 2, 16, RunLengthCodes(4, first));
         }},
        {"1-bit bitmap of one colour", [] { return MakeIndexedBmp(1); },
         [](Bytes& b) { SetLittle(b, 46, 4, 1); }},
        {"4-bit bitmap of one colour", [] { return MakeIndexedBmp(4); },
         [](Bytes& b) { SetLittle(b, 46, 4, 1); }},
        {"RLE4 codes for a fraction of a wider image",
         [] { return MakePaletteBmp(4, 2, 16, RunLengthCodes(4)); },
         [](Bytes& b) { SetLittle(b, 18, 4, 60000); }},
        // TGA: indices past a shortened colour map.
        {"colour-mapped run-length TGA of one colour",
         [] { return Magick("a.tga", "-type palette -compress RLE"); },
         [](Bytes& b)
         {
             const size_t entryBytes = (b[7] + 7) / 8;
             b.erase(b.begin() + 18 + b[0] + entryBytes,
                     b.begin() + 18 + b[0] + entryBytes * GetLittle(b, 5, 2));
             SetLittle(b, 5, 2, 1);
         }},
        // PICT: rows shorter than the width; packed rows cut short (the
        // reader reads ahead of what it decodes).
        {"PICT cut inside its last row", [] { return Magick("a.pict"); },
         [](Bytes& b) { b.resize(std::max<size_t>(b.size(), 4) - 4); }},
        {"PICT rows shorter than its width", [] { return Magick("a.pict", "-colors 16"); },
         [](Bytes& b) { SetBig(b, PictRowBytes(b), 2, (GetBig(b, PictRowBytes(b), 2) & 0x8000) | 8); }},
    };
    for (const FieldCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes sound = c.make();
        ASSERT_EQ(Load(sound), 1u);
        Bytes damaged = sound;
        c.damage(damaged);
        ASSERT_NE(damaged, sound);
        EXPECT_EQ(Load(damaged), 0u);
    }
}

// Notes that mean no damage leave a sound file loading: libtiff's warning of
// a private tag, and FreeImage's that it loads the first of two grey
// channels of a JPEG 2000 file.
TEST_F(FreeImageDamageTest, MessagesThatMeanNoDamageLeaveAFileLoading)
{
    // ImageMagick's first directory copied to the end of the file with a
    // private tag (65000, a LONG) after its entries, and made the first.
    Bytes tiff = Magick("t.tif", "-compress None");
    const size_t directory = GetLittle(tiff, 4, 4);
    const size_t entries = GetLittle(tiff, directory, 2);
    const size_t copy = tiff.size() + tiff.size() % 2;
    tiff.resize(copy, 0);
    SetLittle(tiff, 4, 4, copy);
    Bytes copied = {(uint8_t)(entries + 1), (uint8_t)((entries + 1) >> 8)};
    copied.insert(copied.end(), tiff.begin() + directory + 2, tiff.begin() + directory + 2 + 12 * entries);
    copied.insert(copied.end(), {0xE8, 0xFD, 4, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0});
    tiff.insert(tiff.end(), copied.begin(), copied.end());
    EXPECT_EQ(Load(tiff), 1u) << "private TIFF tag";
    EXPECT_EQ(Load(Magick("ga.j2k", "-colorspace gray -alpha set")), 1u) << "grey and alpha JPEG 2000";
}

// FreeImage's RAS reader keeps a run that goes on past the end of the image
// for the next run-length RAS file it reads, whose first pixels it would
// take from it: a file whose runs do not end with its image fails, and a
// sound file read after it comes out as it does alone.
TEST_F(FreeImageDamageTest, RasRunsMustEndWithTheImage)
{
    // 2 x 2 pixels of 8 bits: a run of 4 bytes, or of 6.
    const auto runLengthRas = [](uint8_t repeats, uint8_t value)
    {
        Bytes ras(32, 0);
        for (const auto& [at, v] :
             {std::pair{0, 0x59A66A95u}, {4, 2u}, {8, 2u}, {12, 8u}, {16, 3u}, {20, 2u}})
            SetBig(ras, at, 4, v);
        ras.insert(ras.end(), {0x80, (uint8_t)(repeats - 1), value});
        return ras;
    };
    const Bytes sound = runLengthRas(4, 0x22), overlong = runLengthRas(6, 0x11);
    CImage alone, after;
    ASSERT_EQ(alone.LoadFromMemory(sound.data(), (uint32_t)sound.size()), 1u);
    EXPECT_EQ(Load(overlong), 0u);
    ASSERT_EQ(after.LoadFromMemory(sound.data(), (uint32_t)sound.size()), 1u);
    ASSERT_EQ(after.m_Pixels.GetSize(), alone.m_Pixels.GetSize());
    EXPECT_EQ(std::memcmp(after.m_Pixels.GetData(), alone.m_Pixels.GetData(), alone.m_Pixels.GetSize()), 0);
}

// A header-only RAS file of the size of the image before it: FreeImage's
// reader fills its rows from a buffer it never clears, so it would have come
// out of what the earlier image left in the decoding process's memory.
TEST_F(FreeImageDamageTest, HeaderOnlyRasAfterALargeImageFails)
{
    ASSERT_EQ(Load(Magick("m.png", "", "-size 1000x1000 xc:magenta")), 1u);
    Bytes ras(32, 0);
    for (const auto& [at, value] :
         {std::pair{0, 0x59A66A95u}, {4, 1000u}, {8, 1000u}, {12, 24u}, {16, 3000000u}, {20, 1u}})
        SetBig(ras, at, 4, value);
    EXPECT_EQ(Load(ras), 0u);
}
} // namespace
