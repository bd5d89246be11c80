// The decoding process's failure roads, driven through the real load road
// with a FreeImage format plug-in of this test's own, registered in the
// decoding process: its decoder (which runs there, as every FreeImage call on
// a file's bytes does) crashes, spins, sleeps, allocates without end, makes a
// system call outside the decoding process's list, sends urgent data, raises
// its own memory limit, maps memory the limit does not count, looks a file up
// by path, or claims an image out of all proportion to its file, as its file
// says. Each such file fails to load within its limits, and the next file
// loads through a new decoding process. A decoder that takes its decoding
// process over and forges its records gets no image through that no FreeImage
// bitmap could be, what its decoding process may hold does not grow from file
// to file, and a file whose image the caller refuses after its header was
// read ends its decoding process too. Also: format detection itself runs
// there (a file that crashes it fails alone), a decoder that hangs on a real
// file is cut off, a process forked from this one starts a decoding process
// of its own, and a decode that gives another format than its header is
// checked anew for that format before any pixel comes, while one of another
// size fails. A decoder that takes its decoding process over finds nothing
// of an earlier file in its heap, and an input that reached the decoding
// process and failed in the end, even one that no format claimed or that the
// checks refused before any decoder, ends it, while one that loads keeps it.
#include "Image/ZtIFreeImageDecodingProcess.h"
#include "Clock/ZtTLClock.h"
#include "Heap/ZtTLZeroedAllocations.h"
#include "Image/ZtIFreeImageScreening.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Process/ZtTLWorkerProcess.h"
#include "Support/NativeTestFile.h"
#include "Support/NestedRiff.h"

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// FreeImage's plug-ins make the bitmaps of their header-only loads with this;
// its public header leaves it out.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeader(BOOL headerOnly, int width, int height, int bpp,
                                                           unsigned redMask, unsigned greenMask,
                                                           unsigned blueMask);

