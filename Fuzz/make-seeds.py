#!/usr/bin/python3
# Writes the fuzz targets' seed files into Fuzz/seeds/<target>: small valid
# files of every layout each reader handles (and a few it passes on), made
# with Pillow where Pillow writes the layout and byte by byte where it does
# not. The output is deterministic; run it again after changing it and commit
# the seeds with it.
import io
import os
import shutil
import struct
import sys

from PIL import Image

SEEDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def pattern(width, height, mode):
    """A small image with runs, edges and a gradient, so that run-length and
    LZW coders find repeats and the passes find varied pixels."""
    image = Image.new("RGBA", (width, height))
    for y in range(height):
        for x in range(width):
            if x < width // 3:
                pixel = (255, 0, 255, 255)
            elif y % 3 == 0:
                pixel = (0, 200, 40, 128)
            else:
                pixel = ((x * 37) & 255, (y * 53) & 255, ((x + y) * 11) & 255, (x * 29 + 64) & 255)
            image.putpixel((x, y), pixel)
    if mode == "P":
        return image.convert("RGB").quantize(colors=16)
    return image.convert(mode)


def pillow_bytes(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def write(target, name, data):
    directory = os.path.join(SEEDS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# ---- BMP -------------------------------------------------------------------

def bmp_file(width, height, bits, pixel_rows, palette=b"", compression=0, masks=b"", header_size=40,
             colours_used=None, top_down=False):
    """A BMP with a BITMAPINFOHEADER-style header of header_size bytes (masks
    inside it for sizes of 52 and more, else after it) and the given rows."""
    info = struct.pack("<IiiHHIIiiII", header_size, width, -height if top_down else height, 1, bits,
                       compression, len(pixel_rows), 2835, 2835,
                       len(palette) // 4 if colours_used is None else colours_used, 0)
    if header_size > 40:
        info += (masks + b"\0" * header_size)[: header_size - 40]
        masks = b""
    offset = 14 + len(info) + len(masks) + len(palette)
    size = offset + len(pixel_rows)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + masks + palette + pixel_rows


def bmp_rows(width, height, bytes_per_pixel, pixel):
    rows = b""
    for y in range(height):
        row = b"".join(pixel(x, y) for x in range(width))
        rows += row + b"\0" * (-len(row) % 4)
    return rows


def bmp_rle8(width, height):
    """8-bit run-length rows: a run, a literal run, end of line; end of bitmap."""
    palette = b"".join(struct.pack("<BBBB", i * 15, 255 - i * 15, i * 7, 0) for i in range(16))
    codes = b""
    for y in range(height):
        run = width // 2
        codes += bytes([run, y % 16])
        literal = [(x + y) % 16 for x in range(width - run)]
        if len(literal) >= 3:
            codes += bytes([0, len(literal)]) + bytes(literal) + b"\0" * (len(literal) % 2)
        else:
            codes += b"".join(bytes([1, v]) for v in literal)
        codes += b"\0\0"
    codes += b"\0\1"
    return bmp_file(width, height, 8, codes, palette, compression=1)


def bmp_rle4(width, height):
    """4-bit run-length rows: a run of two alternating indices, a move past
    one pixel, a stored run, end of line; end of bitmap."""
    palette = b"".join(struct.pack("<BBBB", i * 15, 255 - i * 15, i * 7, 0) for i in range(16))
    codes = b""
    for y in range(height):
        run = width // 2
        codes += bytes([run, (y % 16) << 4 | (y + 1) % 16]) + b"\0\2\1\0"
        stored = width - run - 1
        nibbles = [(x + y) % 16 for x in range(stored)] + [0]
        packed = bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, stored, 2))
        codes += bytes([0, stored]) + packed + b"\0" * (len(packed) % 2) + b"\0\0"
    codes += b"\0\1"
    return bmp_file(width, height, 4, codes, palette, compression=2)


def make_bmp():
    seeds = {}
    for mode, name in (("RGB", "rgb24.bmp"), ("P", "palette8.bmp"), ("1", "mono1.bmp"), ("RGBA", "rgba32.bmp")):
        seeds[name] = pillow_bytes(pattern(9, 5, mode), "BMP")
    w, h = 7, 4
    seeds["r5g6b5-masks.bmp"] = bmp_file(
        w, h, 16, bmp_rows(w, h, 2, lambda x, y: struct.pack("<H", (x * 4) << 11 | (y * 9) << 5 | x + y)),
        compression=3, masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F))
    seeds["x1r5g5b5.bmp"] = bmp_file(w, h, 16, bmp_rows(w, h, 2, lambda x, y: struct.pack("<H", x * 3000 + y)))
    seeds["argb32-v5.bmp"] = bmp_file(
        w, h, 32, bmp_rows(w, h, 4, lambda x, y: struct.pack("<I", 0x01020304 * (x + 1) + y)),
        compression=3, masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000), header_size=124)
    seeds["top-down24.bmp"] = bmp_file(
        w, h, 24, bmp_rows(w, h, 3, lambda x, y: bytes([x * 30, y * 60, 99])), top_down=True)
    seeds["rle8.bmp"] = bmp_rle8(11, 4)
    seeds["rle4.bmp"] = bmp_rle4(11, 4)
    for name, data in seeds.items():
        write("bmp", name, data)
    return seeds


