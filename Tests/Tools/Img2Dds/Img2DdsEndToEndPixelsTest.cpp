// The real img2dds on one small file of every kind Pillow and ImageMagick
// write that it reads (every mode, depth and compression of each format, made
// by WriteSampleFiles.py at test time), and every uncompressed DDS layout
// img2dds writes itself: in one run, each converts to an A8R8G8B8 top level
// with the pixels the file holds, to within rounding.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace endtoend;

// One kind of file: its name, and the differences the conversion may make.
struct SampleKind
{
    std::string name;
    int colourTolerance; // weighed by the pixel's alpha
    int alphaTolerance;
};

std::vector<SampleKind> ReadKinds(const std::filesystem::path& list)
{
    std::vector<SampleKind> kinds;
    std::ifstream in(list);
    SampleKind kind;
    while (in >> kind.name >> kind.colourTolerance >> kind.alphaTolerance)
        kinds.push_back(kind);
    return kinds;
}

// The differences between a converted top level (A8R8G8B8: blue, green, red,
// alpha bytes) and the pixels the file holds (red, green, blue, alpha bytes),
// beyond the kind's tolerances: a colour difference counts as much as the
// held alpha lets it show.
std::string Differences(const SampleKind& kind, const uint8_t* converted, const std::vector<uint8_t>& held,
                        uint32_t width)
{
    size_t count = 0;
    std::ostringstream first;
    for (size_t i = 0; i < held.size() / 4; ++i)
    {
        const uint8_t* got = converted + 4 * i;
        const uint8_t* expected = &held[4 * i];
        int colour = 0;
        for (int c = 0; c < 3; ++c)
            colour = std::max(colour, std::abs(got[2 - c] - expected[c]));
        const bool differs = colour * expected[3] > kind.colourTolerance * 255 ||
                             std::abs(got[3] - expected[3]) > kind.alphaTolerance;
        if (differs && count++ == 0)
            first << " first at (" << i % width << ", " << i / width << "): converted " << int(got[2]) << ","
                  << int(got[1]) << "," << int(got[0]) << "," << int(got[3]) << ", the file holds "
                  << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]) << ","
                  << int(expected[3]);
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ;" + first.str();
}

// The uncompressed layouts img2dds writes.
constexpr const char* kUncompressedLayouts[] = {
    "A8B8G8R8", "G16R16",   "A2B10G10R10", "A1R5G5B5", "R5G6B5",   "A8",       "A8R8G8B8",
    "X8R8G8B8", "X8B8G8R8", "A2R10G10B10", "R8G8B8",   "X1R5G5B5", "A4R4G4B4", "X4R4G4B4",
    "A8R3G3B2", "A8L8",     "L16",         "L8",       "A4L4"};

// The top level of an uncompressed DDS file (one that img2dds writes) as the
// red, green, blue and alpha bytes its masks describe, each field scaled to
// 8 bits: grey from a luminance, black under an alpha of its own, opaque
// where no alpha mask is given.
std::vector<uint8_t> PixelsByMasks(const DdsFile& dds)
{
    const bool luminance = (dds.pfFlags & 0x20000) != 0;
    const uint32_t masks[4] = {dds.redMask, luminance ? dds.redMask : dds.greenMask,
                               luminance ? dds.redMask : dds.blueMask, dds.alphaMask};
    const uint32_t bytes = dds.bitCount / 8;
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < size_t(dds.width) * dds.height; ++i)
    {
        uint32_t word = 0;
        for (uint32_t b = 0; b < bytes; ++b)
            word |= uint32_t(dds.bytes.at(dds.dataOffset + i * bytes + b)) << 8 * b;
        for (int channel = 0; channel < 4; ++channel)
        {
            const uint32_t mask = masks[channel];
            const uint32_t shift = mask != 0 ? uint32_t(std::countr_zero(mask)) : 0;
            pixels.push_back(mask != 0      ? uint8_t(std::lround(double((word & mask) >> shift) * 255.0 /
                                                                  double(mask >> shift)))
                             : channel == 3 ? 255
                                            : 0);
        }
    }
    return pixels;
}

TEST(Img2DdsEndToEndPixels, EveryKindOfFileConvertsWithThePixelsItHolds)
{
    ScratchDirectory dir;
    const ProcessResult made =
        RunProgram(dir.Path(), {"/usr/bin/python3", ZT_TEST_SOURCE_DIR "/Tools/Img2Dds/WriteSampleFiles.py",
                                dir.Path().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<SampleKind> kinds = ReadKinds(dir / "kinds.txt");
    ASSERT_GT(kinds.size(), 150u);
    // img2dds's own uncompressed layouts, written from the RGBA source.
    for (const char* layout : kUncompressedLayouts)
    {
        const std::string name = std::string("own_") + layout + ".dds";
        const ProcessResult written = RunImg2Dds(dir.Path(), {"-file", "source_RGBA.png", "-outfile", name,
                                                              std::string("-") + layout, "-nomipmap"});
        ASSERT_EQ(written.status, 0) << written.out;
        const std::optional<DdsFile> dds = ReadDds(dir / name);
        ASSERT_TRUE(dds.has_value()) << name;
        WriteBytes(dir / (name + ".rgba"), PixelsByMasks(*dds));
        kinds.push_back({name, 1, 1});
    }

    std::vector<std::string> arguments;
    for (const SampleKind& kind : kinds)
        arguments.insert(arguments.end(), {"-file", kind.name, "-outfile", kind.name + ".dds"});
    arguments.insert(arguments.end(), {"-A8R8G8B8", "-nomipmap"});
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
    EXPECT_EQ(run.status, 0) << run.out;

    for (const SampleKind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        const std::optional<DdsFile> dds = ReadDds(dir / (kind.name + ".dds"));
        ASSERT_TRUE(dds.has_value()) << "not converted";
        const std::vector<uint8_t> held = ReadBytes(dir / (kind.name + ".rgba"));
        ASSERT_EQ(dds->bitCount, 32u);
        ASSERT_EQ(dds->alphaMask, 0xFF000000u);
        ASSERT_EQ(size_t(dds->width) * dds->height * 4, held.size());
        ASSERT_GE(dds->bytes.size(), dds->dataOffset + held.size());
        EXPECT_EQ(Differences(kind, dds->bytes.data() + dds->dataOffset, held, dds->width), "");
    }
}
} // namespace