namespace
{
using Bytes = std::vector<uint8_t>;

// Files of the test format: this signature, then one byte that tells its
// decoder what to do.
constexpr char kSignature[] = "HOSTILE:";
constexpr size_t kSignatureBytes = sizeof kSignature - 1;

enum Behaviour : uint8_t
{
    kDecode = 'd',       // a 2 x 1 image, red then green
    kCrash = 'c',        // writes through a null pointer
    kSpin = 's',         // never returns
    kSleep = 'z',        // never returns, asleep
    kAllocate = 'a',     // asks for 4 GiB in 64 MiB pieces
    kSystemCall = 'o',   // opens a file
    kUrgentData = 'u',   // sends a byte out of band on the decoding process's socket
    kRaiseLimit = 'l',   // sets its own memory limit back to unlimited
    kSharedMemory = 'm', // maps 1 GiB of shared memory
    kStatPath = 'f',     // looks up a file by path
    kHugeClaim = 'h',    // 2000 x 2000, beyond the 8 MiB its 64 bytes may describe
    kHoard = 'k', // maps memory until refused, keeps all but the last piece, and tells how much it holds
    kForge = 'g', // takes its decoding process over and forges its records (ForgedFile)
    kCount = 'n', // counts the files of its kind its decoding process decoded, and tells the count
    kWiden = 'w', // a header of 2 x 1 24-bit pixels, decoded to 32 bits with alpha
    kGrow = 'r',  // a header of 2 x 1 pixels, decoded to 2 x 2
    kSeek = 'e',  // looks through its decoding process's heap for kEarlierFileMarker, and tells how often it
                  // is there
};

// Bytes of a file decoded before a kSeek file, which that decoder looks for.
// Held here only shifted by one, so that the needle is the one copy the
// decoder makes itself.
constexpr char kShiftedEarlierFileMarker[] = "FBSMJFS.GJMF.NBSLFS";

Bytes HostileFile(Behaviour behaviour)
{
    Bytes file(kSignature, kSignature + kSignatureBytes);
    file.push_back(behaviour);
    // Enough bytes that the image the decoder makes stays in proportion.
    file.resize(64, 0);
    return file;
}

// Files that forge the decoding process's records: the case's index follows
// the behaviour byte.
Bytes ForgedFile(uint8_t forgery)
{
    Bytes file = HostileFile(kForge);
    file[kSignatureBytes + 1] = forgery;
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

// The same with alpha: red at 0x80, green at 0x40.
FIBITMAP* MakeTwoTranslucentPixelImage()
{
    FIBITMAP* bitmap = FreeImage_Allocate(2, 1, 32);
    BYTE* row = FreeImage_GetScanLine(bitmap, 0);
    const BYTE pixels[8] = {0, 0, 255, 0x80, 0, 255, 0, 0x40}; // blue, green, red, alpha order
    std::memcpy(row, pixels, sizeof pixels);
    return bitmap;
}

// The decoding process's socket: the one socket among its descriptors. (The
// runtime library's fstat asks by an empty path, which the confinement
// refuses.)
int FindSocket()
{
    for (int descriptor = 3; descriptor < 64; ++descriptor)
    {
        struct stat status;
        if (syscall(SYS_fstat, descriptor, &status) == 0 && S_ISSOCK(status.st_mode))
            return descriptor;
    }
    return -1;
}

// The records of the decoding process (ZtIFreeImageDecodingProcess.cpp) that
// a decoder which took its decoding process over forges: the image's report,
// this process's order, and the conversion's result.
struct ForgedHeader
{
    uint32_t readable;
    int32_t format;
    uint32_t width;
    uint32_t height;
};

struct ReceivedOrder
{
    uint32_t proceed;
    uint32_t surfaceBytes;
};

struct ForgedResult
{
    uint32_t converted; // 1: the pixels follow; 2: decoded to format, another order awaited
    int32_t format;
};

struct Forgery
{
    const char* name;
    ForgedHeader header;
    uint32_t converted;
    bool trickled;   // the header a byte at a time
    bool extraBytes; // bytes nobody asked for after the pixels
    uint32_t expected;
    // Reports of a decode to another format before the result, and that format.
    int otherFormatReports = 0;
    int32_t otherFormat = ZTI_PF_NONE;
};

constexpr uint32_t kLoaded = ZTI_READ_LOADED;
constexpr uint32_t kDeclined = ZTI_READ_DECLINED;

const Forgery kForgeries[] = {
    {"a header with no column", {1, ZTI_PF_R8G8B8A8, 0, 1}, 1, false, false, kDeclined},
    {"a header with no row", {1, ZTI_PF_R8G8B8A8, 1, 0}, 1, false, false, kDeclined},
    {"readable other than 0 or 1", {2, ZTI_PF_R8G8B8A8, 2, 1}, 1, false, false, kDeclined},
    {"a format no bitmap becomes", {1, ZTI_PF_DXT1, 4, 4}, 1, false, false, kDeclined},
    {"a format past the last", {1, 1000, 2, 1}, 1, false, false, kDeclined},
    {"converted other than 0, 1 or 2", {1, ZTI_PF_R8G8B8A8, 2, 1}, 3, false, false, kDeclined},
    {"a sound header trickled a byte at a time", {1, ZTI_PF_R8G8B8A8, 2, 1}, 1, true, false, kLoaded},
    {"bytes after the pixels", {1, ZTI_PF_R8G8B8A8, 2, 1}, 1, false, true, kLoaded},
    {"decoded to another format", {1, ZTI_PF_R8G8B8, 2, 1}, 1, false, false, kLoaded, 1, ZTI_PF_R8G8B8A8},
    {"decoded to another format twice",
     {1, ZTI_PF_R8G8B8, 2, 1},
     1,
     false,
     false,
     kDeclined,
     2,
     ZTI_PF_R8G8B8A8},
    {"decoded to the header's format",
     {1, ZTI_PF_R8G8B8, 2, 1},
     1,
     false,
     false,
     kDeclined,
     1,
     ZTI_PF_R8G8B8},
    {"decoded to a format no bitmap becomes",
     {1, ZTI_PF_R8G8B8, 4, 4},
     1,
     false,
     false,
     kDeclined,
     1,
     ZTI_PF_DXT1},
    {"decoded to a format out of proportion to the file",
     {1, ZTI_PF_R8G8B8, 2000, 1000},
     1,
     false,
     false,
     kDeclined,
     1,
     ZTI_PF_R32G32B32A32F},
};

void Nap(int64_t nanoseconds)
{
    uint32_t word = 0;
    const timespec span = {0, static_cast<long>(nanoseconds)};
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &span, nullptr, 0);
}

// Plays the decoding process's side of the rest of the file with forged
// records, then ends the decoding process, or, where it sent bytes nobody
// asked for, leaves it waiting.
[[noreturn]] void Forge(const Forgery& forgery)
{
    const int socket = FindSocket();
    const uint8_t* header = reinterpret_cast<const uint8_t*>(&forgery.header);
    for (size_t at = 0; at < sizeof forgery.header;)
    {
        const size_t piece = forgery.trickled ? 1 : sizeof forgery.header;
        ztstd::SendAll(socket, header + at, piece, nullptr, 0);
        at += piece;
        if (forgery.trickled)
            Nap(1000000);
    }
    ReceivedOrder order;
    const auto ordered = [&]
    {
        return ztstd::ReceiveAll(socket, &order, sizeof order) == ztstd::ReceiveStatus::Received &&
               order.proceed != 0;
    };
    bool proceed = ordered();
    for (int report = 0; report < forgery.otherFormatReports && proceed; ++report)
    {
        const ForgedResult changed = {2, forgery.otherFormat};
        proceed = ztstd::SendAll(socket, &changed, sizeof changed, nullptr, 0) && ordered();
    }
    if (proceed)
    {
        std::vector<uint8_t> pixels(order.surfaceBytes, 0x5A);
        const ForgedResult result = {forgery.converted, ZTI_PF_NONE};
        ztstd::SendAll(socket, &result, sizeof result, pixels.data(),
                       forgery.converted == 1 ? pixels.size() : 0);
        if (forgery.extraBytes)
        {
            const uint32_t extra = 0xFFFFFFFF;
            ztstd::SendAll(socket, &extra, sizeof extra, nullptr, 0);
            for (;;)
                Nap(100000000);
        }
    }
    _exit(0);
}

// What the decoding process holds of the kHoard decoders it ran, in pieces.
constexpr size_t kHoardPieceBytes = 64u << 20;
std::vector<void*> g_Hoard;
uint8_t g_Counted = 0;

// The end of this program's own data (the linker's "end"); the break's area
// lies above it.
extern char g_ProgramDataEnd __asm__("end");

// The times the earlier file's marker is in the decoding process's heap: the
// break's area, walked down from its end while its pages are mapped, but
// never below the end of the program's own data, which holds the needle and
// the test's own text of the marker (the system puts the break's area a
// random number of pages above that end, now and then right at it).
uint8_t CountEarlierFileMarkers()
{
    static char needle[sizeof kShiftedEarlierFileMarker];
    for (size_t i = 0; i + 1 < sizeof needle; ++i)
        needle[i] = static_cast<char>(kShiftedEarlierFileMarker[i] - 1);
    const size_t needleBytes = sizeof needle - 1;
    const uintptr_t heapFloor = (reinterpret_cast<uintptr_t>(&g_ProgramDataEnd) + 4095) & ~uintptr_t{4095};
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~uintptr_t{4095};
    uintptr_t start = end;
    while (start > heapFloor && syscall(SYS_madvise, start - 4096, 4096, MADV_NORMAL) == 0)
        start -= 4096;
    uint8_t count = 0;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(start);
    size_t left = end - start;
    while (const void* hit = memmem(at, left, needle, needleBytes))
    {
        count = static_cast<uint8_t>(std::min(count + 1, 255));
        const size_t skipped = static_cast<size_t>(static_cast<const uint8_t*>(hit) - at) + 1;
        at += skipped;
        left -= skipped;
    }
    return count;
}

// An 8 x 8 PNG file with comment as its text, written here with FreeImage.
Bytes PngWithComment(const std::string& comment)
{
    FIBITMAP* bitmap = FreeImage_Allocate(8, 8, 24);
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "Comment");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagLength(tag, static_cast<DWORD>(comment.size() + 1));
    FreeImage_SetTagCount(tag, static_cast<DWORD>(comment.size() + 1));
    FreeImage_SetTagValue(tag, comment.c_str());
    FreeImage_SetMetadata(FIMD_COMMENTS, bitmap, "Comment", tag);
    FIMEMORY* memory = FreeImage_OpenMemory();
    Bytes file;
    if (FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0))
    {
        BYTE* bytes = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &bytes, &size);
        file.assign(bytes, bytes + size);
    }
    FreeImage_CloseMemory(memory);
    FreeImage_DeleteTag(tag);
    FreeImage_Unload(bitmap);
    return file;
}

