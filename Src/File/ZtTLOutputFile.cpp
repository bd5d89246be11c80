// The output file over the Linux layer's output files.
#include "File/ZtTLOutputFile.h"

#include "File/ZtTLFile.h"

#include <cerrno>
#include <cstring>

namespace
{
// The most bytes one write moves, as for every file of the foundation library.
constexpr uint64_t kMaxWriteBytes = 0xFFFFFFFFull;
} // namespace

COutputFile::COutputFile(const char* path)
{
    const int failure = ztplatform::PlatformOpenOutput(path, m_Output);
    if (failure != 0)
        ztstd::ReportFileFailure("OPEN", path, ztplatform::PlatformDescribeOutputFailure(failure));
    else
        std::strcpy(m_Path, path);
}

COutputFile::~COutputFile()
{
    ztplatform::PlatformAbandonOutput(m_Output);
}

bool COutputFile::Reserve(uint64_t n)
{
    if (!IsOpen())
        return false;
    const int failure = ztplatform::PlatformReserveOutput(m_Output, n);
    if (failure != 0)
        ReportFailure("WRITE", failure);
    return failure == 0;
}

bool COutputFile::Write(const void* source, uint64_t n)
{
    if (!IsOpen())
        return false;
    // A request too large for one transfer fails before any system call.
    const int failure = n > kMaxWriteBytes ? EFBIG : ztplatform::PlatformWriteOutput(m_Output, source, n);
    if (failure != 0)
        ReportFailure("WRITE", failure);
    return failure == 0;
}

bool COutputFile::Commit()
{
    if (!IsOpen())
        return false;
    const int failure = ztplatform::PlatformCommitOutput(m_Output, m_SavedPath);
    if (failure != 0)
        ReportFailure("WRITE", failure);
    return failure == 0;
}

void COutputFile::ReportFailure(const char* action, int failure) const
{
    ztstd::ReportFileFailure(action, m_Path, ztplatform::PlatformDescribeOutputFailure(failure));
}
