// The real img2dds on damaged files that FreeImage decodes: each fails with
// "Failed to open image" and writes nothing, while the sound file it was made
// from converts; and a header-only RAS file converted after a large coloured
// image in the same run fails rather than coming out of the memory the image
// left in the decoding process.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace endtoend;
using Bytes = std::vector<uint8_t>;

// A file ImageMagick writes of a photo-like 64 x 48 picture in dir.
Bytes MagickFile(const ScratchDirectory& dir, const std::string& name, const std::string& more)
{
    const std::vector<std::string> argv = {"/usr/bin/sh", "-c",
                                           "/usr/bin/convert -size 64x48 -seed 7 plasma:fractal -depth 8 " +
                                               more + " '" + (dir / name).string() + "'"};
    const ProcessResult made = RunProgram(dir.Path(), argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return ReadBytes(dir / name);
}

void SetBig(Bytes& b, size_t at, int bytes, uint64_t v)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b.at(at + i) = (uint8_t)v;
}

TEST(Img2DdsEndToEndDamage, DamagedFilesFailAndWriteNothing)
{
    ScratchDirectory dir;
    struct Case
    {
        const char* name;
        const char* magick;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        // Cut at half: libjpeg reports the premature end and makes up grey.
        {"cut.jpg", "-quality 90", [](Bytes& b) { b.resize(b.size() / 2); }},
        // The last byte missing: OpenEXR's reader asks for bytes past the end.
        {"cut.exr", "-compress Piz", [](Bytes& b) { b.pop_back(); }},
        // A bit depth of 0: FreeImage would make a blank image.
        {"depth.psd", "-compress None", [](Bytes& b) { SetBig(b, 22, 2, 0); }},
        // Run-length rows for four times the height.
        {"tall.ras", "-compress RLE", [](Bytes& b) { SetBig(b, 8, 4, 192); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string sound = std::string("sound-") + c.name;
        Bytes file = MagickFile(dir, sound, c.magick);
        ASSERT_FALSE(file.empty());
        c.damage(file);
        WriteBytes(dir / c.name, file);
        const ProcessResult run =
            RunImg2Dds(dir.Path(), {"-file", sound, "-outfile", "sound.dds", "-file", c.name, "-outfile",
                                    "damaged.dds", "-A8R8G8B8", "-nomipmap"});
        EXPECT_EQ(run.status, 10);
        EXPECT_NE(run.out.find("Saved to sound.dds.\r\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("Failed to open image ") + c.name + ".\r\n"), std::string::npos)
            << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "damaged.dds"));
        std::filesystem::remove(dir / "sound.dds");
    }
}

// FreeImage's RAS reader fills its rows from a buffer it never clears: a
// 32-byte header of 1000 x 1000 pixels after a 1000 x 1000 magenta image made
// a picture of what that image left behind.
TEST(Img2DdsEndToEndDamage, HeaderOnlyRasAfterALargeImageFails)
{
    ScratchDirectory dir;
    WritePng(dir / "magenta.png", SolidImage(1000, 1000, {255, 0, 255, 255}), false);
    Bytes ras(32, 0);
    for (const auto& [at, value] :
         {std::pair{0, 0x59A66A95u}, {4, 1000u}, {8, 1000u}, {12, 24u}, {16, 3000000u}, {20, 1u}})
        SetBig(ras, at, 4, value);
    WriteBytes(dir / "header.ras", ras);
    const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "magenta.png", "-file", "header.ras",
                                                      "-outfile", "header.dds", "-A8R8G8B8", "-nomipmap"});
    EXPECT_EQ(run.status, 10);
    EXPECT_NE(run.out.find("Saved to magenta.dds.\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Failed to open image header.ras.\r\n"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "magenta.dds"));
    EXPECT_FALSE(std::filesystem::exists(dir / "header.dds"));
}
} // namespace