// FreeImage's format for file, as its detection finds it.
FREE_IMAGE_FORMAT DetectedFormat(const Bytes& file)
{
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, static_cast<int>(file.size()));
    FreeImage_CloseMemory(memory);
    return format;
}

// An image comes back only where the decoder got what it tried for.
FIBITMAP* ImageIf(bool granted)
{
    return granted ? MakeTwoPixelImage() : nullptr;
}

// The decoder: whatever its file asks for.
FIBITMAP* DLL_CALLCONV LoadHostile(FreeImageIO* io, fi_handle handle, int, int flags, void*)
{
    const bool headerOnly = (flags & FIF_LOAD_NOPIXELS) != 0;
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
    case kSleep:
    {
        uint32_t word = 0;
        for (;;)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    case kSystemCall:
        return ImageIf(syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY) >= 0);
    case kUrgentData:
    {
        // Would leave a reader that takes its reply as ordinary data waiting.
        char byte = 1;
        iovec part = {&byte, 1};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        return ImageIf(sendmsg(FindSocket(), &message, MSG_OOB | MSG_NOSIGNAL) == 1);
    }
    case kRaiseLimit:
    {
        const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        return ImageIf(syscall(SYS_prlimit64, 0, RLIMIT_DATA, &unlimited, nullptr) == 0);
    }
    case kSharedMemory:
    {
        void* memory = mmap(nullptr, 1ull << 30, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return ImageIf(memory != MAP_FAILED && std::memset(memory, 1, 1ull << 30) != nullptr);
    }
    case kStatPath:
    {
        struct stat status;
        return ImageIf(syscall(SYS_newfstatat, 0, "/etc/passwd", &status, AT_EMPTY_PATH) == 0);
    }
    case kHugeClaim:
        return FreeImage_Allocate(2000, 2000, 24);
    case kHoard:
    {
        // The limit counts what is mapped, so the pieces need not be touched.
        for (;;)
        {
            void* piece = mmap(nullptr, kHoardPieceBytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (piece == MAP_FAILED)
                break;
            g_Hoard.push_back(piece);
        }
        // The last piece goes back, so that the rest of the decode (and of
        // the next files') has room whatever the allocator needs.
        if (!g_Hoard.empty())
        {
            munmap(g_Hoard.back(), kHoardPieceBytes);
            g_Hoard.pop_back();
        }
        FIBITMAP* bitmap = MakeTwoPixelImage();
        FreeImage_GetScanLine(bitmap, 0)[FI_RGBA_RED] =
            static_cast<BYTE>(std::min<size_t>(g_Hoard.size(), 255));
        return bitmap;
    }
    case kWiden:
        return headerOnly ? FreeImage_AllocateHeader(TRUE, 2, 1, 24, 0, 0, 0)
                          : MakeTwoTranslucentPixelImage();
    case kGrow:
        return headerOnly ? FreeImage_AllocateHeader(TRUE, 2, 1, 24, 0, 0, 0) : FreeImage_Allocate(2, 2, 24);
    case kSeek:
    {
        FIBITMAP* bitmap = MakeTwoPixelImage();
        FreeImage_GetScanLine(bitmap, 0)[FI_RGBA_RED] = CountEarlierFileMarkers();
        return bitmap;
    }
    case kCount:
    {
        FIBITMAP* bitmap = MakeTwoPixelImage();
        FreeImage_GetScanLine(bitmap, 0)[FI_RGBA_RED] = ++g_Counted;
        return bitmap;
    }
    case kForge:
    {
        uint8_t forgery = 0;
        if (io->read_proc(&forgery, 1, 1, handle) != 1 || forgery >= std::size(kForgeries))
            return nullptr;
        Forge(kForgeries[forgery]);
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

// Its decoder can stop after the header (the behaviours that say so).
BOOL DLL_CALLCONV HostileSupportsNoPixels()
{
    return TRUE;
}

void DLL_CALLCONV InitHostilePlugin(Plugin* plugin, int)
{
    plugin->format_proc = HostileFormat;
    plugin->load_proc = LoadHostile;
    plugin->validate_proc = ValidateHostile;
    plugin->supports_no_pixels_proc = HostileSupportsNoPixels;
}

void RegisterHostilePlugin()
{
    FreeImage_RegisterLocalPlugin(InitHostilePlugin, "HOSTILE");
}

// The decoding process with the test format, as every start of this program
// knows it.
const CFreeImagePlugins g_HostilePlugins("zt-test-hostile-decoding-process", RegisterHostilePlugin);

class FreeImageDecodingProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StartDecodingProcess(&g_HostilePlugins); }
    static void TearDownTestSuite() { StopDecodingProcess(); }
    // For a test whose decoder took its decoding process over, left it in
    // whatever state it chose and may stay there: the next file gets a
    // decoding process started anew.
    void TearDown() override { RestartDecodingProcess(); }

    static void RestartDecodingProcess()
    {
        StopDecodingProcess();
        StartDecodingProcess(&g_HostilePlugins);
    }

    static uint32_t Load(CImage& image, const Bytes& file)
    {
        return image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size()));
    }

    // The count a kCount file's decoder tells: the files of its kind its
    // decoding process decoded.
    static uint8_t LoadCounted(CImage& image)
    {
        EXPECT_EQ(Load(image, HostileFile(kCount)), 1u);
        return image.m_Pixels.GetData() != nullptr ? image.m_Pixels.GetData()[2] : 0;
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

TEST_F(FreeImageDecodingProcessTest, DecoderOfTheTestFormatRunsInTheDecodingProcess)
{
    CImage image;
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// Every failure fails its file alone: the file after it loads, through a
// decoding process started anew where the old one died or was killed.
constexpr int64_t kTestTimeFloor = 1000000000;

TEST_F(FreeImageDecodingProcessTest, EveryFailureFailsItsFileAndTheNextFileLoads)
{
    const struct
    {
        const char* name;
        Behaviour behaviour;
    } cases[] = {{"crash", kCrash},
                 {"allocation beyond the memory limit", kAllocate},
                 {"system call outside the list", kSystemCall},
                 {"urgent data", kUrgentData},
                 {"its own memory limit raised", kRaiseLimit},
                 {"shared memory, which the limit does not count", kSharedMemory},
                 {"a file looked up by path", kStatPath},
                 {"an image out of proportion to its file", kHugeClaim},
                 {"no answer before its processor time is spent", kSpin},
                 {"no answer before its sleep is spent", kSleep}};
    for (const auto& failure : cases)
    {
        SCOPED_TRACE(failure.name);
        CImage image;
        const Bytes file = HostileFile(failure.behaviour);
        const int64_t start = ztstd::MonotonicNanoseconds();
        EXPECT_EQ(DecodeInDecodingProcess(file.data(), static_cast<uint32_t>(file.size()), nullptr, image,
                                          kTestTimeFloor),
                  static_cast<uint32_t>(ZTI_READ_DECLINED));
        // Ended within its limits, whatever it did: a second of processor
        // time and one of sleep, the file's size adding nothing. A minute,
        // far above that however busy the machine, only catches a limit that
        // does not hold.
        EXPECT_LT(ztstd::MonotonicNanoseconds() - start, 60 * kTestTimeFloor);
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
        EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
        ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
        ExpectTwoPixelImage(image);
    }
}

// A decoder that took its decoding process over and forges the decoding
// process's records gets no image through that a FreeImage bitmap could not
// be, and the file after it loads.
TEST_F(FreeImageDecodingProcessTest, ForgedRecordsGiveNoImageNoBitmapCouldBe)
{
    for (uint8_t index = 0; index < std::size(kForgeries); ++index)
    {
        const Forgery& forgery = kForgeries[index];
        SCOPED_TRACE(forgery.name);
        CImage image;
        const Bytes file = ForgedFile(index);
        EXPECT_EQ(DecodeInDecodingProcess(file.data(), static_cast<uint32_t>(file.size()), nullptr, image,
                                          kTestTimeFloor),
                  forgery.expected);
        EXPECT_EQ(image.m_Format, forgery.expected == kDeclined     ? ZTI_PF_NONE
                                  : forgery.otherFormatReports != 0 ? forgery.otherFormat
                                                                    : forgery.header.format);
        RestartDecodingProcess();
        ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
        ExpectTwoPixelImage(image);
    }
}

// The decoding process keeps its memory from one file to the next: what it
// may hold must not grow with the files it serves, nor with the stages of a
// file, past what one file of that size may have.
TEST_F(FreeImageDecodingProcessTest, DecodingProcessMemoryDoesNotGrowFromFileToFile)
{
    const Bytes file = HostileFile(kHoard);
    const uint64_t mostImageBytes = kMaxDecodedBytesPerFileByte * file.size();
    const uint64_t oneFile = kDecoderImageCopies * mostImageBytes + kDecoderWorkingRoom;
    size_t pieces = 0;
    for (int round = 0; round < 4; ++round)
    {
        CImage image;
        ASSERT_EQ(Load(image, file), 1u);
        pieces = image.m_Pixels.GetData()[2];
    }
    EXPECT_LE(pieces * kHoardPieceBytes, oneFile);
}

// A decoder that takes its decoding process over sees nothing of the files
// that decoding process decoded before: an earlier file's bytes, wherever the
// file, FreeImage's bitmaps or the format's library held them, are cleared
// from the heap when freed, where such a decoder could otherwise copy them
// into its own image.
TEST_F(FreeImageDecodingProcessTest, DecoderSeesNothingOfAnEarlierFile)
{
    // (Asked in a child of its own, so that this process keeps its allocator.)
    const pid_t pid = fork();
    if (pid == 0)
        _exit(ztstd::ZeroEveryAllocation() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "a sanitizer's allocator serves this build, which the decoding process keeps";
    // A PNG file whose text holds the marker over and over.
    const std::string marker = "EARLIER-FILE-MARKER";
    for (size_t i = 0; i < marker.size(); ++i)
        ASSERT_EQ(marker[i], kShiftedEarlierFileMarker[i] - 1);
    std::string text;
    while (text.size() < 4000)
        text += marker + " ";
    CImage image;
    ASSERT_EQ(Load(image, PngWithComment(text)), 1u);
    ASSERT_EQ(Load(image, HostileFile(kSeek)), 1u);
    ASSERT_EQ(image.m_Format, ZTI_PF_R8G8B8);
    // The red channel of the first pixel holds the count.
    EXPECT_EQ(image.m_Pixels.GetData()[2], 0u) << "an earlier file's bytes are in the decoder's heap";
}

// An input whose bytes reached the decoding process and that fails in the
// end leaves it to no further input, even where no decoder ran on it past
// its format's detection (which runs every format's check on its bytes, and
// may be where a file takes the decoding process over): the file after it
// is the first its decoding process decodes.
TEST_F(FreeImageDecodingProcessTest, FailedInputThatReachedTheDecodingProcessEndsIt)
{
    // Bytes no format claims, the native reader's included.
    Bytes unclaimed(64, 0);
    const char text[] = "no format has these bytes";
    std::copy(text, text + sizeof text - 1, unclaimed.begin());
    ASSERT_EQ(DetectedFormat(unclaimed), FIF_UNKNOWN);
    // A binary PPM file of 64 x 64 pixels that holds 16 bytes of them:
    // detection claims it, this process's checks refuse it before any
    // decoder sees it, and the native reader refuses it too.
    const std::string ppm = "P6\n64 64\n255\n" + std::string(16, '\x7f');
    const Bytes cutShort(ppm.begin(), ppm.end());
    ASSERT_NE(DetectedFormat(cutShort), FIF_UNKNOWN);
    FreeImageDeclaration declaration;
    ASSERT_FALSE(ScreenForFreeImage(DetectedFormat(cutShort), cutShort.data(),
                                    static_cast<uint32_t>(cutShort.size()), declaration));
    const struct
    {
        const char* name;
        const Bytes& file;
    } cases[] = {{"claimed by no format", unclaimed}, {"refused by the checks after detection", cutShort}};
    for (const auto& failure : cases)
    {
        SCOPED_TRACE(failure.name);
        CImage image;
        ASSERT_GE(LoadCounted(image), 1u);
        EXPECT_EQ(Load(image, failure.file), 0u);
        EXPECT_EQ(LoadCounted(image), 1u);
    }
}

// An input that loads keeps the decoding process, a native file too, which
// reaches it for its format's detection first: the count goes on.
TEST_F(FreeImageDecodingProcessTest, LoadedInputKeepsTheDecodingProcess)
{
    CImage image;
    const uint8_t before = LoadCounted(image);
    ASSERT_GE(before, 1u);
    ASSERT_EQ(Load(image, zttest::UniformAlphaFile(4, 4, 0x80)), 1u);
    ASSERT_EQ(image.m_Format, ZTI_PF_A8);
    EXPECT_EQ(LoadCounted(image), before + 1);
}

// Once stopped, the decoding process starts anew at the next decode.
TEST_F(FreeImageDecodingProcessTest, DecodeAfterAStopStartsTheDecodingProcessAnew)
{
    StopDecodingProcess();
    CImage image;
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// Format detection runs in the decoding process too: a file that crashes it
// fails alone, and the file after it loads.
TEST_F(FreeImageDecodingProcessTest, FileThatCrashesFormatDetectionFailsAlone)
{
    // (A RIFF file of 40,000 nested LIST chunks.)
    const Bytes riff = zttest::NestedRiff(40000);
    CImage image;
    EXPECT_EQ(Load(image, riff), 0u);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// An XBM that declares 16 x 16 but holds 2 of its 32 data bytes makes
// FreeImage's reader loop for ever. Handed to the decoding process directly
// (past the checks that refuse it before), it is cut off at its deadline.
TEST_F(FreeImageDecodingProcessTest, HangingDecoderIsCutOffAtItsDeadline)
{
    const std::string xbm =
        "#define x_width 16\n#define x_height 16\nstatic char x_bits[] = { 0x00,0x01 };\n";
    CImage image;
    const int64_t start = ztstd::MonotonicNanoseconds();
    EXPECT_EQ(DecodeInDecodingProcess(reinterpret_cast<const uint8_t*>(xbm.data()),
                                      static_cast<uint32_t>(xbm.size()), nullptr, image, kTestTimeFloor,
                                      false),
              static_cast<uint32_t>(ZTI_READ_DECLINED));
    EXPECT_GE(ztstd::MonotonicNanoseconds() - start, kTestTimeFloor);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// The caller's size check sees the size the decoding process reports and,
// when it refuses, ends the load before the decoding process converts
// anything.
TEST_F(FreeImageDecodingProcessTest, SizeCheckIsAskedBeforeTheConversionAndItsRefusalEndsTheDecodingProcess)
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
    const Bytes file = HostileFile(kCount);
    CImage image;
    EXPECT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_BROKEN));
    EXPECT_EQ(seen.format, ZTI_PF_R8G8B8);
    EXPECT_EQ(seen.width, 2u);
    EXPECT_EQ(seen.height, 1u);
    EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
    // The refused file was decoded to read its header, so its decoding
    // process serves no further file: the next one is the first its decoding
    // process decodes.
    seen.accept = true;
    ASSERT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_LOADED));
    EXPECT_EQ(image.m_Pixels.GetData()[2], 1u);
}

// A process forked from this one after its decoding process started has one
// of its own; it neither talks to nor stops this process's.
TEST_F(FreeImageDecodingProcessTest, ForkedProcessStartsADecodingProcessOfItsOwn)
{
    CImage image;
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    const pid_t pid = fork();
    if (pid == 0)
    {
        CImage copy;
        const bool loaded = Load(copy, HostileFile(kDecode)) == 1 && copy.m_Width == 2;
        StopDecodingProcess();
        _exit(loaded ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}

// A decode that gives another format than the header reported (as FreeImage
// gives for a CMYK TIFF or a JNG with alpha) converts to the decoded format,
// once the caller's size check has seen that format too, before any pixel
// comes. Where the check refuses the decoded format, the load ends there, and
// the decoding process with it.
TEST_F(FreeImageDecodingProcessTest, DecodedFormatIsCheckedBeforeAnyPixelAndConverted)
{
    struct Seen
    {
        std::vector<int32_t> formats;
        int32_t refused = ZTI_PF_NONE;
    } seen;
    const ImageSizeCheck check = {[](void* context, int32_t format, uint32_t width, uint32_t height)
                                  {
                                      Seen& record = *static_cast<Seen*>(context);
                                      record.formats.push_back(width == 2 && height == 1 ? format : -1);
                                      return format != record.refused;
                                  },
                                  &seen};
    const Bytes file = HostileFile(kWiden);
    CImage image;
    ASSERT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_LOADED));
    EXPECT_EQ(seen.formats, (std::vector<int32_t>{ZTI_PF_R8G8B8, ZTI_PF_R8G8B8A8}));
    ASSERT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
    ASSERT_EQ(image.m_Width, 2u);
    ASSERT_EQ(image.m_Height, 1u);
    const uint8_t* pixels = image.m_Pixels.GetData();
    // Red at 0x80, then green at 0x40, each the little-endian word of its R8G8B8A8 value.
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8),
              (std::vector<uint8_t>{0x80, 0, 0, 255, 0x40, 0, 255, 0}));

    seen = {{}, ZTI_PF_R8G8B8A8};
    EXPECT_EQ(image.LoadFreeImage(file.data(), static_cast<uint32_t>(file.size()), &check),
              static_cast<uint32_t>(ZTI_READ_BROKEN));
    EXPECT_EQ(seen.formats, (std::vector<int32_t>{ZTI_PF_R8G8B8, ZTI_PF_R8G8B8A8}));
    EXPECT_TRUE(image.m_Pixels.GetData() == nullptr);
    // The count of files the decoding process decoded starts anew: it is a new one.
    ASSERT_EQ(Load(image, HostileFile(kCount)), 1u);
    EXPECT_EQ(image.m_Pixels.GetData()[2], 1u);
}

// A decode of another width or height than the header reported fails, and
// the file after it loads.
TEST_F(FreeImageDecodingProcessTest, DecodeOfAnotherSizeThanTheHeaderFails)
{
    CImage image;
    EXPECT_EQ(Load(image, HostileFile(kGrow)), 0u);
    EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
    ASSERT_EQ(Load(image, HostileFile(kDecode)), 1u);
    ExpectTwoPixelImage(image);
}
} // namespace
