// The output file over the Linux layer's output files.
#include "File/ZtTLOutputFile.h"

#include "File/ZtTLFile.h"

COutputFile::COutputFile(const char* path)
{
    if (!ztplatform::PlatformOpenOutput(path, m_Output))
        ztstd::ReportOpenFailure(path);
}

COutputFile::~COutputFile()
{
    ztplatform::PlatformAbandonOutput(m_Output);
}

bool COutputFile::Write(const void* source, uint64_t n)
{
    return ztstd::WriteFileExact(m_Output.file, source, n) != 0;
}

bool COutputFile::Commit()
{
    return ztplatform::PlatformCommitOutput(m_Output);
}
