// A stream over one file, read or written at the system's file position (no
// position of its own, no seek). When the file cannot be opened, the stream
// writes "FAILED TO OPEN FILE <path>." to the debugger output and every later
// operation fails without touching the system.
//
// Results: Read gives n or 0, Write gives n or 0xFFFFFFFF, typed reads give
// the value or 0, typed writes 1 or 0.
#pragma once

#include "File/ZtTLFile.h"
#include "Stream/ZtTLStream.h"

#include <cstdint>

class CFileStream : public CTypedStream<CFileStream>
{
public:
    // access and create as for ztstd::OpenFile; output files use
    // (path, ztstd::kFileWrite, ztstd::kOpenOrCreate).
    CFileStream(const char* path, uint32_t access, int32_t create);
    // Closes the file if it is still open; a close error is not reported.
    ~CFileStream();
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // Whether the file is open (from a successful open until Close or
    // destruction).
    bool IsOpen() const { return m_File != nullptr; }

    // Closes the file now, for callers that must know that everything written
    // reached it: some write errors only surface when the file is closed.
    // 1 when an open file closed without error; 0 when the close reported an
    // error or no file was open. Every later operation fails.
    uint32_t Close();

    uint32_t Read(void* destination, uint32_t n) override;

    uint32_t Write(const void* source, uint32_t n) override;

private:
    friend class CTypedStream<CFileStream>;
    // Whether all of the value's bytes were read or written.
    bool ReadValueBytes(void* value, uint32_t bytes);
    bool WriteValueBytes(const void* value, uint32_t bytes);

    ztstd::FileHandle m_File;
};
