#!/usr/bin/python3
# Writes one small file of every kind Pillow and ImageMagick write that
# img2dds reads (each mode, depth and compression of each format), for the
# end-to-end test that img2dds converts each with the pixels it holds.
#
# Usage: WriteSampleFiles.py DIRECTORY. For each kind it writes the file
# DIRECTORY/NAME, the pixels the file holds as DIRECTORY/NAME.rgba (8-bit R, G,
# B, A, top row first), and a line "NAME COLOUR ALPHA" in DIRECTORY/kinds.txt,
# where COLOUR and ALPHA are the differences the conversion may make (colour
# differences are weighed by alpha: those of transparent pixels do not count).
#
# The pixels a file holds are the values written where they are known (the
# image Pillow saved, the source ImageMagick converted, the fields of a 16-bit
# bitmap read here), else Pillow's decode (lossy kinds). Where Pillow's decode
# or the values written differ from what the format says, the reference
# follows the format: an XBM's set bits are black, a 32-bit bitmap whose
# fourth bytes are all 0 is opaque, premultiplied samples stand for straight
# colour, and 16-bit samples keep their high byte.
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

OUT = sys.argv[1]
W, H = 19, 13  # odd, so that rows of every depth are padded
kinds = []


def path(name):
    return os.path.join(OUT, name)


def record(name, pixels, colour=1, alpha=1):
    """pixels: the RGBA tuples the file holds, top row first."""
    assert len(pixels) == W * H, name
    with open(path(name) + '.rgba', 'wb') as f:
        f.write(bytes(v for p in pixels for v in p))
    kinds.append(f'{name} {colour} {alpha}')


def rgba(image):
    return list(image.convert('RGBA').getdata())


def decoded(name):
    with Image.open(path(name)) as image:
        return rgba(image)


# ---- Source pictures ----

def sample(x, y):
    """A colour and alpha that change from pixel to pixel in every channel."""
    a = [0, 255, 128, 1, 254, 77, 200][(x + 2 * y) % 7] if (x * y) % 5 else (x * 41 + y * 23) % 256
    return ((x * 13 + y * 29) % 256, (x * 37 + y * 11 + 5) % 256, (255 - x * 9 - y * 17) % 256, a)


def smooth(x, y):
    """Gentle ramps, for the lossy kinds."""
    return (40 + 9 * x, 30 + 12 * y, 200 - 5 * x - 4 * y, 255)


def image_of(function, mode='RGBA'):
    image = Image.new('RGBA', (W, H))
    image.putdata([function(x, y) for y in range(H) for x in range(W)])
    return image.convert(mode) if mode != 'RGBA' else image


source = image_of(sample)
images = {
    'RGBA': source,
    'RGB': source.convert('RGB'),
    'L': source.convert('L'),
    'LA': source.convert('LA'),
    'P': source.convert('RGB').quantize(40),
    '1': source.convert('1'),
}
lossy = image_of(smooth, 'RGB')

# 16-bit samples whose low bytes differ from their high bytes, so that a
# swapped or dropped byte shows: R, G, B, A of each pixel.
deep = []
for y in range(H):
    for x in range(W):
        r, g, b, a = sample(x, y)
        deep.append((r * 257 ^ (x * 97), g * 256 + (y * 31 % 256), b * 257 ^ 0x55,
                     65535 if a == 255 else a * 256 + 0x3C))


def write_png16(name, samples):
    """A 16-bit PNG of samples (tuples of 1 to 4 channels)."""
    channels = len(samples[0])
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for s in samples[y * W:(y + 1) * W]:
            raw += struct.pack('>%dH' % channels, *s)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', W, H, 16, {1: 0, 2: 4, 3: 2, 4: 6}[channels], 0, 0, 0)
    with open(path(name), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(raw)))
                + chunk(b'IEND', b''))


def high_bytes(samples):
    """What the conversion makes of 16-bit samples: their high bytes, grey as R = G = B."""
    out = []
    for s in samples:
        v = [c >> 8 for c in s]
        grey = len(v) <= 2
        out.append((v[0], v[0], v[0]) + tuple(v[1:]) if grey else tuple(v))
    return [p + (255,) * (4 - len(p)) for p in out]


