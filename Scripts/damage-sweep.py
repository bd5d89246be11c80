#!/usr/bin/python3
# Scripts/damage-sweep.py TOOL [WORKDIR]: counts the damaged files that TOOL
# (a built img2dds) still saves as textures, to keep docs/damaged-input.md
# honest. It writes valid samples of the formats FreeImage and the built-in
# readers read (with ImageMagick, Pillow, and byte by byte where neither
# writes a layout), damages each (cut at many points, header sizes raised,
# header fields and run-length codes changed), converts them all to
# uncompressed A8R8G8B8 without mip levels and sorts what is saved:
#
#   cut short      a cut file saved with pixels other than its sound sample's
#   claims more    a file whose raised width or height was saved at that size
#   flat           a changed field or code that gave a flat image (one colour
#                  over at least 95% of it) where the sample was not flat
#   unseen         a changed field saved with other pixels that are not flat:
#                  damage that decodes without a sign (docs/damaged-input.md
#                  names kinds)
#   allowed        a run-length bitmap made taller: its codes end the bitmap
#                  before its last row, which the format allows
#
# Every valid sample must convert; a sample that does not is listed and fails
# the sweep. With --list, the saved damaged files of each class are named.
# The sweep takes a few minutes (JOBS runs of the tool at a time, default
# 4); WORKDIR (default a fresh temporary directory) keeps the samples, damaged
# files and outputs for a closer look.
import concurrent.futures
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

WIDTH, HEIGHT = 48, 32


def magick(arguments, name, more="", source=None):
    source = source or f"-size {WIDTH}x{HEIGHT} -seed 7 plasma:fractal -depth 8"
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, name)
        subprocess.run(f"convert {source} {more} {arguments} {path}", shell=True, check=True,
                       stderr=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()


def pillow(mode, fmt, **options):
    image = Image.frombytes("RGB", (WIDTH, HEIGHT), magick("", "a.rgb"))
    if mode == "P":
        image = image.quantize(16)
    elif mode != "RGB":
        image = image.convert(mode)
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def big(data, at, n):
    return int.from_bytes(data[at:at + n], "big")


def little(data, at, n):
    return int.from_bytes(data[at:at + n], "little")


def put(data, at, n, value, order="big"):
    b = bytearray(data)
    b[at:at + n] = (value & ((1 << (8 * n)) - 1)).to_bytes(n, order)
    return bytes(b)


def find(data, text, start=0):
    at = data.find(text, start)
    if at < 0:
        raise ValueError(f"no {text!r}")
    return at


# --- samples written byte by byte ------------------------------------------

def pixels_indexed(colours):
    return [[(x * 3 + y * 5 + (x * y) % 7) % colours for x in range(WIDTH)] for y in range(HEIGHT)]


def bmp_file(bits, compression, colours, used, codes):
    palette = b"".join(bytes(((i * 53) & 255, (i * 17) & 255, (i * 101) & 255, 0)) for i in range(colours))
    offset = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(codes), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, bits, compression, len(codes), 2835, 2835,
                       used, 0)
    return header + info + palette + codes


def bmp_rle4():
    rows = pixels_indexed(16)
    codes = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        row = rows[y]
        x = 0
        while x < WIDTH:
            if x % 12 == 0 and x + 8 <= WIDTH:
                # an absolute run of 8 pixels
                codes += bytes((0, 8))
                for i in range(0, 8, 2):
                    codes.append(row[x + i] << 4 | row[x + i + 1])
                x += 8
            else:
                n = min(4, WIDTH - x)
                codes += bytes((n, row[x] << 4 | row[x + 1 if n > 1 else x]))
                x += n
        codes += bytes((0, 0)) if y else bytes((0, 1))
    return bmp_file(4, 2, 16, 16, bytes(codes))


