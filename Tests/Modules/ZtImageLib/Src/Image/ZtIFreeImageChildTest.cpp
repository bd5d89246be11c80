// The decoding child's failure roads, driven through the real load road with
// a FreeImage format plug-in of this test's own: its decoder (which runs in
// the child, as every FreeImage decoder does) crashes, spins, allocates
// without end or makes a system call outside the child's list, as its file
// says. Each such file fails to load, and the next file loads through a new
// child. Also: a decoder that hangs on a real file is cut off at its
// deadline, the child's state never leaks into this process, and a process
// forked from this one starts a child of its own.
#include "Image/ZtIFreeImageChild.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Process/ZtTLWorkerProcess.h"

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Files of the test format: this signature, then one byte that tells its
// decoder what to do.
constexpr char kSignature[] = "HOSTILE:";
constexpr size_t kSignatureBytes = sizeof kSignature - 1;

enum Behaviour : uint8_t
{
    kDecode = 'd',    // a 2 x 1 image, red then green
    kCrash = 'c',     // writes through a null pointer
    kSpin = 's',      // never returns
    kAllocate = 'a',  // asks for 4 GiB in 64 MiB pieces
    kSystemCall = 'o' // opens a file
};

Bytes HostileFile(Behaviour behaviour)
{
    Bytes file(kSignature, kSignature + kSignatureBytes);
    file.push_back(behaviour);
    // Enough bytes that the image the decoder makes stays in proportion.
    file.resize(64, 0);
    return file;
}

FIBITMAP* MakeTwoPixelImage()
{
    FIBITMAP* bitmap = FreeImage_Allocate(2, 1, 24);
    BYTE* row = FreeImage_GetScanLine(bitmap, 0);
    const BYTE pixels[6] = {0, 0, 255, 0, 255, 0}; // blue, green, red order
    std::memcpy(row, pixels, sizeof pixels);
    return bitmap;
}

// The decoder: whatever its file asks for.
FIBITMAP* DLL_CALLCONV LoadHostile(FreeImageIO* io, fi_handle handle, int, int, void*)
{
    uint8_t header[kSignatureBytes + 1];
    if (io->read_proc(header, 1, sizeof header, handle) != sizeof header)
        return nullptr;
    switch (header[kSignatureBytes])
    {
    case kCrash:
    {
        volatile uint8_t* nowhere = nullptr;
        *nowhere = 1;
        return nullptr;
    }
    case kSpin:
    {
        volatile bool forever = true;
        while (forever)
        {
        }
        return nullptr;
    }
    case kAllocate:
    {
        // Only an image comes back when every piece was had: then no limit
        // held the decoder back. The limit counts what is asked for, so the
        // pieces need not be touched.
        std::vector<void*> pieces;
        bool allGranted = true;
        for (int i = 0; i < 64 && allGranted; ++i)
        {
            void* piece = std::malloc(64u << 20);
            allGranted = piece != nullptr;
            if (allGranted)
                pieces.push_back(piece);
        }
        for (void* piece : pieces)
            std::free(piece);
        return allGranted ? MakeTwoPixelImage() : nullptr;
    }
    case kSystemCall:
    {
        // An image comes back only if the call was let through.
        const long opened = syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
        return opened >= 0 ? MakeTwoPixelImage() : nullptr;
    }
    default:
        return MakeTwoPixelImage();
    }
}

BOOL DLL_CALLCONV ValidateHostile(FreeImageIO* io, fi_handle handle)
{
    char signature[kSignatureBytes];
    return io->read_proc(signature, 1, kSignatureBytes, handle) == kSignatureBytes &&
           std::memcmp(signature, kSignature, kSignatureBytes) == 0;
}

const char* DLL_CALLCONV HostileFormat()
{
    return "HOSTILE";
}

void DLL_CALLCONV InitHostilePlugin(Plugin* plugin, int)
{
    plugin->format_proc = HostileFormat;
    plugin->load_proc = LoadHostile;
    plugin->validate_proc = ValidateHostile;
}

class FreeImageChildTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeImageLibrary();
        // A child started before the format was known would not know it.
        StopFreeImageChild();
        static const int format = FreeImage_RegisterLocalPlugin(InitHostilePlugin, "HOSTILE");
        ASSERT_NE(format, FIF_UNKNOWN);
    }
    static void TearDownTestSuite() { StopFreeImageChild(); }

    static uint32_t Load(CImage& image, const Bytes& file)
    {
        return image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size()));
    }

    static void ExpectTwoPixelImage(const CImage& image)
    {
        ASSERT_EQ(image.m_Format, ZTI_PF_R8G8B8);
        ASSERT_EQ(image.m_Width, 2u);
        ASSERT_EQ(image.m_Height, 1u);
        const uint8_t* pixels = image.m_Pixels.GetData();
        // Red, then green, each the little-endian word of its R8G8B8 value.
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), (std::vector<uint8_t>{0, 0, 255, 0, 255, 0}));
    }
};

TEST_F(FreeImageChildTest, DecoderOfTheTestFormatRunsInTheChild)
{
    CImage image;
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// Every failure fails its file alone: the file after it loads, through a
// child started anew where the old one died or was killed.
TEST_F(FreeImageChildTest, EveryFailureFailsItsFileAndTheNextFileLoads)
{
    const struct
    {
        const char* name;
        Behaviour behaviour;
    } cases[] = {{"crash", kCrash},
                 {"allocation beyond the memory limit", kAllocate},
                 {"system call outside the list", kSystemCall},
                 {"no answer before the deadline", kSpin}};
    for (const auto& failure : cases)
    {
        SCOPED_TRACE(failure.name);
        CImage image;
        EXPECT_EQ(Load(image, HostileFile(failure.behaviour)), 0u);
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
        EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
        ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
        ExpectTwoPixelImage(image);
    }
}

// An XBM that declares 16 x 16 but holds 2 of its 32 data bytes makes
// FreeImage's reader loop for ever. Handed to the child directly (past the
// checks that refuse it before), it is cut off at its deadline.
TEST_F(FreeImageChildTest, HangingDecoderIsCutOffAtItsDeadline)
{
    const std::string xbm =
        "#define x_width 16\n#define x_height 16\nstatic char x_bits[] = { 0x00,0x01 };\n";
    constexpr int64_t kFloor = 1000000000;
    CImage image;
    const int64_t start = ztstd::MonotonicNanoseconds();
    EXPECT_EQ(DecodeInFreeImageChild(reinterpret_cast<const uint8_t*>(xbm.data()),
                                     static_cast<uint32_t>(xbm.size()), FIF_XBM, 0, nullptr, image, kFloor),
              static_cast<uint32_t>(ZTI_READ_DECLINED));
    EXPECT_GE(ztstd::MonotonicNanoseconds() - start, kFloor);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// The caller's size check sees the size the child reports and, when it
// refuses, ends the load before the child converts anything.
TEST_F(FreeImageChildTest, SizeCheckIsAskedBeforeTheConversion)
{
    struct Seen
    {
        int32_t format = -1;
        uint32_t width = 0;
        uint32_t height = 0;
        bool accept = false;
    } seen;
    const ImageSizeCheck check = {[](void* context, int32_t format, uint32_t width, uint32_t height)
                                  {
                                      Seen& record = *static_cast<Seen*>(context);
                                      record.format = format;
                                      record.width = width;
                                      record.height = height;
                                      return record.accept;
                                  },
                                  &seen};
    const Bytes file = HostileFile(kDecode);
    CImage image;
    EXPECT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_BROKEN));
    EXPECT_EQ(seen.format, ZTI_PF_R8G8B8);
    EXPECT_EQ(seen.width, 2u);
    EXPECT_EQ(seen.height, 1u);
    EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
    seen.accept = true;
    EXPECT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_LOADED));
}

// A process forked from this one after its child started has a child of its
// own; it neither talks to nor stops this process's child.
TEST_F(FreeImageChildTest, ForkedProcessStartsAChildOfItsOwn)
{
    CImage image;
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    const pid_t pid = fork();
    if (pid == 0)
    {
        CImage copy;
        const bool loaded = Load(copy, HostileFile(kDecode)) == 1 && copy.m_Width == 2;
        StopFreeImageChild();
        _exit(loaded ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}
} // namespace
