// Helpers of the built-in reader tests: little-endian byte building, running a
// reader on an exactly sized copy of a file (so the address sanitizer sees any
// read past its end) into malloc storage, and ImageMagick at test time, both to
// make files and to decode them independently (as 8-bit PAM) for comparison.
#pragma once

#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIPixelFormats.h"
#include "ImageTestSupport.h"
#include "Platform/ZtPlatformHeap.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zttest
{
using Bytes = std::vector<uint8_t>;

inline void PutLittle(Bytes& out, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        out.push_back((uint8_t)(value >> (8 * i)));
}

inline void SetLittle(Bytes& out, size_t offset, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        out[offset + i] = (uint8_t)(value >> (8 * i));
}

typedef uint32_t (*ReaderFunction)(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height,
                                   int32_t& format, CByteVector& pixels, const ImageSizeCheck* sizeCheck);

// One call of a reader on a copy of file that ends exactly where the file ends.
class ReaderRun
{
public:
    ReaderRun(ReaderFunction reader, const Bytes& file)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() + (file.empty() ? 1 : 0)]);
        std::copy(file.begin(), file.end(), copy.get());
        m_Result = reader(copy.get(), (uint32_t)file.size(), m_Width, m_Height, m_Format, m_Pixels, nullptr);
    }

    // Pixel (x, y) of the result, rows top-down, as its packed value.
    uint64_t Pixel(uint32_t x, uint32_t y) const
    {
        const uint32_t bytes = BytesPerPixel[m_Format];
        return LoadPixelWord(m_Pixels.GetData() + ((size_t)y * m_Width + x) * bytes) & PixelByteMasks[bytes];
    }

    uint32_t m_Result = 0;
    uint32_t m_Width = 0, m_Height = 0;
    int32_t m_Format = ZTI_PF_NONE;
    CByteVector m_Pixels{&TestMallocAllocator()};
};

// Expects the reader's pixels, top row first, to be these packed values.
inline void ExpectPixels(const ReaderRun& run, const std::vector<uint64_t>& expected)
{
    ASSERT_EQ((size_t)run.m_Width * run.m_Height, expected.size());
    for (uint32_t y = 0; y < run.m_Height; ++y)
        for (uint32_t x = 0; x < run.m_Width; ++x)
            EXPECT_EQ(run.Pixel(x, y), expected[(size_t)y * run.m_Width + x]) << x << "," << y;
}

// A well-formed file damaged by change, which the reader must refuse; emptied:
// the refusal comes after the pixels were sized, and leaves them empty; result:
// broken (the reader's own format, malformed: the load ends) unless the change
// makes it a file the reader leaves to the other decoders.
struct DamagedFile
{
    const char* name;
    const Bytes& base;
    std::function<void(Bytes&)> change;
    bool emptied;
    uint32_t result = ZTI_READ_BROKEN;
};

// The change that writes value into bytes bytes at offset.
inline std::function<void(Bytes&)> Patch(size_t offset, uint64_t value, uint32_t bytes)
{
    return [=](Bytes& file) { SetLittle(file, offset, value, bytes); };
}

inline void ExpectRefused(ReaderFunction reader, const std::vector<DamagedFile>& cases)
{
    for (const DamagedFile& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = c.base;
        c.change(file);
        const ReaderRun run(reader, file);
        EXPECT_EQ(run.m_Result, c.result);
        if (c.emptied)
        {
            EXPECT_EQ(run.m_Pixels.GetSize(), 0u);
        }
    }
}

// The sizes of the blocks the heaps asked the operating system for while run
// ran, in order.
inline std::vector<uint64_t> HeapRequestsDuring(const std::function<void()>& run)
{
    ztplatform::PlatformHeapResetTestHooks();
    run();
    std::vector<uint64_t> sizes(65536);
    const uint32_t count = ztplatform::PlatformHeapRequestLog(sizes.data(), (uint32_t)sizes.size());
    ztplatform::PlatformHeapResetTestHooks();
    sizes.resize(count < sizes.size() ? count : sizes.size());
    return sizes;
}

// The largest block the heaps asked the operating system for while run ran:
// shows that a file was refused before storage for what it claims was taken.
inline uint64_t LargestHeapRequestDuring(const std::function<void()>& run)
{
    uint64_t largest = 0;
    for (uint64_t size : HeapRequestsDuring(run))
        largest = size > largest ? size : largest;
    return largest;
}

// Loads file through the whole chain of decoders.
inline uint32_t LoadBytes(CImage& image, const Bytes& file)
{
    return image.LoadFromMemory(file.data(), (uint32_t)file.size());
}

inline Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file made by ImageMagick in a directory of its own, removed again when the
// object goes.
class MagickFile
{
public:
    // convert <arguments> <prefix><path>, for example "-size 4x4 xc:red" and "bmp3:".
    MagickFile(const std::string& arguments, const std::string& name, const std::string& outputPrefix = "")
        : m_Path(m_Scratch.PathOf(name))
    {
        const std::string command = "/usr/bin/convert " + arguments + " '" + outputPrefix + m_Path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        m_Bytes = ReadFileBytes(m_Path);
    }
    const std::string& Path() const { return m_Path; }
    const Bytes& GetBytes() const { return m_Bytes; }

private:
    CScratchDirectory m_Scratch;
    std::string m_Path;
    Bytes m_Bytes;
};

