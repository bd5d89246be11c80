// An output file that is written whole or not at all: the file its path
// names (through symbolic links, which only the system follows) is replaced
// only once everything reached a temporary file beside it, and an earlier
// file of that name stays intact on any failure, while a file the output
// created goes again. Devices, FIFOs, files with several links and mount
// points are written in place instead, never replaced; an existing file
// keeps its permissions, owner and group. The rules are
// ztplatform::PlatformOpenOutput's.
//
// When the output cannot be opened, "FAILED TO OPEN FILE <path>." goes to the
// debugger output, naming the path as given.
#pragma once

#include "Platform/ZtPlatformOutputFile.h"

#include <cstdint>

class COutputFile
{
public:
    explicit COutputFile(const char* path);
    // Abandons the output unless it was committed.
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    bool IsOpen() const { return m_Output.file != nullptr; }

    // Whether exactly n bytes were written (false when nothing is open).
    bool Write(const void* source, uint64_t n);

    // Closes the file and puts it in place. True only when everything written
    // reached it; otherwise the output is abandoned. Nothing is open after.
    bool Commit();

private:
    ztplatform::PlatformOutput m_Output;
};
