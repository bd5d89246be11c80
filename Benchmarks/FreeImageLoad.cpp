// Speed of loading through FreeImage, the decoder of every format the built-in
// readers decline: a batch of 200 small PNG files through CImage::LoadFile,
// reported per file, and a batch of 200 native-format files of the same
// pixels (FreeImage's format detection, in the decoding process, finds
// nothing in them before the native reader loads them); one 2048 x 2048
// photo-like PNG loaded alone; and the same
// PNG converted to DXT1 with its mip chain by the tool's own driver, as
// `img2dds -file in.png -outfile out.dds -dxt1c` converts it (with one
// compression worker per processor, and with one alone). Times are wall
// clock, so work done on the way by other threads or processes counts too.
// The files are written once, at the first benchmark, into a temporary
// directory that is removed at exit.
#include "Compression/ZtICompress.h"
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Img2DdsCommandLine.h"
#include "Img2DdsConvert.h"
#include "Support/NativeTestFile.h"
#include "Support/PhotoLikePixels.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr int kPhotoSide = 2048;
constexpr int kSmallSide = 64;
constexpr int kSmallFileCount = 200;

// Writes rows of RGBA8 pixels (top-down, rowBytes apart) as a PNG file with
// FreeImage's own writer. FreeImage keeps rows bottom-up in its channel order.
bool WritePng(const std::string& path, const uint8_t* rgba, int width, int height, size_t rowBytes)
{
    FIBITMAP* bitmap =
        FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (bitmap == nullptr)
        return false;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* from = rgba + static_cast<size_t>(y) * rowBytes;
        BYTE* to = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x, from += 4, to += 4)
        {
            to[FI_RGBA_RED] = from[0];
            to[FI_RGBA_GREEN] = from[1];
            to[FI_RGBA_BLUE] = from[2];
            to[FI_RGBA_ALPHA] = from[3];
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_DEFAULT) != FALSE;
    FreeImage_Unload(bitmap);
    return saved;
}

// The heaps and the image library started as the tool starts them, and the
// input files of every benchmark: the 2048 x 2048 photo, and 200 small PNGs
// that are its first 200 tiles of 64 x 64, so no two hold the same pixels.
class LoadFiles
{
public:
    static const LoadFiles& Get()
    {
        static const LoadFiles files;
        return files;
    }

    // Empty when every file was written; otherwise why not.
    const std::string& Error() const { return m_Error; }
    const std::vector<std::string>& SmallPngs() const { return m_SmallPngs; }
    const std::vector<std::string>& SmallNativeFiles() const { return m_SmallNativeFiles; }
    const std::string& PhotoPng() const { return m_PhotoPng; }
    std::string OutputPath(const char* name) const { return (m_Directory / name).string(); }

private:
    LoadFiles()
    {
        ztstd::StartMainHeap(0x10000, 1);
        ztstd::CreateFileHeap();
        InitializeImageLibrary();
        // The files are written with FreeImage's own writer, in this process.
        FreeImage_Initialise(TRUE);

        std::string pattern = (fs::temp_directory_path() / "img2dds-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            m_Error = "cannot create a temporary directory";
            return;
        }
        m_Directory = pattern;
        const std::vector<uint8_t> photo = testsupport::MakePhotoLikePixels(kPhotoSide, kPhotoSide);
        const size_t photoRowBytes = static_cast<size_t>(kPhotoSide) * 4;
        m_PhotoPng = OutputPath("photo.png");
        if (!WritePng(m_PhotoPng, photo.data(), kPhotoSide, kPhotoSide, photoRowBytes))
            m_Error = "cannot write " + m_PhotoPng;
        constexpr int kTilesPerRow = kPhotoSide / kSmallSide;
        for (int i = 0; i < kSmallFileCount && m_Error.empty(); ++i)
        {
            const size_t x = static_cast<size_t>(i % kTilesPerRow) * kSmallSide,
                         y = static_cast<size_t>(i / kTilesPerRow) * kSmallSide;
            m_SmallPngs.push_back(OutputPath(("small" + std::to_string(i) + ".png").c_str()));
            if (!WritePng(m_SmallPngs.back(), &photo[y * photoRowBytes + x * 4], kSmallSide, kSmallSide,
                          photoRowBytes))
                m_Error = "cannot write " + m_SmallPngs.back();
            m_SmallNativeFiles.push_back(OutputPath(("small" + std::to_string(i) + ".zti").c_str()));
            if (!WriteNative(m_SmallNativeFiles.back(), &photo[y * photoRowBytes + x * 4], photoRowBytes))
                m_Error = "cannot write " + m_SmallNativeFiles.back();
        }
    }

    // The main heap stays up: the benchmark library and these strings still
    // hold blocks of it until the process ends.
    ~LoadFiles()
    {
        if (!m_Directory.empty())
        {
            std::error_code ignored;
            fs::remove_all(m_Directory, ignored);
        }
        ShutdownImageLibrary();
        ztstd::DestroyFileHeap();
    }