// Runs Python statements that write files into directory (Debian's Python,
// with Pillow's Image, struct and sys imported and the directory as `out`).
inline void RunPython(const std::string& statements, const std::string& directory)
{
    const std::string script = directory + "/make.py";
    std::ofstream(script) << "import struct, sys\nfrom PIL import Image\nout = sys.argv[1]\n" << statements;
    const std::string command = "/usr/bin/python3 '" + script + "' '" + directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << statements;
}

// An image decoded by ImageMagick: every pixel as an R8G8B8A8 value, rows top-down.
struct DecodedImage
{
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgba;

    uint32_t At(uint32_t x, uint32_t y) const { return rgba[(size_t)y * width + x]; }
};

// Decodes path with ImageMagick into 8-bit PAM and reads that (grey and grey
// with alpha become R = G = B). The rows are put in the order the file's
// orientation gives, which ImageMagick leaves to -auto-orient.
inline DecodedImage DecodeWithMagick(const std::string& path)
{
    DecodedImage image;
    const std::string pam = path + ".pam";
    const std::string command = "/usr/bin/convert '" + path + "' -auto-orient -depth 8 'pam:" + pam + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes bytes = ReadFileBytes(pam);
    std::remove(pam.c_str());
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos)
    {
        ADD_FAILURE() << "no PAM from " << path;
        return image;
    }
    std::istringstream header(text.substr(0, end));
    std::string key;
    uint32_t depth = 0;
    while (header >> key)
    {
        if (key == "WIDTH")
            header >> image.width;
        else if (key == "HEIGHT")
            header >> image.height;
        else if (key == "DEPTH")
            header >> depth;
    }
    const uint8_t* samples = bytes.data() + end + 7;
    const size_t count = (size_t)image.width * image.height;
    if (depth < 1 || depth > 4 || bytes.size() < end + 7 + count * depth)
    {
        ADD_FAILURE() << "unexpected PAM from " << path;
        return image;
    }
    for (size_t i = 0; i < count; ++i, samples += depth)
    {
        const bool grey = depth <= 2;
        const uint32_t r = samples[0], g = grey ? r : samples[1], b = grey ? r : samples[2];
        const uint32_t a = depth == 2 ? samples[1] : depth == 4 ? samples[3] : 255;
        image.rgba.push_back(r << 24 | g << 16 | b << 8 | a);
    }
    return image;
}

// Pillow's reading of the first image of path as R8G8B8A8 words, rows top-down.
inline std::vector<uint32_t> DecodeWithPillow(const std::string& path)
{
    const std::string raw = path + ".rgba";
    const std::string command = "/usr/bin/python3 -c \"from PIL import Image; import sys; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA')"
                                ".tobytes())\" '" +
                                path + "' '" + raw + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes bytes = ReadFileBytes(raw);
    std::remove(raw.c_str());
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(((uint32_t)bytes[i] << 24) | ((uint32_t)bytes[i + 1] << 16) |
                        ((uint32_t)bytes[i + 2] << 8) | bytes[i + 3]);
    return words;
}

// Tests on files: loading needs the file heap and FreeImage.
class ImageFilesTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ztstd::CreateFileHeap();
        InitializeImageLibrary();
    }
};

// Expects reader to take file in format with the pixels ImageMagick decodes,
// seen through referenceMask (the bits of ImageMagick's 8-bit channels that the
// file keeps), converted to format.
inline void ExpectReadAsMagick(ReaderFunction reader, const MagickFile& file, int32_t format,
                               uint32_t referenceMask = 0xFFFFFFFF)
{
    const DecodedImage decoded = DecodeWithMagick(file.Path());
    const ReaderRun run(reader, file.GetBytes());
    ASSERT_EQ(run.m_Result, 1u);
    EXPECT_EQ(run.m_Format, format);
    ASSERT_EQ(run.m_Width, decoded.width);
    ASSERT_EQ(run.m_Height, decoded.height);
    for (uint32_t y = 0; y < run.m_Height; ++y)
        for (uint32_t x = 0; x < run.m_Width; ++x)
            EXPECT_EQ(run.Pixel(x, y),
                      ConvertPixel(ZTI_PF_R8G8B8A8, format, decoded.At(x, y) & referenceMask))
                << x << "," << y;
}

// Expects reader to decline file and the whole load to take it all the same
// (through FreeImage), with ImageMagick's colours.
inline void ExpectDeclinedButLoaded(ReaderFunction reader, const MagickFile& file)
{
    EXPECT_EQ(ReaderRun(reader, file.GetBytes()).m_Result, 0u);
    const DecodedImage decoded = DecodeWithMagick(file.Path());
    CImage image;
    ASSERT_EQ(image.LoadFile(file.Path().c_str()), 1u);
    ASSERT_EQ(image.m_Width, decoded.width);
    ASSERT_EQ(image.m_Height, decoded.height);
    for (uint32_t y = 0; y < image.m_Height; ++y)
        for (uint32_t x = 0; x < image.m_Width; ++x)
            EXPECT_EQ(ConvertPixel(image.m_Format, ZTI_PF_R8G8B8, WordAt(image, x, y)),
                      ConvertPixel(ZTI_PF_R8G8B8A8, ZTI_PF_R8G8B8, decoded.At(x, y)))
                << x << "," << y;
}
} // namespace zttest