def bmp_indexed(bits):
    rows = pixels_indexed(1 << bits)
    data = bytearray()
    per_byte = 8 // bits
    stride = ((WIDTH * bits + 31) // 32) * 4
    for y in range(HEIGHT - 1, -1, -1):
        line = bytearray(stride)
        for x in range(WIDTH):
            line[x // per_byte] |= rows[y][x] << (8 - bits * (x % per_byte + 1))
        data += line
    return bmp_file(bits, 0, 1 << bits, 1 << bits, bytes(data))


def iff_chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def byterun1(row):
    out = bytearray()
    i = 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            out += bytes((257 - (j - i), row[i]))
            i = j
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out.append(j - i - 1)
        out += bytes(row[i:j])
        i = j
    return bytes(out)


def iff_file(planar, compressed, planes=4):
    rows = pixels_indexed(1 << planes)
    header = struct.pack(">HHhhBBBBHBBhh", WIDTH, HEIGHT, 0, 0, planes, 0, 1 if compressed else 0, 0, 0,
                         10, 11, WIDTH, HEIGHT)
    colours = b"".join(bytes(((i * 37) & 255, (i * 91) & 255, (i * 13) & 255)) for i in range(1 << planes))
    body = bytearray()
    for y in range(HEIGHT):
        if planar:
            plane_bytes = (WIDTH + 15) // 16 * 2
            lines = []
            for p in range(planes):
                line = bytearray(plane_bytes)
                for x in range(WIDTH):
                    if rows[y][x] >> p & 1:
                        line[x // 8] |= 0x80 >> (x % 8)
                lines.append(bytes(line))
        else:
            lines = [bytes(rows[y]) + (b"\0" if WIDTH % 2 else b"")]
        for line in lines:
            body += byterun1(line) if compressed else line
    form = (b"ILBM" if planar else b"PBM ") + iff_chunk(b"BMHD", header) + iff_chunk(b"CMAP", colours) + \
        iff_chunk(b"BODY", bytes(body))
    return iff_chunk(b"FORM", form)


def ras_rle():
    """An 8-bit Sun raster file of run-length rows (ImageMagick writes none):
    0x80, a count and a byte repeat the byte count + 1 times, 0x80 0 stands
    for 0x80, any other byte for itself."""
    rows = pixels_indexed(16)
    data = bytearray()
    for row in rows:
        x = 0
        while x < WIDTH:
            n = 1
            while x + n < WIDTH and row[x + n] == row[x] and n < 256:
                n += 1
            if n >= 3:
                data += bytes((0x80, n - 1, row[x]))
            else:
                data += bytes(row[x:x + n])
            x += n
    colours = bytes((i * 16) & 255 for i in range(16)) + bytes((255 - i * 16) & 255 for i in range(16)) + \
        bytes((i * 5) & 255 for i in range(16))
    header = struct.pack(">8I", 0x59A66A95, WIDTH, HEIGHT, 8, len(data), 2, 1, len(colours))
    return header + colours + bytes(data)


def commented_gif():
    gif = magick("", "a.gif", "-colors 64")
    at = 13 + 3 * (2 << (gif[10] & 7))
    return gif[:at] + bytes((0x21, 0xFE, 4)) + b"more" + b"\0" + gif[at:]


# --- the samples: name, file extension, bytes --------------------------------

def samples():
    m = magick
    yield "png", "png", m("", "a.png")
    yield "png-palette", "png", m("", "PNG8:a.png")
    yield "png-16", "png", m("", "PNG48:a.png", "-depth 16")
    yield "jpeg", "jpg", m("", "a.jpg", "-quality 90")
    yield "jpeg-progressive", "jpg", m("", "a.jpg", "-interlace JPEG")
    yield "jng", "jng", m("", "a.jng")
    yield "mng", "mng", m("", "a.mng")
    yield "tiff", "tif", m("", "a.tif", "-compress None")
    yield "tiff-lzw", "tif", m("", "a.tif", "-compress LZW -define tiff:rows-per-strip=8")
    yield "tiff-zip", "tif", m("", "a.tif", "-compress Zip")
    yield "tiff-jpeg", "tif", m("", "a.tif", "-compress JPEG")
    yield "tiff-packbits", "tif", m("", "a.tif", "-compress RLE")
    yield "tiff-tiled", "tif", m("", "a.tif", "-define tiff:tile-geometry=16x16")
    yield "exr-none", "exr", m("", "a.exr", "-compress None")
    yield "exr-piz", "exr", m("", "a.exr", "-compress Piz")
    yield "exr-zip", "exr", m("", "a.exr", "-compress Zip")
    yield "hdr", "hdr", m("", "a.hdr")
    yield "psd", "psd", m("", "a.psd", "-compress None")
    yield "psd-rle", "psd", m("", "a.psd", "-compress RLE")
    yield "psb", "psb", m("", "a.psb", "-compress RLE")
    yield "j2k", "j2k", m("", "a.j2k")
    yield "jp2", "jp2", m("", "a.jp2")
    yield "webp", "webp", m("", "a.webp", "-quality 80")
    yield "webp-lossless", "webp", m("", "a.webp", "-define webp:lossless=true")
    yield "pcx", "pcx", m("", "a.pcx")
    yield "pcx-palette", "pcx", m("", "a.pcx", "-colors 16 -type palette")
    yield "ico", "ico", m("", "a.ico")
    yield "xbm", "xbm", m("", "a.xbm")
    yield "xpm", "xpm", m("", "a.xpm", "-colors 16")
    yield "ppm", "ppm", m("", "a.ppm")
    yield "pgm", "pgm", m("", "a.pgm", "-colorspace gray")
    yield "pbm", "pbm", m("", "a.pbm")
    yield "pfm", "pfm", m("", "a.pfm")
    yield "sgi", "sgi", m("", "a.sgi", "-compress None")
    yield "sgi-rle", "sgi", m("", "a.sgi", "-compress RLE")
    yield "ras", "ras", m("", "a.ras")
    yield "ras-palette", "ras", m("", "a.ras", "-colors 16 -type palette")
    yield "ras-rle", "ras", ras_rle()
    yield "pict", "pict", m("", "a.pict", "-colors 16")
    yield "pict-24", "pict", m("", "a.pict")
    yield "dds", "dds", m("", "a.dds", "-define dds:compression=none")
    yield "gif", "gif", m("", "a.gif", "-colors 64")
    yield "gif-comment", "gif", commented_gif()
    yield "tga", "tga", m("", "a.tga", "-compress None")
    yield "tga-rle", "tga", m("", "a.tga", "-compress RLE")
    yield "tga-mapped-rle", "tga", m("", "a.tga", "-type palette -compress RLE")
    yield "tga-mapped-rle-pillow", "tga", pillow("P", "TGA", compression="tga_rle")
    yield "bmp", "bmp", m("", "a.bmp")
    yield "bmp-rle8", "bmp", m("", "BMP3:a.bmp", "-colors 64 -type palette -compress RLE")
    yield "bmp-rle4", "bmp", bmp_rle4()
    yield "bmp-1", "bmp", bmp_indexed(1)
    yield "bmp-4", "bmp", bmp_indexed(4)
    yield "iff-ilbm", "iff", iff_file(True, False)
    yield "iff-ilbm-rle", "iff", iff_file(True, True)
    yield "iff-pbm", "iff", iff_file(False, False, 8)
    yield "iff-pbm-rle", "iff", iff_file(False, True, 8)


# --- damage ------------------------------------------------------------------

def cuts(data):
    size = len(data)
    points = {size * k // 8 for k in range(1, 8)} | {size - n for n in (1, 4, 16, 64)}
    return sorted(p for p in points if 8 <= p < size)


def png_chunk_change(data, kind, change):
    at = find(data, kind, 8)
    length = big(data, at - 4, 4)
    b = bytearray(change(data, at + 4))
    b[at + 4 + length:at + 8 + length] = struct.pack(">I", zlib.crc32(bytes(b[at:at + 4 + length])))
    return bytes(b)


def jpeg_frame(data):
    for i in range(2, len(data) - 9):
        if data[i] == 0xFF and 0xC0 <= data[i + 1] <= 0xC2:
            return i
    raise ValueError("no frame")


def tiff_entry(data, tag):
    directory = little(data, 4, 4)
    for i in range(little(data, directory, 2)):
        entry = directory + 2 + 12 * i
        if little(data, entry, 2) == tag:
            return entry
    raise ValueError("no tag")


def tiff_size(data, tag, scale):
    entry = tiff_entry(data, tag)
    n = 2 if little(data, entry + 2, 2) == 3 else 4
    return put(data, entry + 8, n, little(data, entry + 8, n) * scale, "little")


def exr_window(data, dx, dy):
    at = find(data, b"dataWindow\0box2i\0") + 17 + 4
    b = put(data, at + 8, 4, little(data, at + 8, 4) + dx, "little")
    return put(b, at + 12, 4, little(b, at + 12, 4) + dy, "little")


def pict_bounds(data, dy):
    op = 522
    while not (data[op] == 0 and data[op + 1] in (0x98, 0x9A)):
        op += 2
    bounds = op + (8 if data[op + 1] == 0x9A else 4)
    return put(data, bounds + 4, 2, big(data, bounds + 4, 2) + dy)


def text_size(data, old, new):
    return data.replace(old, new, 1)


def bmp_height(data, scale):
    return put(data, 22, 4, little(data, 22, 4) * scale, "little")


# Raised widths and heights by format: lists of (label, changed bytes, width, height).
def widen(name, data):
    w, h = WIDTH, HEIGHT
    f = name.split("-")[0]
    out = []
    if f in ("png", "mng"):
        out += [("h", png_chunk_change(data, b"IHDR", lambda d, a: put(d, a + 4, 4, h + 1)), w, h + 1),
                ("w", png_chunk_change(data, b"IHDR", lambda d, a: put(d, a, 4, w * 4)), w * 4, h)]
    elif f == "jng":
        out += [("h", png_chunk_change(data, b"JHDR", lambda d, a: put(d, a + 4, 4, h * 4)), w, h * 4)]
    elif f == "jpeg":
        out += [("h", put(data, jpeg_frame(data) + 5, 2, h * 4), w, h * 4)]
    elif f == "tiff":
        out += [("h", tiff_size(data, 257, 4), w, h * 4), ("w", tiff_size(data, 256, 4), w * 4, h)]
    elif f == "exr":
        out += [("h1", exr_window(data, 0, 1), w, h + 1), ("w1", exr_window(data, 1, 0), w + 1, h),
                ("w", exr_window(data, 1000000 - w, 0), 1000000, h)]
    elif f == "hdr":
        out += [("h", text_size(data, b"-Y 32", b"-Y 128"), w, 128)]
    elif f in ("psd", "psb"):
        out += [("h", put(data, 14, 4, h * 4), w, h * 4), ("w1", put(data, 18, 4, w + 1), w + 1, h)]
    elif f == "j2k":
        out += [("h", put(data, 12, 4, h * 4), w, h * 4)]
    elif f == "jp2":
        at = find(data, b"\xff\x4f\xff\x51")
        out += [("h", put(data, at + 12, 4, h * 4), w, h * 4)]
    elif f == "pcx":
        out += [("h", put(data, 10, 2, h * 4 - 1, "little"), w, h * 4)]
    elif f in ("ppm", "pgm", "pbm", "pfm"):
        out += [("h", text_size(data, b"48 32", b"48 128"), w, 128), ("w", text_size(data, b"48 32", b"49 32"), 49, h)]
    elif f == "xbm":
        out += [("h", text_size(data, b"height 32", b"height 128"), w, 128)]
    elif f == "xpm":
        out += [("h", text_size(data, b"\"48 32 ", b"\"48 128 "), w, 128)]
    elif f == "sgi":
        out += [("h", put(data, 8, 2, h * 4), w, h * 4), ("w1", put(data, 6, 2, w + 1), w + 1, h)]
    elif f == "ras":
        out += [("h", put(data, 8, 4, h * 4), w, h * 4), ("h1", put(data, 8, 4, h + 1), w, h + 1)]
    elif f == "iff":
        at = find(data, b"BMHD") + 8
        out += [("h", put(data, at + 2, 2, h * 4), w, h * 4), ("h1", put(data, at + 2, 2, h + 1), w, h + 1)]
    elif f == "pict":
        out += [("h", pict_bounds(data, h * 3), w, h * 4)]
    elif f == "dds":
        out += [("h", put(data, 12, 4, h * 4, "little"), w, h * 4)]
    elif f == "tga":
        out += [("h", put(data, 14, 2, h * 4, "little"), w, h * 4), ("h1", put(data, 14, 2, h + 1, "little"), w, h + 1)]
    elif f == "bmp":
        out += [("h", bmp_height(data, 4), w, h * 4), ("h1", put(data, 22, 4, h + 1, "little"), w, h + 1)]
    elif f == "ico":
        at = little(data, 18, 4)
        out += [("h", put(data, at + 8, 4, h * 8, "little"), w, h * 4)]
    elif f == "webp":
        at = data.find(b"VP8 ")
        if at >= 0:
            out += [("h", put(data, at + 16, 2, h * 4, "little"), w, h * 4)]
    elif f == "wbmp":
        out += [("h", data[:3] + bytes((h * 3,)) + data[4:], w, h * 3)]
    return out


# Changed fields: every byte of the first 48 (the header, or most of it) to 0
# and 0xFF, and 16 bytes spread over the rest (which hits run-length codes and
# tables) to 0, 0x80 and 0xFF.
def fields(data):
    out = []
    header = min(len(data), 48)
    for at in range(header):
        for value in {0, 0xFF} - {data[at]}:
            out.append((f"f{at}-{value}", data[:at] + bytes((value,)) + data[at + 1:]))
    rest = len(data) - header
    for k in range(16 if rest > 0 else 0):
        at = header + rest * k // 16
        for value in {0, 0x80, 0xFF} - {data[at]}:
            out.append((f"f{at}-{value}", data[:at] + bytes((value,)) + data[at + 1:]))
    return out


# --- running the tool ----------------------------------------------------------

def read_output(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if len(data) < 128 or data[:4] != b"DDS ":
        return None
    height, width = struct.unpack_from("<II", data, 12)
    return width, height, data[128:128 + width * height * 4]


def is_flat(pixels):
    if not pixels:
        return True
    counts = {}
    for i in range(0, len(pixels), 4):
        key = pixels[i:i + 4]
        counts[key] = counts.get(key, 0) + 1
    return max(counts.values()) * 4 >= 0.95 * len(pixels)


# Converts the files in runs of 100 inputs, JOBS (default 4) runs at a time.
def convert(tool, directory, names):
    def run(batch):
        arguments = [tool, "-A8R8G8B8", "-nomipmap"]
        for name in batch:
            arguments += ["-file", os.path.join(directory, name), "-outfile",
                          os.path.join(directory, name + ".dds")]
        subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)
    batches = [names[start:start + 100] for start in range(0, len(names), 100)]
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("JOBS", "4"))) as pool:
        list(pool.map(run, batches))


def main():
    arguments = [a for a in sys.argv[1:] if a != "--list"]
    listing = "--list" in sys.argv
    if len(arguments) not in (1, 2):
        print(__doc__ if __doc__ else "usage: damage-sweep.py TOOL [WORKDIR] [--list]", file=sys.stderr)
        sys.exit(2)
    tool = os.path.abspath(arguments[0])
    work = arguments[1] if len(arguments) == 2 else tempfile.mkdtemp(prefix="damage-sweep.")
    os.makedirs(work, exist_ok=True)
    files = []  # (file name, sample, kind, expected size)
    for sample, ext, data in samples():
        def write(label, content, kind, size=None):
            name = f"{sample}.{label}.{ext}"
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
            files.append((name, sample, kind, size))
        write("sound", data, "sound")
        for at in cuts(data):
            write(f"cut{at}", data[:at], "cut")
        for label, content, w, h in widen(sample, data):
            write(label, content, "widen", (w, h))
        for label, content in fields(data):
            write(label, content, "field")
    convert(tool, work, [f[0] for f in files])

    sound = {}
    failed = []
    for name, sample, kind, _ in files:
        if kind == "sound":
            out = read_output(os.path.join(work, name + ".dds"))
            if out is None:
                failed.append(sample)
            sound[sample] = out
    classes = {"cut short": [], "claims more": [], "flat": [], "unseen": [], "allowed": []}
    tried = {"cut": 0, "widen": 0, "field": 0}
    for name, sample, kind, size in files:
        if kind == "sound" or sound.get(sample) is None:
            continue
        tried[kind] += 1
        out = read_output(os.path.join(work, name + ".dds"))
        if out is None:
            continue
        if kind == "cut":
            if out != sound[sample]:
                classes["cut short"].append(name)
        elif kind == "widen":
            if (out[0], out[1]) == size:
                allowed = sample.startswith("bmp-rle") and size[0] == WIDTH
                classes["allowed" if allowed else "claims more"].append(name)
        elif out != sound[sample]:
            flat = is_flat(out[2]) and not is_flat(sound[sample][2])
            classes["flat" if flat else "unseen"].append(name)

    print(f"samples {len(sound)}, damaged files: {tried['cut']} cut, {tried['widen']} widened, "
          f"{tried['field']} changed fields")
    for label, names in classes.items():
        print(f"{label}: {len(names)}")
        if listing or label not in ("unseen", "allowed"):
            for name in names:
                print(f"  {name}")
    if failed:
        print("valid samples that fail: " + " ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
