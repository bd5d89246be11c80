// An output file that is written whole or not at all: the file its path
// names (through symbolic links, which only the system follows, under its
// protections) is replaced only once everything reached a temporary file
// beside it, and an earlier file of that name stays intact on any failure,
// while a file the output created goes again. Devices, FIFOs, files with
// several links, mount points and files in a directory that refuses the user
// new files are written in place instead, never replaced; a replaced file
// keeps its permissions, owner, group and access ACL. The rules are
// ztplatform::PlatformOpenOutput's.
//
// Every failure goes to the debugger output under the path as given, with the
// system's reason: "FAILED TO OPEN FILE <path>: <reason>." when the output
// cannot be opened, "FAILED TO WRITE FILE <path>: <reason>." when its bytes
// cannot be written or put in place.
#pragma once

#include "Platform/ZtPlatformOutputFile.h"

#include <climits>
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
    void ReportFailure(const char* action, int failure) const;

    // The path as given, kept for the reports once the output is open (a path
    // that does not fit fails to open).
    char m_Path[PATH_MAX] = {};
    ztplatform::PlatformOutput m_Output;
};
