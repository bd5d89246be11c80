// An output file that is written whole or not at all: the file its path
// names (through symbolic links, which only the system follows, under its
// protections) is replaced only once everything reached a temporary file
// beside it, and an earlier file of that name stays intact on any failure,
// while a file the output created goes again. Devices, FIFOs, files with
// several links, mount points and files in a directory that refuses the user
// new files are written in place instead, never replaced, an existing file so
// keeping its bytes until the new ones are sure to fit; a replaced file keeps
// its permissions, owner, group and access ACL. The rules are
// ztplatform::PlatformOpenOutput's. The output is opened, and its size
// reserved, before its bytes are made, so that an output that cannot be
// written fails before the work.
//
// Every failure goes to the debugger output under the path as given, with the
// system's reason: "FAILED TO OPEN FILE <path>: <reason>." when the output
// cannot be opened, "FAILED TO WRITE FILE <path>: <reason>." when its size
// cannot be reserved or its bytes cannot be written or put in place.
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

    // Makes sure that n bytes will fit: within the file-size limit, and
    // reserved on the file system where it can reserve space. False when they
    // will not (false when nothing is open).
    bool Reserve(uint64_t n);

    // Whether exactly n bytes were written (false when nothing is open). A
    // file written in place should get all its bytes in one write, as its
    // earlier bytes are replaced with those of the first.
    bool Write(const void* source, uint64_t n);

    // Closes the file and puts it in place. True only when everything written
    // reached it; otherwise the output is abandoned. Nothing is open after.
    bool Commit();

    // After a commit, where the file is: the path as given while it names the
    // file, else the path the system gives for it (its directory was renamed
    // meanwhile, say), its control characters escaped; "" when it has none
    // (it was deleted).
    const char* SavedPath() const { return m_SavedPath; }

private:
    void ReportFailure(const char* action, int failure) const;

    // The path as given, kept for the reports once the output is open (a path
    // that does not fit fails to open).
    char m_Path[PATH_MAX] = {};
    char m_SavedPath[ztplatform::kSavedPathBytes] = {};
    ztplatform::PlatformOutput m_Output;
};
