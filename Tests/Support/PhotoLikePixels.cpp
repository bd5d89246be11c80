// Photo-like RGBA8 pictures from value noise on integer lattices.
#include "Support/PhotoLikePixels.h"

#include <cmath>

namespace testsupport
{
namespace
{

// Smooth value noise on a lattice of the given spacing, from an integer hash.
float LatticeNoise(int x, int y, int spacing, uint32_t seed)
{
    auto hash = [seed](int i, int j)
    {
        uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u ^ static_cast<uint32_t>(j) * 0xD8163841u ^ seed;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        h ^= h >> 15;
        return (h & 0xFFFF) / 65535.0f;
    };
    const int i = x / spacing, j = y / spacing;
    const float fx = static_cast<float>(x % spacing) / spacing,
                fy = static_cast<float>(y % spacing) / spacing;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float top = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * sx;
    const float bottom = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * sx;
    return top + (bottom - top) * sy;
}

} // namespace

// Several octaves of correlated colour noise (broad shading with fine
// texture), a few hard edges, and an alpha channel of its own noise.
std::vector<uint8_t> MakePhotoLikePixels(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            float light = 0, tint = 0, amplitude = 0.5f;
            for (int spacing = 256; spacing >= 2; spacing /= 2, amplitude *= 0.6f)
            {
                light += amplitude * LatticeNoise(x, y, spacing, 17);
                tint += amplitude * LatticeNoise(x, y, spacing, 91);
            }
            const bool edge = ((x / 300 + y / 220) % 3) == 0;
            const float r = light * (edge ? 0.6f : 1.1f) + 0.2f * tint;
            const float g = light * 0.9f + 0.1f * tint;
            const float b = light * (edge ? 1.2f : 0.7f) - 0.1f * tint + 0.1f;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const float channels[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::fmin(std::fmax(channels[c], 0.0f), 1.0f) * 255.0f + 0.5f);
            p[3] = static_cast<uint8_t>(128 + 127 * LatticeNoise(x, y, 64, 5));
        }
    }
    return pixels;
}

} // namespace testsupport
