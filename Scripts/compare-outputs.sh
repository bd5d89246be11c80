#!/usr/bin/env bash
# Scripts/compare-outputs.sh REV: proves that the working tree writes the same
# bytes as revision REV. Builds both in release mode (separate build
# directories under build/compare/), converts a fixed set of generated images
# to every output format with a few option sets, and compares every output
# file, the console output and the exit status. Prints the first difference
# and exits 1; exits 0 when everything matches.
#
# The float image with values above 1 is left out of BC7 unless
# COMPARE_BC7_ABOVE_ONE=1: the BC7 road clamps its samples, so those bytes
# differ on purpose from builds that did not. COMPARE_CPUS=LIST (e.g. 0, or
# 0-2) runs the working tree's tool on those processors only, which sets how
# many workers it compresses with.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 REV" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rev="$(git -C "$root" rev-parse --verify "$1^{commit}")"
work="$root/build/compare"
jobs="${COMPARE_JOBS:-4}"
mkdir -p "$work"

build_tree() {
  local source="$1" build="$2"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" --target img2dds >/dev/null
}

echo "building $rev and the working tree" >&2
rm -rf "$work/base-source"
mkdir -p "$work/base-source"
git -C "$root" archive "$rev" | tar -x -C "$work/base-source"
# The archive's files carry the commit's time, which can be older than the
# objects of another revision built here before: start that build afresh.
if [ "$(cat "$work/base-build/revision" 2>/dev/null)" != "$rev" ]; then
  rm -rf "$work/base-build"
fi
build_tree "$work/base-source" "$work/base-build"
echo "$rev" >"$work/base-build/revision"
build_tree "$root" "$work/work-build"

# The inputs: photographic-like noise over gradients, with and without alpha,
# odd sizes, grey, 16-bit, one tall enough for many bands of block rows, and a
# Radiance image whose values reach 6.
images="$work/images"
rm -rf "$images"
mkdir -p "$images"
python3 - "$images" <<'EOF'
import math, random, struct, sys, zlib

out = sys.argv[1]
rng = random.Random(1234)

def photo(width, height, channels, maximum):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            base = [0.5 + 0.4 * math.sin(0.21 * x + 0.13 * y + c) for c in range(3)]
            for c in range(channels):
                value = base[c % 3] if c < 3 else (x + y) / (width + height)
                value += rng.gauss(0.0, 0.08)
                row.append(min(max(value, 0.0), 1.0) * maximum)
        rows.append(row)
    return rows

def write_png(name, width, height, channels, depth):
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    maximum = (1 << depth) - 1
    raw = bytearray()
    for row in photo(width, height, channels, maximum):
        raw.append(0)
        for value in row:
            raw += struct.pack(">B" if depth == 8 else ">H", int(round(value)))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw)))
                + chunk(b"IEND", b""))

def write_hdr(name, width, height):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            colour = [6.0 * x / width + rng.random() * 0.2, 3.0 * y / height, 0.5 + rng.random()]
            top = max(colour)
            exponent = math.frexp(top)[1]
            scale = 256.0 / math.ldexp(1.0, exponent)
            pixels += bytes([min(255, int(c * scale)) for c in colour] + [exponent + 128])
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + f"-Y {height} +X {width}\n".encode() + bytes(pixels))

write_png("photo.png", 64, 48, 3, 8)
write_png("alpha.png", 37, 23, 4, 8)
write_png("grey.png", 13, 7, 1, 8)
write_png("deep.png", 6, 5, 3, 16)
write_png("tall.png", 5, 600, 4, 8)
write_hdr("bright.hdr", 21, 19)
EOF

formats=(dxt1c dxt1a dxt2 dxt3 dxt4 dxt5 bc4 bc5 bc6h bc7 A8B8G8R8 G16R16 A2B10G10R10 A1R5G5B5 R5G6B5 A8
         A8R8G8B8 X8R8G8B8 X8B8G8R8 A2R10G10B10 R8G8B8 X1R5G5B5 A4R4G4B4 X4R4G4B4 A8R3G3B2 A8L8 L16 L8 A4L4)
option_sets=("" "-nomips" "-flip" "-swap" "-normalize" "-RescaleMitchell -rel_scale 0.7 0.7")

run_all() {
  local out="$1"
  shift
  local tool=("$@")
  rm -rf "$out"
  mkdir -p "$out"
  local format set index=0 name arguments
  for set in "${option_sets[@]}"; do
    for format in "${formats[@]}"; do
      arguments=()
      for name in "$images"/*; do
        name="$(basename "$name")"
        if [ "$format" = bc7 ] && [ "$name" = bright.hdr ] && [ "${COMPARE_BC7_ABOVE_ONE:-0}" != 1 ]; then
          continue
        fi
        arguments+=(-file "$images/$name" -outfile "$out/$index-$format-${name%.*}.dds")
      done
      status=0
      # shellcheck disable=SC2086 # the option set is a list of words
      "${tool[@]}" "${arguments[@]}" "-$format" $set >"$out/$index-$format.console" 2>/dev/null || status=$?
      echo "$status" >"$out/$index-$format.status"
      sed -i "s|$out/||g" "$out/$index-$format.console"
    done
    index=$((index + 1))
  done
}

echo "converting" >&2
run_all "$work/base-out" "$work/base-build/img2dds"
if [ -n "${COMPARE_CPUS:-}" ]; then
  run_all "$work/work-out" taskset -c "$COMPARE_CPUS" "$work/work-build/img2dds"
else
  run_all "$work/work-out" "$work/work-build/img2dds"
fi

count=0
while IFS= read -r file; do
  count=$((count + 1))
  if [ ! -f "$work/work-out/$file" ]; then
    echo "missing in the working tree: $file (option set: '${option_sets[${file:2:1}]}')"
    exit 1
  fi
  if ! cmp -s "$work/base-out/$file" "$work/work-out/$file"; then
    echo "differs: $file (option set: '${option_sets[${file:2:1}]}')"
    cmp "$work/base-out/$file" "$work/work-out/$file" | head -1 || true
    exit 1
  fi
done < <(cd "$work/base-out" && find . -type f | sort)
if [ "$(cd "$work/work-out" && find . -type f | wc -l)" -ne "$count" ]; then
  echo "the working tree wrote files that $rev did not"
  exit 1
fi
echo "no difference in $count files (outputs, console text, exit statuses)"
