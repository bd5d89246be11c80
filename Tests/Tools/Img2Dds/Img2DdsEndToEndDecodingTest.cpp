// End-to-end tests of the decoding process's boundary: FreeImage is never
// even loaded into the tool's own process (format detection included: a
// library preloaded into the tool checks it as the tool ends), a file that
// crashes FreeImage's format detection fails alone while the inputs before
// and after it convert, and a run whose decoding process's spawner another
// process killed goes on to its end.
#include "EndToEndSupport.h"
#include "Support/NativeTestFile.h"
#include "Support/NestedRiff.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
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
// The tool's spawner: its child that is not confined.
pid_t SpawnerOf(pid_t tool)
{
    std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
    for (pid_t child; children >> child;)
    {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Seccomp:") && line.find('0') != std::string::npos)
                return child;
    }
    return -1;
}

// Whether pid has ended (it waits to be reaped, or is gone).
bool HasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
}

// Another process of the user kills the spawner while the run is held at its
// second input (missing, so that the run stops there). The file after it
// crashes its worker, so the file after that needs a new one, which no
// spawner gives: it fails at once, and the run ends as it should. (A new
// spawner would come of the tool as it is by then, which holds its inputs.)
TEST(Img2DdsEndToEndDecoding, RunGoesOnWithoutFreeImageAfterTheSpawnerWasKilled)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, false), false);
    WriteBytes(dir / "riff.bin", zttest::NestedRiff(40000));
    WritePfm(dir / "b.pfm", 2, 2, std::vector<float>(12, 0.5f));
    bool killed = false;
    RunPause pause;
    pause.point = "after-open";
    pause.path = "missing.png";
    pause.part = [&killed](pid_t run)
    {
        const pid_t spawner = SpawnerOf(run);
        killed = spawner > 0 && kill(spawner, SIGKILL) == 0;
        for (int wait = 0; killed && wait < 1000 && !HasEnded(spawner); ++wait)
            usleep(10000);
        if (!killed)
            _exit(1);
    };
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(dir.Path(),
                                               {"-file", "a.png", "-file", "missing.png", "-file", "riff.bin",
                                                "-file", "b.pfm", "-nomipmap", "-A8R8G8B8"},
                                               {}, pause, played);
    ASSERT_TRUE(played) << "the spawner was not killed";
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.out, CrLfLines({"Converting a.png to uncompressed format.", "Size: 384.", "Saved to a.dds.",
                                  "Failed to open image missing.png.", "Failed to open image riff.bin.",
                                  "Failed to open image b.pfm."}));
    EXPECT_TRUE(ReadDds(dir / "a.dds").has_value());
}
} // namespace