deep_rgba, deep_rgb = deep, [s[:3] for s in deep]
deep_grey, deep_grey_alpha = [(s[1],) for s in deep], [(s[1], s[3]) for s in deep]
for name, samples in [('deep.png', deep_rgba), ('deep_rgb.png', deep_rgb), ('deep_grey.png', deep_grey),
                      ('deep_grey_alpha.png', deep_grey_alpha)]:
    write_png16(name, samples)
for mode, image in images.items():
    image.save(path(f'source_{mode}.png'))

# ---- Pillow ----

DECODED = 'decoded'  # the reference of kinds whose values written are not known here


def pillow(name, image, reference=None, colour=1, **options):
    image.save(path(name), **options)
    record(name, decoded(name) if reference == DECODED else reference if reference is not None else rgba(image),
           colour)


for mode in ['1', 'L', 'LA', 'P', 'RGB', 'RGBA']:
    for compression in [None, 'tiff_lzw', 'tiff_adobe_deflate', 'packbits']:
        pillow(f'pil_{mode}_{compression or "raw"}.tif', images[mode], compression=compression)
for compression in ['group3', 'group4']:
    pillow(f'pil_1_{compression}.tif', images['1'], compression=compression)
for mode in ['L', 'RGB']:
    pillow(f'pil_{mode}_jpeg.tif', lossy.convert(mode), DECODED, 16, compression='jpeg', quality=95)
    pillow(f'pil_{mode}.jpg', lossy.convert(mode), DECODED, 16, quality=95)
pillow('pil_RGB_lossy.webp', lossy, DECODED, 16, quality=95)
with Image.open(path('deep_grey.png')) as grey16:
    for compression in [None, 'tiff_lzw']:
        pillow(f'pil_I16_{compression or "raw"}.tif', grey16.convert('I;16'), high_bytes(deep_grey),
               compression=compression)
pillow('pil_F.tif', images['L'].convert('F').point(lambda v: v / 255.0), rgba(images['L']))

for mode in ['1', 'L', 'LA', 'P', 'RGB', 'RGBA']:
    pillow(f'pil_{mode}.png', images[mode])
pillow('pil_P_transparency.png', images['P'], DECODED, transparency=3)

for mode in ['1', 'L', 'P', 'RGB', 'RGBA']:
    pillow(f'pil_{mode}.bmp', images[mode])
# What most programs write as a plain 32-bit bitmap: every fourth byte 0.
pillow('pil_RGBX.bmp', Image.merge('RGBA', images['RGB'].split() + (Image.new('L', (W, H), 0),)),
       rgba(images['RGB']))
for mode in ['L', 'LA', 'P', 'RGB', 'RGBA']:
    pillow(f'pil_{mode}.tga', images[mode])
    pillow(f'pil_{mode}_rle.tga', images[mode], compression='tga_rle')
for mode in ['L', 'P']:
    pillow(f'pil_{mode}.gif', images[mode])
pillow('pil_P_transparency.gif', images['P'], DECODED, transparency=3)
for mode in ['1', 'L', 'RGB']:
    pillow(f'pil_{mode}.ppm', images[mode])
for mode in ['1', 'L', 'P', 'RGB']:
    pillow(f'pil_{mode}.pcx', images[mode])
for mode in ['L', 'RGB', 'RGBA']:
    pillow(f'pil_{mode}.sgi', images[mode])
for mode in ['RGB', 'RGBA']:
    pillow(f'pil_{mode}.dds', images[mode])
    pillow(f'pil_{mode}.webp', images[mode], lossless=True)
pillow('pil_RGBA.ico', images['RGBA'], sizes=[(W, H)])
pillow('pil_RGBA.jp2', images['RGBA'])
pillow('pil_L.j2k', images['L'])
# Pillow stores white as a set bit; in the format a set bit is the foreground, black.
pillow('pil_1.xbm', images['1'], rgba(images['1'].point(lambda v: 255 - v)))

