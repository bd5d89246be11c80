// CFileStream through the CStream interface: typed values round trip as
// little-endian bytes, results of short reads, and a stream whose open failed.
#include "Stream/ZtTLFileStream.h"

#include "Platform/ZtPlatformDebug.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
class FileStreamTest : public ::testing::Test
{
protected:
    // Paths lie inside this test's own scratch directory.
    std::string PathOf(const char* name) const { return m_Scratch.PathOf(name); }

    static std::string BytesOf(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        // Opened in binary mode so that the bytes come back exactly as written, with no newline
        // translation.
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    zttest::CScratchDirectory m_Scratch;
};

TEST_F(FileStreamTest, TypedValuesRoundTripAsLittleEndianBytes)
{
    const std::string path = PathOf("values.bin");
    const uint64_t u64 = 0x0102030405060708ull;
    const double f64 = -2.5;
    {
        CFileStream file(path.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate);
        // Calls go through the CStream base so that the base interface is what is exercised.
        CStream& stream = file;
        // WriteU64 and WriteF64 take pointers, while the narrower types take values.
        EXPECT_EQ(stream.WriteU64(&u64), 1u);
        EXPECT_EQ(stream.WriteU32(0xA1B2C3D4u), 1u);
        EXPECT_EQ(stream.WriteU16(0xBEEF), 1u);
        EXPECT_EQ(stream.WriteU8(0x7F), 1u);
        EXPECT_EQ(stream.WriteF32(1.5f), 1u);
        EXPECT_EQ(stream.WriteF64(&f64), 1u);
        EXPECT_EQ(stream.Write("tail", 4), 4u);
        EXPECT_EQ(stream.Write("", 0), 0u) << "0 bytes written is a count, not a failure";
    }
    // 1.5f is stored as 00 00 C0 3F and -2.5 as 00 ... 04 C0, low byte first. The explicit 31 (8 +
    // 4 + 2 + 1 + 4 + 8 + 4) keeps the embedded zero bytes.
    const std::string expected("\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\xD4\xC3\xB2\xA1"
                               "\xEF\xBE"
                               "\x7F"
                               "\x00\x00\xC0\x3F"
                               "\x00\x00\x00\x00\x00\x00\x04\xC0"
                               "tail",
                               31);
    EXPECT_EQ(BytesOf(path), expected);

    CFileStream file(path.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
    CStream& stream = file;
    EXPECT_EQ(stream.ReadU64(), u64);
    EXPECT_EQ(stream.ReadU32(), 0xA1B2C3D4u);
    EXPECT_EQ(stream.ReadU16(), 0xBEEF);
    EXPECT_EQ(stream.ReadU8(), 0x7F);
    EXPECT_EQ(stream.ReadF32(), 1.5f);
    EXPECT_EQ(stream.ReadF64(), f64);
    char tail[4];
    EXPECT_EQ(stream.Read(tail, 4), 4u);
    EXPECT_EQ(std::memcmp(tail, "tail", 4), 0);
    // At the end: everything short fails.
    EXPECT_EQ(stream.Read(tail, 1), 0u);
    EXPECT_EQ(stream.ReadU8(), 0u);
    // On a read-only stream a raw Write fails with 0xFFFFFFFF, while a typed write fails with 0.
    EXPECT_EQ(stream.Write("x", 1), 0xFFFFFFFFu) << "opened for reading";
    EXPECT_EQ(stream.WriteU32(1), 0u);
}

TEST_F(FileStreamTest, ShortReadsGiveZero)
{
    const std::string path = PathOf("three.bin");
    {
        CFileStream file(path.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate);
        // Three bytes are short of every 4- or 8-byte read below.
        EXPECT_EQ(file.Write("\x01\x02\x03", 3), 3u);
    }
    {
        // Each read opens a fresh stream, so every read starts at offset 0.
        CFileStream file(path.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
        EXPECT_EQ(file.ReadU32(), 0u);
    }
    {
        CFileStream file(path.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
        EXPECT_EQ(file.ReadF64(), 0.0);
    }
    {
        CFileStream file(path.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
        char bytes[4];
        // Unlike a memory stream, the file stream does not cut the read to the 3 bytes present; it
        // returns 0.
        EXPECT_EQ(file.Read(bytes, 4), 0u);
    }
}

TEST_F(FileStreamTest, ExplicitCloseReportsTheResultAndEndsTheStream)
{
    const std::string path = PathOf("closed.bin");
    CFileStream file(path.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write("abc", 3), 3u);
    // Close returns 1, and the bytes are already in the file when it is read right after.
    EXPECT_EQ(file.Close(), 1u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(BytesOf(path), "abc");
    // Closed: nothing reaches the file any more, and a second close has no
    // file to close.
    EXPECT_EQ(file.Write("d", 1), 0xFFFFFFFFu);
    EXPECT_EQ(file.WriteU8(1), 0u);
    EXPECT_EQ(file.Close(), 0u);
    EXPECT_EQ(BytesOf(path), "abc");

    // While it lives, the capture collects the debug output of the failing open below.
    ztplatform::CDebugCapture capture;
    // The directory named missing does not exist, so the open fails and Close has nothing to
    // close.
    CFileStream missing(PathOf("missing/x").c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
    EXPECT_EQ(missing.Close(), 0u);
}

TEST_F(FileStreamTest, FailedOpenIsReportedAndEveryOperationFails)
{
    const std::string path = PathOf("missing/out.dds");
    ztplatform::CDebugCapture capture;
    // kOpenOrCreate does not create a missing parent directory; the failure is reported once.
    CFileStream file(path.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate);
    EXPECT_EQ(capture.Text(), "FAILED TO OPEN FILE " + path + ".\r\n");
    EXPECT_FALSE(file.IsOpen());

    CStream& stream = file;
    const uint64_t u64 = 1;
    const double f64 = 1.0;
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.ReadU64(), 0u);
    EXPECT_EQ(stream.ReadU32(), 0u);
    EXPECT_EQ(stream.ReadU16(), 0u);
    EXPECT_EQ(stream.ReadU8(), 0u);
    EXPECT_EQ(stream.ReadF32(), 0.0f);
    EXPECT_EQ(stream.ReadF64(), 0.0);
    EXPECT_EQ(stream.Write(&byte, 1), 0xFFFFFFFFu);
    // Even a zero-byte write fails on a stream that is not open, whereas an open stream returns 0.
    EXPECT_EQ(stream.Write(&byte, 0), 0xFFFFFFFFu);
    EXPECT_EQ(stream.WriteU64(&u64), 0u);
    EXPECT_EQ(stream.WriteU32(1), 0u);
    EXPECT_EQ(stream.WriteU16(1), 0u);
    EXPECT_EQ(stream.WriteU8(1), 0u);
    EXPECT_EQ(stream.WriteF32(1.0f), 0u);
    EXPECT_EQ(stream.WriteF64(&f64), 0u);
    EXPECT_EQ(capture.Text(), "FAILED TO OPEN FILE " + path + ".\r\n") << "nothing more is reported";
    // access returning -1 shows that the failed open created no directory.
    EXPECT_EQ(access(PathOf("missing").c_str(), F_OK), -1);
}
} // namespace