# ---- GIF -------------------------------------------------------------------

def make_gif():
    seeds = {}
    seeds["palette.gif"] = pillow_bytes(pattern(13, 6, "P"), "GIF")
    seeds["transparent.gif"] = pillow_bytes(pattern(8, 8, "P"), "GIF", transparency=2)
    seeds["interlaced.gif"] = pillow_bytes(pattern(6, 11, "P"), "GIF", interlace=True)
    seeds["grey.gif"] = pillow_bytes(pattern(10, 3, "L"), "GIF")
    frames = [pattern(5, 5, "P"), pattern(5, 5, "P").transpose(Image.FLIP_LEFT_RIGHT)]
    seeds["animated.gif"] = pillow_bytes(frames[0], "GIF", save_all=True, append_images=frames[1:], loop=0)
    for name, data in seeds.items():
        write("gif", name, data)
    return seeds


# ---- TGA -------------------------------------------------------------------

def make_tga():
    seeds = {}
    for mode in ("RGB", "RGBA", "L", "P"):
        image = pattern(9, 6, mode)
        seeds[f"{mode.lower()}.tga"] = pillow_bytes(image, "TGA")
        seeds[f"{mode.lower()}-rle.tga"] = pillow_bytes(image, "TGA", compression="tga_rle")
    seeds["rgb-top-left.tga"] = pillow_bytes(pattern(5, 4, "RGB"), "TGA", orientation=1)
    # 16-bit true colour (A1R5G5B5), which Pillow reads but does not write.
    w, h = 4, 3
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 16, 0x21)
    seeds["argb1555.tga"] = header + b"".join(struct.pack("<H", 0x8000 | x * 1000 + y) for y in range(h)
                                              for x in range(w))
    for name, data in seeds.items():
        write("tga", name, data)
    return seeds


# ---- DDS -------------------------------------------------------------------

DXGI_FORMATS = {"bc1": 71, "bc2": 74, "bc3": 77, "bc4u": 80, "bc4s": 81, "bc5u": 83, "bc5s": 84,
                "bc6hu": 95, "bc6hs": 96, "bc7": 98, "bc7srgb": 99}
BLOCK_BYTES = {"DXT1": 8, "DXT2": 16, "DXT3": 16, "DXT4": 16, "DXT5": 16, "ATI1": 8, "ATI2": 16,
               "bc1": 8, "bc4u": 8, "bc4s": 8}


