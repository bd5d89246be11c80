// ConvertFiles in this process, with the DDS file built from an allocator
// that refuses any block larger than the file: a stand-in for the 4 GiB limit
// of the file's 32-bit size, so that a file just under that limit is tried
// without 4 GiB of memory.
#include "Img2DdsConvert.h"
#include "EndToEndSupport.h"
#include "Heap/ZtTLHeap.h"
#include "Img2DdsCommandLine.h"
#include "Src/Allocator/TestAllocators.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace endtoend;

struct ReservationCase
{
    const char* name;
    int width, height;
    std::vector<std::string> options;
    uint32_t fileBytes; // worked out by hand from the layout of each level
};

// Whole files are read through the file heap, as the tool runs it.
class Img2DdsConvert : public ::testing::Test
{
protected:
    Img2DdsConvert() { ztstd::CreateFileHeap(); }
    ~Img2DdsConvert() override { ztstd::DestroyFileHeap(); }
};

// The file is built in one block of exactly its size: it is saved whole when
// the allocator grants one block no larger than the file, and nothing else.
TEST_F(Img2DdsConvert, BuildsEachFileInOneBlockOfItsExactSize)
{
    const ReservationCase cases[] = {
        // 128 + 16 x (256 + 64 + 16 + 4 + 1 + 1 + 1) blocks
        {"DXT5 with its mip chain", 64, 64, {"-dxt5"}, 5616},
        // 128 + 8 x (6 + 2 + 1 + 1) blocks of 10x6, 5x3, 2x1 and 1x1
        {"DXT1 of a size off the block grid", 10, 6, {"-dxt1c"}, 208},
        // 148 + 16 x 15 blocks
        {"BC7 with the DX10 header", 20, 12, {"-bc7", "-nomipmap"}, 388},
        // 128 + 4 x (15 + 2 + 1) pixels
        {"A8R8G8B8 with its mip chain", 5, 3, {"-A8R8G8B8"}, 200},
        // 128 + 3 x 6 pixels
        {"R8G8B8 top level", 3, 2, {"-R8G8B8", "-nomipmap"}, 146},
    };
    for (const ReservationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string input = (dir / "a.tga").string();
        const std::string output = (dir / "a.dds").string();
        WriteTga(input, SmoothImage(c.width, c.height, true));
        std::vector<const char*> argv = {"img2dds", "-file", input.c_str(), "-outfile", output.c_str()};
        for (const std::string& option : c.options)
            argv.push_back(option.c_str());
        ConvertOptions options;
        ASSERT_EQ(ParseCommandLine(int(argv.size()), argv.data(), options), 0);

        zttest::CFailingAllocator fileAllocator;
        fileAllocator.RefuseAbove(c.fileBytes);
        fileAllocator.GrantOnly(1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t status = ConvertFiles(options, &fileAllocator);
        testing::internal::GetCapturedStderr();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << console;
        EXPECT_EQ(fileAllocator.GetRefusals(), 0u);
        EXPECT_NE(console.find("Size: " + std::to_string(c.fileBytes) + ".\r\n"), std::string::npos)
            << console;
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(output, error), c.fileBytes);
        EXPECT_EQ(fileAllocator.GetCount(), 0u) << "the file's block is returned";
    }
}
} // namespace