# Kinds whose stored values are narrower than 8 bits: the reference is what
# the file holds, each field widened by repeating its bits.
def widen(value, bits):
    value <<= 8 - bits
    filled = bits
    while filled < 8:
        value |= value >> filled
        filled *= 2
    return value


def fields(value, masks):
    out = []
    for mask in masks:
        if mask == 0:
            out.append(255)
            continue
        low = (mask & -mask).bit_length() - 1
        bits = bin(mask).count('1')
        out.append(widen((value & mask) >> low, bits))
    return tuple(out)


def bitmap16_pixels(name):
    """The pixels of a 16-bit bitmap by its channel masks."""
    data = open(path(name), 'rb').read()
    (offset,), (header,) = struct.unpack_from('<I', data, 10), struct.unpack_from('<I', data, 14)
    (height,), (compression,) = struct.unpack_from('<i', data, 22), struct.unpack_from('<I', data, 30)
    masks = struct.unpack_from('<4I', data, 54) if compression == 3 else (0x7C00, 0x3E0, 0x1F, 0)
    if header < 56:
        masks = masks[:3] + (0,)
    stride = (2 * W + 3) & ~3
    rows = [data[offset + stride * r: offset + stride * r + 2 * W] for r in range(abs(height))]
    if height > 0:
        rows.reverse()
    return [fields(struct.unpack_from('<H', row, 2 * x)[0], masks) for row in rows for x in range(W)]


def targa16_pixels(name):
    """The pixels of a 16-bit TGA: attribute bit (no alpha here), then 5-bit red, green and blue."""
    data = open(path(name), 'rb').read()
    assert data[2] == 2 and data[16] == 16 and data[17] & 0x10 == 0
    stored = [fields(v, (0x7C00, 0x3E0, 0x1F, 0)) for v in struct.unpack_from('<%dH' % (W * H), data, 18 + data[0])]
    rows = range(H) if data[17] & 0x20 else reversed(range(H))
    return [p for r in rows for p in stored[r * W:(r + 1) * W]]


# ---- ImageMagick ----
# Every file comes from one run of convert: each group of files in
# parentheses of its own, with its source read there and each file written
# from a copy of it. The source's orientation is set, since ImageMagick writes
# the rows of a TGA file top row first but marks them bottom row first when a
# PNG source leaves it unset. Writing associated alpha leaves ImageMagick's
# image premultiplied, so each such file has a group of its own. A reference
# that is a function is taken once the files exist.
magick_groups = []


def magick(source_name, reference, outputs, colour=1):
    magick_groups.append((source_name, [(name, options, reference, colour) for name, options in outputs]))


def run_magick():
    arguments = ['/usr/bin/convert', '-respect-parentheses']
    for source_name, outputs in magick_groups:
        arguments += ['(', path(source_name), '-orient', 'TopLeft']
        for name, options, _, _ in outputs:
            arguments += ['(', '+clone'] + options.split() + ['-write', path(name), '+delete', ')']
        arguments += [')']
    subprocess.run(arguments + ['null:'], check=True)
    for _, outputs in magick_groups:
        for name, _, reference, colour in outputs:
            record(name, reference(name) if callable(reference) else reference, colour)