    // A native-format file of the raw method holding a small tile.
    static bool WriteNative(const std::string& path, const uint8_t* rgba, size_t rowBytes)
    {
        uint32_t levelBytes = 0;
        if (!ComputeSurfaceSize(ZTI_PF_R8G8B8A8, kSmallSide, kSmallSide, levelBytes))
            return false;
        std::vector<uint8_t> level(levelBytes, 0);
        for (int y = 0; y < kSmallSide; ++y)
            std::memcpy(&level[static_cast<size_t>(y) * kSmallSide * 4], rgba + y * rowBytes, kSmallSide * 4);
        std::vector<uint8_t> levels;
        for (int i = 0; i < 4; ++i)
            levels.push_back(static_cast<uint8_t>(levelBytes >> (8 * i)));
        levels.insert(levels.end(), level.begin(), level.end());
        const std::vector<uint8_t> file = zttest::NativeFile(
            zttest::HeaderFields(kSmallSide, kSmallSide, ZTI_PF_R8G8B8A8, 1, 0), zttest::kRaw, levels);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        const bool written = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
        return out != nullptr && std::fclose(out) == 0 && written;
    }

    fs::path m_Directory;
    std::string m_Error;
    std::vector<std::string> m_SmallPngs;
    std::vector<std::string> m_SmallNativeFiles;
    std::string m_PhotoPng;
};

// Sends standard output and standard error to /dev/null while it lives. The
// driver prints a dozen progress lines per file, which would bury the report
// and time the terminal along with the conversion.
class QuietConsole
{
public:
    QuietConsole()
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        m_Output = dup(STDOUT_FILENO);
        m_Error = dup(STDERR_FILENO);
        if (m_Output >= 0 && m_Error >= 0)
        {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        if (m_Output >= 0 && m_Error >= 0)
        {
            dup2(m_Output, STDOUT_FILENO);
            dup2(m_Error, STDERR_FILENO);
        }
        if (m_Output >= 0)
            close(m_Output);
        if (m_Error >= 0)
            close(m_Error);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int m_Output = -1;
    int m_Error = -1;
};

// The input files, or null with the benchmark skipped when they could not be
// written.
const LoadFiles* FilesOrSkip(benchmark::State& state)
{
    const LoadFiles& files = LoadFiles::Get();
    if (files.Error().empty())
        return &files;
    state.SkipWithError(files.Error().c_str());
    return nullptr;
}

bool LoadOrSkip(benchmark::State& state, const std::string& path)
{
    CImage image;
    if (!image.LoadFile(path.c_str()))
    {
        state.SkipWithError(("cannot load " + path).c_str());
        return false;
    }
    benchmark::DoNotOptimize(image.m_Pixels.GetData());
    return true;
}

// One iteration loads the whole batch; the per_file column is the wall time
// of one file.
void LoadBatch(benchmark::State& state, const std::vector<std::string>& paths)
{
    for (auto _ : state)
        for (const std::string& path : paths)
            if (!LoadOrSkip(state, path))
                break;
    const int64_t loaded = state.iterations() * static_cast<int64_t>(paths.size());
    state.SetItemsProcessed(loaded);
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(loaded), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadSmallPngBatch(benchmark::State& state)
{
    if (const LoadFiles* files = FilesOrSkip(state))
        LoadBatch(state, files->SmallPngs());
}
BENCHMARK(BM_LoadSmallPngBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSmallNativeBatch(benchmark::State& state)
{
    if (const LoadFiles* files = FilesOrSkip(state))
        LoadBatch(state, files->SmallNativeFiles());
}
BENCHMARK(BM_LoadSmallNativeBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLargePng(benchmark::State& state)
{
    const LoadFiles* files = FilesOrSkip(state);
    if (files == nullptr)
        return;
    for (auto _ : state)
        LoadOrSkip(state, files->PhotoPng());
}
BENCHMARK(BM_LoadLargePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole road of one file through the tool: load, DXT1 encoding of the top
// level, the mip chain resized and encoded level by level, the DDS written.
// range(0) the compression workers: 0 as the tool runs (one per processor),
// 1 for a figure that other work on a shared machine sways far less.
void BM_ConvertLargePngToDxt1(benchmark::State& state)
{
    const LoadFiles* files = FilesOrSkip(state);
    if (files == nullptr)
        return;
    const std::string output = files->OutputPath("photo.dds");
    const char* const arguments[] = {"img2dds",  "-file",        files->PhotoPng().c_str(),
                                     "-outfile", output.c_str(), "-dxt1c"};
    ConvertOptions options;
    if (ParseCommandLine(static_cast<int>(std::size(arguments)), arguments, options) != 0)
    {
        state.SkipWithError("the command line was refused");
        return;
    }
    SetCompressWorkerCount(static_cast<uint32_t>(state.range(0)));
    state.SetLabel("workers " + std::to_string(GetCompressWorkerCount()));
    {
        QuietConsole quiet;
        for (auto _ : state)
            if (ConvertFiles(options) != 0)
                state.SkipWithError("the conversion failed");
    }
    SetCompressWorkerCount(0);
}
BENCHMARK(BM_ConvertLargePngToDxt1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
