// End-to-end tests of the decoding process's boundary: FreeImage is never
// even loaded into the tool's own process (format detection included: a
// library preloaded into the tool checks it as the tool ends), and a file
// that crashes FreeImage's format detection fails alone while the inputs
// before and after it convert.
#include "EndToEndSupport.h"
#include "Support/NativeTestFile.h"
#include "Support/NestedRiff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace endtoend;

TEST(Img2DdsEndToEndDecoding, FileThatCrashesFormatDetectionFailsAlone)
{
    ScratchDirectory dir;
    WritePng(dir / "good.png", SmoothImage(8, 8, false), false);
    WriteBytes(dir / "riff.bin", zttest::NestedRiff(40000));
    WritePfm(dir / "good.pfm", 2, 2, std::vector<float>(12, 0.5f));
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "good.png", "-outfile", "a.dds", "-file", "riff.bin", "-file",
                                "good.pfm", "-outfile", "b.dds", "-nomipmap", "-A8R8G8B8"});
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.out,
              CrLfLines({"Converting good.png to uncompressed format.", "Size: 384.", "Saved to a.dds.",
                         "Failed to open image riff.bin.", "Converting good.pfm to uncompressed format.",
                         "Size: 144.", "Saved to b.dds."}));
    EXPECT_TRUE(ReadDds(dir / "a.dds").has_value());
    EXPECT_TRUE(ReadDds(dir / "b.dds").has_value());
}

// Files of every road the tool has: FreeImage's (PNG, PFM, a file FreeImage
// detects nothing in), the native format's and a built-in reader's. FreeImage
// reads them all in the decoding process; the preloaded library ends the tool
// with status 99 when FreeImage was even loaded into its own process.
TEST(Img2DdsEndToEndDecoding, FreeImageIsNeverLoadedIntoTheToolsOwnProcess)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, true), true);
    WritePfm(dir / "b.pfm", 2, 2, std::vector<float>(12, 0.25f));
    WriteBytes(dir / "c.bin", zttest::NestedRiff(4));
    WriteBytes(dir / "d.zti", zttest::UniformAlphaFile(4, 4, 200));
    WriteTga(dir / "e.tga", SolidImage(4, 4, {1, 2, 3, 4}));
    RunSettings settings;
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    settings.environment = {"LD_PRELOAD=" + std::string(FREEIMAGE_PRELOAD_PATH),
                            // The sanitizers' runtime then comes after the
                            // preloaded library, which they would refuse.
                            std::string("ASAN_OPTIONS=") +
                                (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                ":verify_asan_link_order=0"};
    const ProcessResult run = RunImg2Dds(dir.Path(),
                                         {"-file", "a.png", "-file", "b.pfm", "-file", "c.bin", "-file",
                                          "d.zti", "-file", "e.tga", "-nomipmap"},
                                         settings);
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.err.find("tool's own process"), std::string::npos) << run.err;
    for (const char* output : {"a.dds", "b.dds", "d.dds", "e.dds"})
        EXPECT_TRUE(ReadDds(dir / output).has_value()) << output;
    EXPECT_NE(run.out.find("Failed to open image c.bin."), std::string::npos) << run.out;
}
} // namespace
