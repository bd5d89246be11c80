// The replay driver: feeds every file of the directories (or the files) named
// on the command line, once each, to the target's entry, each in a buffer of
// exactly its size. It needs no fuzzing engine, so any compiler builds it and
// the tests replay the seeds and saved findings with it. Fails when a named
// seed directory holds nothing, so that a lost seed set does not pass unseen.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

bool Replay(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
    {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // A buffer of the file's exact size, so that a read past its end is seen.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    std::fprintf(stderr, "replay: %s\n", path.c_str());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    return true;
}
} // namespace

// Arguments: [--optional] path... A path after --optional may be missing or
// empty (a findings directory); every other path must hold at least one file.
int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    bool optional = false;
    size_t total = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--optional")
        {
            optional = true;
            continue;
        }
        std::vector<fs::path> files;
        std::error_code error;
        if (fs::is_directory(argument, error))
        {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argument, error))
            {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        }
        else if (fs::is_regular_file(argument, error))
        {
            files.push_back(argument);
        }
        std::sort(files.begin(), files.end());
        if (files.empty() && !optional)
        {
            std::fprintf(stderr, "replay: %s holds no input\n", argument.c_str());
            return 1;
        }
        for (const fs::path& file : files)
        {
            if (!Replay(file))
                return 1;
        }
        total += files.size();
    }
    std::printf("replay: %zu inputs, no finding\n", total);
    return 0;
}
