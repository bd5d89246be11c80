// Test fixtures and measures for the compression tests.
#include "DxtTestImages.h"

#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace dxttest
{
namespace
{

// Reads the whole file; a missing file gives an empty vector because the stream fails at once.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian, low byte first: 124 is written as 7C 00 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

// The raw file lives in a scratch directory that goes away with scratch. Seed 7 makes the same
// image on every run. Any failure returns an empty image, which callers check.
FloatImage MakePhotoFixture(int width, int height)
{
    const zttest::CScratchDirectory scratch;
    const std::string path = scratch.PathOf("photo.rgba");
    const std::string command =
        "convert -seed 7 -size " + std::to_string(width) + "x" + std::to_string(height) +
        " plasma:fractal -blur 0x1.5 -alpha opaque -depth 8 rgba:" + path + " 2>/dev/null";
    FloatImage image;
    if (std::system(command.c_str()) != 0)
        return image;
    const std::vector<uint8_t> bytes = ReadFile(path);
    // Catches missing or truncated output before the bytes are used as pixels.
    if (bytes.size() != static_cast<size_t>(width) * height * 4)
        return image;
    image.width = width;
    image.height = height;
    image.rgba.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        image.rgba[i] = bytes[i] / 255.0f;
    return image;
}

// Storage starts zeroed, so a callback that leaves alpha unset gives alpha 0.
FloatImage MakeImage(int width, int height, const std::function<void(int, int, float*)>& f)
{
    FloatImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f(x, y, image.At(x, y));
    return image;
}

std::vector<uint8_t> EncodeBlocks(const FloatImage& image, int32_t word, size_t blockBytes,
                                  const ColorMetric& metric)
{
    // Rounded up so partial edge blocks are encoded too.
    const int blocksWide = (image.width + 3) / 4, blocksHigh = (image.height + 3) / 4;
    std::vector<uint8_t> out(static_cast<size_t>(blocksWide) * blocksHigh * blockBytes);
    uint8_t* block = out.data();
    for (int by = 0; by < blocksHigh; ++by)
    {
        for (int bx = 0; bx < blocksWide; ++bx, block += blockBytes)
        {
            // Pixels past the edge stay zero and their mask bits stay clear. For a 94-pixel width,
            // the last block column covers x 92..95, so bits with p % 4 of 2 and 3 are left out.
            float pixels[16][4] = {};
            uint32_t mask = 0;
            for (int p = 0; p < 16; ++p)
            {
                const int x = bx * 4 + p % 4, y = by * 4 + p / 4;
                if (x >= image.width || y >= image.height)
                    continue;
                for (int c = 0; c < 4; ++c)
                    pixels[p][c] = image.At(x, y)[c];
                mask |= 1u << p;
            }
            // The output pointer advances by blockBytes per block, in the row-major block order
            // that the decoders read.
            CompressDxtBlock(pixels, mask, block, word, &metric);
        }
    }
    return out;
}

ChannelError MeasureChannel(const FloatImage& source, const std::vector<uint8_t>& decoded, int channel)
{
    ChannelError error;
    double sum = 0;
    const size_t pixels = static_cast<size_t>(source.width) * source.height;
    for (size_t i = 0; i < pixels; ++i)
    {
        // The source is clamped to 0..1 before scaling, so a value above 1 is measured against
        // 255.
        const double s = std::fmin(std::fmax(source.rgba[i * 4 + channel], 0.0f), 1.0f) * 255.0;
        const double d = std::fabs(decoded[i * 4 + channel] - s);
        sum += d * d;
        error.max = std::fmax(error.max, d);
    }
    error.rms = std::sqrt(sum / static_cast<double>(pixels));
    return error;
}

std::vector<uint8_t> DecodeWithPil(const std::string& fourCC, int width, int height,
                                   const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> file = {'D', 'D', 'S', ' '};
    // DXT1 and ATI1 blocks are 8 bytes; the others are 16.
    const uint32_t blockBytes = (fourCC == "DXT1" || fourCC == "ATI1") ? 8 : 16;
    PutU32(file, 124);                                // header size
    PutU32(file, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    PutU32(file, static_cast<uint32_t>(height));
    PutU32(file, static_cast<uint32_t>(width));
    PutU32(file, static_cast<uint32_t>((width + 3) / 4) * blockBytes); // bytes of one block row
    PutU32(file, 0);                                                   // depth
    PutU32(file, 1);                                                   // levels
    for (int i = 0; i < 11; ++i)
        PutU32(file, 0);
    PutU32(file, 32);  // pixel format size
    PutU32(file, 0x4); // four-character code present
    for (char c : fourCC)
        file.push_back(static_cast<uint8_t>(c));
    for (int i = 0; i < 5; ++i)
        PutU32(file, 0);
    PutU32(file, 0x1000); // texture
    for (int i = 0; i < 4; ++i)
        PutU32(file, 0);
    // The blocks follow the 4-byte magic and the 124-byte header, which holds only if fourCC has
    // four characters.
    file.insert(file.end(), blocks.begin(), blocks.end());

    const zttest::CScratchDirectory scratch;
    const std::string ddsPath = scratch.PathOf(fourCC + ".dds"), rawPath = scratch.PathOf(fourCC + ".raw");
    {
        std::ofstream out(ddsPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // Python converts the image to RGBA and writes its raw bytes to rawPath.
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
        ddsPath + " " + rawPath;
    std::vector<uint8_t> rgba;
    if (std::system(command.c_str()) == 0)
        rgba = ReadFile(rawPath);
    // Any size other than width * height * 4 becomes empty, so callers see a single failure
    // signal.
    if (rgba.size() != static_cast<size_t>(width) * height * 4)
        rgba.clear();
    return rgba;
}

} // namespace dxttest