magick('source_RGBA.png', rgba(source), [
    ('im_rgba.bmp', ''), ('im_rgba.tga', ''), ('im_rgba_rle.tga', '-compress RLE'),
    ('im_rgba.tif', ''), ('im_rgba_lzw.tif', '-compress LZW'), ('im_rgba_zip.tif', '-compress Zip'),
    ('im_rgba_planar.tif', '-interlace plane'), ('im_rgba_tiled.tif', '-define tiff:tile-geometry=8x8'),
    ('im_rgba.psd', ''), ('im_rgba_rle.psd', '-compress RLE'), ('im_rgba.sgi', ''),
    ('im_rgba_rle.sgi', '-compress RLE'), ('im_rgba.png', ''), ('im_rgba.webp', '-define webp:lossless=true'),
    ('im_rgba.ico', ''), ('im_rgba.dds', '-define dds:compression=none'), ('im_rgba.jp2', '-quality 100'),
    ('im_rgba.mng', ''), ('im_rgba.pict', ''), ('im_rgba.exr', ''),
    ('im_rgba_float.tif', '-depth 32 -define quantum:format=floating-point'),
])
# A fourth sample not named alpha.
magick('source_RGBA.png', rgba(images['RGB']), [('im_rgbx.tif', '-define tiff:alpha=unspecified')])
magick('source_RGBA.png', bitmap16_pixels, [
    ('im_argb1555.bmp', '-define bmp:subtype=ARGB1555'), ('im_argb4444.bmp', '-define bmp:subtype=ARGB4444'),
])
magick('source_RGBA.png', rgba(source), [('im_rgba_premultiplied.tif', '-define tiff:alpha=associated')], colour=2)
magick('source_RGBA.png', rgba(source), [
    ('im_rgba_float_premultiplied.tif', '-define tiff:alpha=associated -depth 32 -define quantum:format=floating-point'),
], colour=2)
magick('source_RGB.png', rgba(images['RGB']), [
    ('im_rgb.bmp', ''), ('im_rgb_bmp3.bmp', '-define bmp:format=bmp3'), ('im_rgb.tga', ''),
    ('im_rgb_rle.tga', '-compress RLE'), ('im_rgb.tif', ''), ('im_rgb_lzw.tif', '-compress LZW'),
    ('im_rgb_zip.tif', '-compress Zip'), ('im_rgb_packbits.tif', '-compress RLE'),
    ('im_rgb_planar.tif', '-interlace plane'), ('im_rgb_tiled.tif', '-define tiff:tile-geometry=8x8'),
    ('im_rgb.psd', ''), ('im_rgb_rle.psd', '-compress RLE'), ('im_rgb.sgi', ''),
    ('im_rgb_rle.sgi', '-compress RLE'), ('im_rgb.ras', ''), ('im_rgb_rle.ras', '-compress RLE'),
    ('im_rgb.pcx', ''), ('im_rgb.ppm', ''), ('im_rgb_plain.ppm', '-compress none'),
    ('im_rgb.jp2', '-quality 100'), ('im_rgb.j2k', '-quality 100'), ('im_rgb.webp', '-define webp:lossless=true'),
    ('im_rgb.pict', ''), ('im_rgb.mng', ''), ('im_rgb.pfm', ''), ('im_rgb.hdr', ''), ('im_rgb.exr', ''),
    ('im_rgb.dds', '-define dds:compression=none'),
    ('im_rgb_half.tif', '-depth 16 -define quantum:format=floating-point'),
])
magick('source_RGB.png', bitmap16_pixels, [
    ('im_rgb565.bmp', '-define bmp:subtype=RGB565'), ('im_rgb555.bmp', '-define bmp:subtype=RGB555'),
])
magick('source_RGB.png', targa16_pixels, [('im_rgb555.tga', '-depth 5')])
magick('source_L.png', rgba(images['L']), [
    ('im_grey.bmp', '-type grayscale'), ('im_grey.tga', '-type grayscale'),
    ('im_grey_rle.tga', '-type grayscale -compress RLE'), ('im_grey.tif', '-type grayscale'),
    ('im_grey.psd', '-type grayscale'), ('im_grey.sgi', '-type grayscale'), ('im_grey.pcx', '-type grayscale'),
    ('im_grey.pgm', ''), ('im_grey_plain.pgm', '-compress none'), ('im_grey.jp2', '-type grayscale -quality 100'),
])
magick('source_LA.png', rgba(images['LA']), [
    ('im_grey_alpha.tif', '-type grayscalealpha'), ('im_grey_alpha_lzw.tif', '-type grayscalealpha -compress LZW'),
    ('im_grey_alpha_planar.tif', '-type grayscalealpha -interlace plane'),
    ('im_grey_alpha.tga', '-type grayscalealpha'), ('im_grey_alpha.png', '-type grayscalealpha'),
    ('im_grey_alpha.psd', '-type grayscalealpha'), ('im_grey_alpha_stored.psd', '-type grayscalealpha -compress none'),
])
magick('source_LA.png', rgba(images['LA']), [
    ('im_grey_alpha_premultiplied.tif', '-type grayscalealpha -define tiff:alpha=associated'),
], colour=2)
magick('source_P.png', rgba(images['P']), [
    ('im_palette.bmp', '-type palette -compress none'), ('im_palette_rle.bmp', '-type palette'),
    ('im_palette.tga', '-type palette'), ('im_palette_rle.tga', '-type palette -compress RLE'),
    ('im_palette.tif', '-type palette'), ('im_palette.ras', '-type palette'), ('im_palette.pcx', '-type palette'),
    ('im_palette.pict', '-type palette'), ('im_palette.ico', '-type palette'), ('im_palette.gif', ''),
    ('im_palette.xpm', ''), ('im_palette.png', '-type palette'),
])
magick('source_1.png', rgba(images['1']), [
    ('im_bilevel.tif', ''), ('im_bilevel_group4.tif', '-compress Group4'), ('im_bilevel_fax.tif', '-compress Fax'),
])
magick('deep.png', high_bytes(deep_rgba), [('im_rgba16.tif', ''), ('im_rgba16.psd', ''), ('im_rgba16.png', '')])
magick('deep.png', high_bytes(deep_rgba), [('im_rgba16_premultiplied.tif', '-define tiff:alpha=associated')],
       colour=2)