def dds_file(width, height, levels, code):
    """A block-compressed DDS of the given size and level count; code is a
    four-character code or a key of DXGI_FORMATS (written with the extension)."""
    extended = code in DXGI_FORMATS
    block = BLOCK_BYTES.get(code, 16)
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (0x20000 if levels > 1 else 0)
    linear = max(1, (width + 3) // 4) * max(1, (height + 3) // 4) * block
    pixel_format = struct.pack("<II4sIIIII", 32, 0x4, b"DX10" if extended else code.encode(), 0, 0, 0, 0, 0)
    header = struct.pack("<IIIIIII", 124, flags, height, width, linear, 0, levels) + b"\0" * 44
    header += pixel_format + struct.pack("<IIIII", 0x1000 | (0x400008 if levels > 1 else 0), 0, 0, 0, 0)
    data = b"DDS " + header
    if extended:
        data += struct.pack("<IIIII", DXGI_FORMATS[code], 3, 0, 1, 0)
    body = b""
    for k in range(levels):
        w, h = max(1, width >> k), max(1, height >> k)
        count = ((w + 3) // 4) * ((h + 3) // 4) * block
        body += bytes((i * 73 + k * 19) & 255 for i in range(count))
    return data + body


def dds_uncompressed(width, height, flags, bits, masks, pitch=True):
    """An uncompressed DDS of one level: pixel-format flags, bit count and the
    red, green, blue and alpha masks; the header states the row pitch."""
    row = (width * bits + 7) // 8
    header_flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x8 if pitch else 0)
    header = struct.pack("<IIIIIII", 124, header_flags, height, width, row if pitch else 0, 0, 0) + b"\0" * 44
    header += struct.pack("<IIIIIIII", 32, flags, 0, bits, *masks) + struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    return b"DDS " + header + bytes((i * 151 + 7) & 255 for i in range(row * height))


def make_dds():
    seeds = {}
    for code in ("DXT1", "DXT3", "DXT5", "ATI1", "ATI2"):
        seeds[f"{code.lower()}-mips.dds"] = dds_file(8, 8, 4, code)
    for code in DXGI_FORMATS:
        seeds[f"dx10-{code}.dds"] = dds_file(12, 4, 1, code)
    seeds["dxt1-odd.dds"] = dds_file(5, 3, 1, "DXT1")
    seeds["dxt5-tail-levels.dds"] = dds_file(4, 4, 5, "DXT5")
    for name, data in seeds.items():
        write("dds", name, data)
    return seeds


# ---- Compressed blocks and the native format --------------------------------

class BitWriter:
    """Bits least significant first, as the block decoder reads them."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, code, width):
        self.value |= code << self.count
        self.count += width

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def lzw_encode(data, max_width):
    """LZW codes of data for the block decoder: 256 roots, END 256, CLEAR 257,
    codes 9 bits wide growing as the decoder's table grows, CLEAR before its
    table of 2^max_width entries would overflow."""
    END, CLEAR, ROOTS = 256, 257, 258
    limit = 1 << max_width
    out = BitWriter()
    state = {}

    def reset():
        state["table"] = {bytes([i]): i for i in range(256)}
        state["next"] = ROOTS
        # What the decoder holds: it adds each entry one code later.
        state["count"] = ROOTS
        state["width"] = 9
        state["first"] = True

    def emit(code):
        out.put(code, state["width"])
        if not state["first"]:
            if state["count"] >= (1 << state["width"]) - 1:
                state["width"] += 1
            state["count"] += 1
        state["first"] = False

    reset()
    current = b""
    for byte in data:
        extended = current + bytes([byte])
        if extended in state["table"]:
            current = extended
            continue
        emit(state["table"][current])
        if state["next"] < limit:
            state["table"][extended] = state["next"]
            state["next"] += 1
        if state["next"] == limit:
            out.put(CLEAR, state["width"])
            reset()
        current = bytes([byte])
    if current:
        emit(state["table"][current])
    out.put(END, state["width"])
    return out.bytes()


def block(data, max_width=0):
    """One compressed block: stored (width 0) or LZW coded."""
    payload = data if max_width == 0 else lzw_encode(data, max_width)
    return struct.pack("<BI", max_width, len(payload)) + payload


PACKED_FORMATS = {  # format: (bytes per pixel, channel bits R, G, B, A)
    0: (1, (0, 0, 0, 8)), 1: (1, (3, 3, 2, 0)), 2: (2, (5, 6, 5, 0)), 3: (2, (4, 4, 4, 4)),
    4: (2, (5, 5, 5, 1)), 5: (3, (8, 8, 8, 0)), 6: (4, (8, 8, 8, 8)), 7: (8, (16, 16, 16, 16)),
}
CHANNEL_SHIFTS = {0: (0, 0, 0, 0), 1: (5, 2, 0, 0), 2: (11, 5, 0, 0), 3: (12, 8, 4, 0), 4: (11, 6, 1, 0),
                  5: (16, 8, 0, 0), 6: (24, 16, 8, 0), 7: (48, 32, 16, 0)}


def native_header(width, height, fmt, levels, srgb=0):
    return block(struct.pack("<IIBBB", width, height, fmt, levels, srgb))


def packed_pixels(width, height, fmt):
    """Channel values of every pixel, runs on the left, varied on the right."""
    bits = PACKED_FORMATS[fmt][1]
    pixels = []
    for y in range(height):
        for x in range(width):
            pixels.append(tuple(0 if b == 0 else ((x * 7 + y * 3 + c) % (1 << b) if x > width // 2 else
                                                  (1 << b) - 1) for c, b in enumerate(bits)))
    return pixels


def pack_word(fmt, channels):
    return sum(v << s for v, s in zip(channels, CHANNEL_SHIFTS[fmt]))


def level_bytes(width, height, fmt):
    bpp = PACKED_FORMATS[fmt][0]
    data = b"".join(pack_word(fmt, p).to_bytes(bpp, "little") for p in packed_pixels(width, height, fmt))
    return data + b"\0" * 8


def chain_levels(width, height, levels):
    return [(max(1, width >> k), max(1, height >> k)) for k in range(levels)]


def pack_bits(values, bits):
    out = BitWriter()
    for v in values:
        out.put(v, bits)
    return out.bytes()


def native_raw(width, height, fmt, levels):
    body = b"".join(struct.pack("<I", len(level_bytes(w, h, fmt))) + level_bytes(w, h, fmt)
                    for w, h in chain_levels(width, height, levels))
    return native_header(width, height, fmt, levels) + b"\0" + body


def native_chunked(width, height, fmt, levels, max_width):
    body = b"".join(block(level_bytes(w, h, fmt), max_width) for w, h in chain_levels(width, height, levels))
    return native_header(width, height, fmt, levels, srgb=1) + b"\4" + body


def native_block_image(width, height, levels, block_bytes_per_block, fmt):
    body = b""
    for w, h in chain_levels(width, height, levels):
        count = ((w + 3) // 4) * ((h + 3) // 4) * block_bytes_per_block
        body += block(bytes((i * 29) & 255 for i in range(count)), 12)
    return native_header(width, height, fmt, levels) + b"\4" + body


def native_bit_planes(width, height, fmt):
    pixels = packed_pixels(width, height, fmt)
    body = b"".join(block(pack_bits([p[c] for p in pixels], b), 12)
                    for c, b in enumerate(PACKED_FORMATS[fmt][1]) if b)
    return native_header(width, height, fmt, 1) + b"\1" + body


def native_runs(width, height, fmt):
    pixels = packed_pixels(width, height, fmt)
    runs = b""
    for c, b in enumerate(PACKED_FORMATS[fmt][1]):
        if b == 0:
            continue
        values = [p[c] for p in pixels]
        i = 0
        while i < len(values):
            n = 1
            while i + n < len(values) and values[i + n] == values[i] and n < 256:
                n += 1
            runs += (values[i].to_bytes(2 if b >= 16 else 1, "little")) + bytes([n - 1])
            i += n
    return native_header(width, height, fmt, 1) + b"\2" + block(runs, 12)


def native_palette(width, height, fmt):
    bpp = PACKED_FORMATS[fmt][0]
    words = [pack_word(fmt, p) for p in packed_pixels(width, height, fmt)]
    palette = sorted(set(words))
    bits = max(1, (len(palette) - 1).bit_length())
    entries = struct.pack("<I", len(palette)) + b"".join(w.to_bytes(bpp, "little") for w in palette)
    indices = pack_bits([palette.index(w) for w in words], bits)
    return native_header(width, height, fmt, 1) + b"\3" + block(entries, 12) + block(indices)


def make_native():
    seeds = {
        "raw-rgba8-mips.zti": native_raw(8, 4, 6, 4),
        "raw-a8.zti": native_raw(5, 3, 0, 1),
        "chunked-r5g6b5-mips.zti": native_chunked(9, 9, 2, 4, 12),
        "chunked-rgb8-clears.zti": native_chunked(40, 30, 5, 1, 9),
        "chunked-rgba16.zti": native_chunked(6, 5, 7, 2, 16),
        "chunked-dxt5-tail.zti": native_block_image(8, 8, 5, 16, 104),
        "bitplanes-r4g4b4a4.zti": native_bit_planes(7, 5, 3),
        "bitplanes-r3g3b2.zti": native_bit_planes(6, 6, 1),
        "runs-r5g5b5a1.zti": native_runs(11, 4, 4),
        "runs-rgba16.zti": native_runs(5, 5, 7),
        "palette-rgb8.zti": native_palette(10, 6, 5),
        "palette-a8.zti": native_palette(4, 4, 0),
    }
    for name, data in seeds.items():
        write("native", name, data)
    return seeds


def make_block():
    text = b"TOBEORNOTTOBEORTOBEORNOT" * 3 + bytes(range(256)) + b"a" * 300
    # First byte: bits 0-5 the limit (2^n bytes, 32 and above the largest),
    # bit 6 the stream kind (bit stream or memory stream), bit 7 whether a
    # block must decode to the whole limit.
    seeds = {
        "stored.blk": bytes([40]) + block(b"stored bytes"),
        "lzw12.blk": bytes([40]) + block(text, 12),
        "lzw9-clears.blk": bytes([40 | 64]) + block(text * 3, 9),
        "lzw24.blk": bytes([20]) + block(text, 24),
        "three-blocks.blk": bytes([12 | 64]) + block(b"x" * 70, 10) + block(b"") + block(text[:50], 12),
        "over-limit.blk": bytes([6]) + block(b"b" * 200, 12),
        "exact-size.blk": bytes([128 | 64 | 8]) + block(text[:256], 12) + block(b"y" * 256, 11),
    }
    for name, data in seeds.items():
        write("block", name, data)
    return seeds


# ---- The whole load road -----------------------------------------------------

def make_chain(bmp, gif, tga, dds, native):
    seeds = {}
    picks = [(bmp, ("rgb24.bmp", "rle8.bmp", "mono1.bmp")), (gif, ("palette.gif", "interlaced.gif")),
             (tga, ("rgba-rle.tga", "p.tga")), (dds, ("dxt5-tail-levels.dds",)),
             (native, ("chunked-r5g6b5-mips.zti", "palette-rgb8.zti", "raw-rgba8-mips.zti"))]
    for source, names in picks:
        for name in names:
            seeds[name] = source[name]
    image = pattern(7, 5, "RGBA")
    seeds["rgba.png"] = pillow_bytes(image, "PNG")
    seeds["grey16.png"] = pillow_bytes(pattern(6, 4, "L").convert("I;16"), "PNG")
    seeds["photo.jpg"] = pillow_bytes(pattern(16, 8, "RGB"), "JPEG", quality=80)
    seeds["rgb.ppm"] = pillow_bytes(pattern(5, 3, "RGB"), "PPM")
    seeds["grey.pgm"] = pillow_bytes(pattern(5, 3, "L"), "PPM")
    seeds["rgb.tif"] = pillow_bytes(pattern(6, 3, "RGB"), "TIFF")
    seeds["float.tif"] = pillow_bytes(pattern(4, 3, "L").convert("F"), "TIFF")
    seeds["rgba.dds"] = pillow_bytes(image, "DDS")
    # Uncompressed layouts read by their masks: luminance with alpha, 10-bit
    # channels, 16-bit pixels of an unstated pitch, 8-bit RGB, alpha alone.
    seeds["a8l8.dds"] = dds_uncompressed(5, 3, 0x20001, 16, (0xFF, 0, 0, 0xFF00))
    seeds["a2b10g10r10.dds"] = dds_uncompressed(3, 4, 0x41, 32, (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000))
    seeds["a1r5g5b5.dds"] = dds_uncompressed(5, 2, 0x41, 16, (0x7C00, 0x3E0, 0x1F, 0x8000), pitch=False)
    seeds["r3g3b2.dds"] = dds_uncompressed(7, 3, 0x40, 8, (0xE0, 0x1C, 0x3, 0))
    seeds["a8.dds"] = dds_uncompressed(4, 4, 0x2, 8, (0, 0, 0, 0xFF))
    seeds["rgb.pfm"] = b"PF\n3 2\n-1.0\n" + b"".join(struct.pack("<fff", x * 0.25, y * 0.5, 1.5)
                                                       for y in range(2) for x in range(3))
    seeds["bgr-cmap-rle.tga"] = tga_colour_mapped_rle()
    seeds["cmap-rle-stored-over-rows.tga"] = tga_colour_mapped_rle(stored_over_rows=True)
    # FreeImage's less common readers, whose checks read sizes and data
    # extents from the headers.
    seeds["mono.xbm"] = pillow_bytes(pattern(13, 5, "1"), "XBM")
    seeds["grey.j2k"] = pillow_bytes(pattern(9, 6, "L"), "JPEG2000", no_jp2=True)
    seeds["rgb.jp2"] = pillow_bytes(pattern(9, 6, "RGB"), "JPEG2000")
    seeds["rgba.ico"] = pillow_bytes(pattern(16, 16, "RGBA"), "ICO", sizes=[(16, 16)], bitmap_format="bmp")
    seeds["palette8.pcx"] = pillow_bytes(pattern(11, 5, "P"), "PCX")
    seeds["rgb.pcx"] = pillow_bytes(pattern(7, 4, "RGB"), "PCX")
    seeds["tiled.tif"] = tiff_tiled(pattern(20, 18, "L"), 16)
    seeds["rle4.bmp"] = bmp["rle4.bmp"]
    seeds["packbits.psd"] = psd_packbits(pattern(9, 5, "RGB"))
    seeds["rle.sgi"] = sgi_run_length(pattern(9, 5, "RGB"))
    seeds["rle.iff"] = ilbm_run_length(pattern(10, 4, "P").quantize(16))
    seeds["scan-lines.exr"] = exr_scan_lines(6, 3)
    for name, data in seeds.items():
        write("chain", name, data)


def packbits_literal(row):
    """A row as PackBits (and ByteRun1) literal runs of up to 128 bytes."""
    return b"".join(bytes([len(row[i:i + 128]) - 1]) + row[i:i + 128] for i in range(0, len(row), 128))


def psd_packbits(image):
    """A Photoshop file of 8-bit RGB, its rows packed with PackBits."""
    width, height = image.size
    planes = [image.getchannel(c).tobytes() for c in "RGB"]
    rows = [packbits_literal(plane[y * width:(y + 1) * width]) for plane in planes for y in range(height)]
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3)
    sections = struct.pack(">III", 0, 0, 0)
    counts = b"".join(struct.pack(">H", len(row)) for row in rows)
    return header + sections + struct.pack(">H", 1) + counts + b"".join(rows)


def sgi_run_length(image):
    """An SGI file of 8-bit RGB, each row of each channel coded as stored runs."""
    width, height = image.size
    planes = [image.getchannel(c).transpose(Image.FLIP_TOP_BOTTOM).tobytes() for c in "RGB"]
    rows = []
    for plane in planes:
        for y in range(height):
            row = plane[y * width:(y + 1) * width]
            rows.append(b"".join(bytes([0x80 | len(row[i:i + 127])]) + row[i:i + 127]
                                 for i in range(0, width, 127)) + b"\0")
    header = struct.pack(">HBBHHHHII4x80sI", 474, 1, 1, 3, width, height, 3, 0, 255, b"seed", 0)
    header += b"\0" * (512 - len(header))
    start = 512 + 8 * len(rows)
    starts, lengths = [], []
    for row in rows:
        starts.append(start)
        lengths.append(len(row))
        start += len(row)
    return header + struct.pack(f">{len(rows)}I", *starts) + struct.pack(f">{len(rows)}I", *lengths) + \
        b"".join(rows)


def iff_chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + b"\0" * (len(data) % 2)


def ilbm_run_length(image):
    """An IFF picture of 4 interleaved bit planes, each plane's row one
    ByteRun1 literal."""
    width, height = image.size
    indices = image.tobytes()
    plane_bytes = (width + 15) // 16 * 2
    body = b""
    for y in range(height):
        for plane in range(4):
            row = bytearray(plane_bytes)
            for x in range(width):
                if indices[y * width + x] >> plane & 1:
                    row[x // 8] |= 0x80 >> (x % 8)
            body += packbits_literal(bytes(row))
    header = struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, 4, 0, 1, 0, 0, 10, 11, width, height)
    colours = b"".join(bytes([i * 16, 255 - i * 16, i * 5]) for i in range(16))
    form = b"ILBM" + iff_chunk(b"BMHD", header) + iff_chunk(b"CMAP", colours) + iff_chunk(b"BODY", body)
    return iff_chunk(b"FORM", form)


def exr_scan_lines(width, height):
    """An OpenEXR image of one half-float channel, uncompressed scan lines."""
    def attribute(name, kind, value):
        return name + b"\0" + kind + b"\0" + struct.pack("<I", len(value)) + value
    header = struct.pack("<II", 20000630, 2)
    header += attribute(b"channels", b"chlist", b"Y\0" + struct.pack("<IB3xii", 1, 0, 1, 1) + b"\0")
    header += attribute(b"compression", b"compression", b"\0")
    header += attribute(b"dataWindow", b"box2i", struct.pack("<4i", 0, 0, width - 1, height - 1))
    header += attribute(b"displayWindow", b"box2i", struct.pack("<4i", 0, 0, width - 1, height - 1))
    header += attribute(b"lineOrder", b"lineOrder", b"\0")
    header += attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1))
    header += attribute(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0, 0))
    header += attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1))
    header += b"\0"
    chunks = b""
    offsets = []
    start = len(header) + 8 * height
    for y in range(height):
        line = b"".join(struct.pack("<H", 0x3000 + x * 64 + y * 16) for x in range(width))
        offsets.append(start + len(chunks))
        chunks += struct.pack("<ii", y, len(line)) + line
    return header + struct.pack(f"<{height}Q", *offsets) + chunks


def tiff_tiled(image, side):
    """An uncompressed little-endian TIFF of 8-bit grey tiles of side x side
    pixels, the edge tiles padded; the directory first, the tiles after it."""
    width, height = image.size
    across, down = -(-width // side), -(-height // side)
    tiles = b""
    for ty in range(down):
        for tx in range(across):
            for y in range(ty * side, ty * side + side):
                tiles += bytes(image.getpixel((x, y)) if x < width and y < height else 0
                               for x in range(tx * side, tx * side + side))
    count = across * down
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (277, 3, 1, 1), (322, 3, 1, side), (323, 3, 1, side), (324, 4, count, None),
               (325, 4, count, None)]
    directory_bytes = 2 + 12 * len(entries) + 4
    arrays = 8 + directory_bytes
    data = arrays + 8 * count
    offsets = struct.pack(f"<{count}I", *(data + i * side * side for i in range(count)))
    counts = struct.pack(f"<{count}I", *([side * side] * count))
    directory = struct.pack("<H", len(entries))
    for tag, kind, n, value in entries:
        if value is None:
            value = arrays if tag == 324 else arrays + 4 * count
        directory += struct.pack("<HHII", tag, kind, n, value)
    return b"II*\0" + struct.pack("<I", 8) + directory + struct.pack("<I", 0) + offsets + counts + tiles


def tga_colour_mapped_rle(stored_over_rows=False):
    """Type 9 (colour-mapped, run-length), which the built-in reader leaves to
    FreeImage: repeat packets within rows and, if asked, stored pixels that
    run over a row end."""
    w, h = 6, 2
    header = struct.pack("<BBBHHBHHHHBB", 0, 1, 9, 0, 4, 24, 0, 0, w, h, 8, 0x20)
    colour_map = bytes([0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9])
    if stored_over_rows:
        packets = bytes([0x80 | 1, 1, 0x07, 2, 3, 0, 1, 2, 3, 0, 1, 0x81, 2])
    else:
        packets = bytes([0x80 | 2, 1, 0x02, 2, 3, 0]) + bytes([0x85, 3])
    return header + colour_map + packets


def main():
    if os.path.isdir(SEEDS):
        shutil.rmtree(SEEDS)
    bmp, gif, tga, dds, native = make_bmp(), make_gif(), make_tga(), make_dds(), make_native()
    make_block()
    make_chain(bmp, gif, tga, dds, native)
    return 0


if __name__ == "__main__":
    sys.exit(main())
