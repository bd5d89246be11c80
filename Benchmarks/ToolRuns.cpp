// Wall time of whole runs of the built tool, as a build script pays for them:
// one process per texture, from its start to its end (the decoding process's
// start and end included). Three jobs: a 64 x 64 PNG, a 512 x 512 PNG and a
// 512 x 512 BMP, each converted to DXT1 without mip levels. When the
// environment variable IMG2DDS_BASELINE names another build of the tool, each
// iteration runs that one and this one in turn on the same job, so that both
// meet the same state of the machine; the figures are reported side by side
// (baseline_ms, this_ms, and this one's change in percent).
#include "Support/PhotoLikePixels.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

// Writes RGBA8 rows (top-down) as a 24-bit BMP, or through FreeImage's own
// writer as a PNG.
bool WriteImage(const std::string& path, FREE_IMAGE_FORMAT format, const std::vector<uint8_t>& rgba, int side)
{
    FIBITMAP* bitmap = FreeImage_Allocate(side, side, 24);
    if (bitmap == nullptr)
        return false;
    for (int y = 0; y < side; ++y)
    {
        const uint8_t* from = &rgba[static_cast<size_t>(y) * side * 4];
        BYTE* to = FreeImage_GetScanLine(bitmap, side - 1 - y);
        for (int x = 0; x < side; ++x, from += 4, to += 3)
        {
            to[FI_RGBA_RED] = from[0];
            to[FI_RGBA_GREEN] = from[1];
            to[FI_RGBA_BLUE] = from[2];
        }
    }
    const bool saved = FreeImage_Save(format, bitmap, path.c_str(), 0) != FALSE;
    FreeImage_Unload(bitmap);
    return saved;
}

// The inputs, written once into a temporary directory removed at exit.
class RunFiles
{
public:
    static const RunFiles& Get()
    {
        static const RunFiles files;
        return files;
    }

    const std::string& Error() const { return m_Error; }
    std::string Path(const char* name) const { return (m_Directory / name).string(); }

private:
    RunFiles()
    {
        FreeImage_Initialise(TRUE);
        std::string pattern = (fs::temp_directory_path() / "img2dds-runs-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            m_Error = "cannot create a temporary directory";
            return;
        }
        m_Directory = pattern;
        const std::vector<uint8_t> large = testsupport::MakePhotoLikePixels(512, 512);
        const std::vector<uint8_t> small = testsupport::MakePhotoLikePixels(64, 64);
        if (!WriteImage(Path("small.png"), FIF_PNG, small, 64) ||
            !WriteImage(Path("large.png"), FIF_PNG, large, 512) ||
            !WriteImage(Path("large.bmp"), FIF_BMP, large, 512))
            m_Error = "cannot write the inputs";
    }
    ~RunFiles()
    {
        std::error_code ignored;
        if (!m_Directory.empty())
            fs::remove_all(m_Directory, ignored);
    }

    fs::path m_Directory;
    std::string m_Error;
};

// Runs tool on input once, its console and diagnostics thrown away; the
// wall time in milliseconds, or a negative value when the run failed.
double TimeRun(const char* tool, const std::string& input, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* const argv[] = {tool,           "-file",  input.c_str(), "-outfile",
                                output.c_str(), "-dxt1c", "-nomipmap",   nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = -1;
    const bool ran =
        posix_spawn(&pid, tool, &actions, nullptr, const_cast<char* const*>(argv), environ) == 0 &&
        waitpid(pid, &status, 0) == pid;
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_ToolRun(benchmark::State& state, const char* input)
{
    const RunFiles& files = RunFiles::Get();
    if (!files.Error().empty())
    {
        state.SkipWithError(files.Error().c_str());
        return;
    }
    const std::string path = files.Path(input);
    const std::string output = files.Path("out.dds");
    const char* baseline = std::getenv("IMG2DDS_BASELINE");
    double thisTotal = 0.0, baselineTotal = 0.0;
    for (auto _ : state)
    {
        const double baselineTime = baseline != nullptr ? TimeRun(baseline, path, output) : 0.0;
        const double thisTime = TimeRun(IMG2DDS_PATH, path, output);
        if (thisTime < 0.0 || baselineTime < 0.0)
        {
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(thisTime / 1000.0);
        thisTotal += thisTime;
        baselineTotal += baselineTime;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["this_ms"] = thisTotal / runs;
    if (baseline != nullptr)
    {
        state.counters["baseline_ms"] = baselineTotal / runs;
        state.counters["change_pct"] = 100.0 * (thisTotal - baselineTotal) / baselineTotal;
    }
}
BENCHMARK_CAPTURE(BM_ToolRun, Png64, "small.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolRun, Png512, "large.png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolRun, Bmp512, "large.bmp")->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