magick('deep_rgb.png', high_bytes(deep_rgb), [
    ('im_rgb16.tif', ''), ('im_rgb16.ppm', ''), ('im_rgb16.psd', ''), ('im_rgb16_plain.ppm', '-compress none'),
])
magick('deep_grey.png', high_bytes(deep_grey), [
    ('im_grey16.tif', ''), ('im_grey16.pgm', ''), ('im_grey16.psd', ''), ('im_grey16.png', ''),
])
magick('deep_grey_alpha.png', high_bytes(deep_grey_alpha), [
    ('im_grey_alpha16.tif', '-type grayscalealpha'),
    ('im_grey_alpha16_lzw.tif', '-type grayscalealpha -compress LZW'),
    ('im_grey_alpha16_planar.tif', '-type grayscalealpha -interlace plane'),
    ('im_grey_alpha16_tiled.tif', '-type grayscalealpha -define tiff:tile-geometry=16x16'),
    ('im_grey_alpha16.psd', '-type grayscalealpha'),
])
lossy.save(path('source_lossy.png'))
magick('source_lossy.png', decoded, [('im_rgb.jpg', '-quality 97'), ('im_rgb_jpeg.tif', '-compress JPEG -quality 97')],
       colour=16)


run_magick()


# An XPM whose transparent pixels are a colour named None, written here, as
# ImageMagick takes seconds to write any XPM with transparency: the palette
# colours, transparent where the source is more than half so, two characters
# a pixel.
def write_xpm(name, pixels):
    colours = sorted(set(pixels))
    code = {colour: '%02d' % i for i, colour in enumerate(colours)}
    lines = ['/* XPM */', 'static char *image[] = {', '/* columns rows colors chars-per-pixel */',
             f'"{W} {H} {len(colours)} 2 ",']
    lines += [f'"{code[c]} c {"None" if c[3] == 0 else "#%02X%02X%02X" % c[:3]}",' for c in colours]
    lines += ['"' + ''.join(code[p] for p in pixels[y * W:(y + 1) * W]) + '",' for y in range(H)]
    with open(path(name), 'w') as f:
        f.write('\n'.join(lines) + '\n};\n')
    record(name, pixels)


write_xpm('transparent.xpm', [c if a >= 128 else (0, 0, 0, 0)
                              for c, (_, _, _, a) in zip(rgba(images['P']), rgba(source))])

with open(path('kinds.txt'), 'w') as f:
    f.write('\n'.join(kinds) + '\n')
