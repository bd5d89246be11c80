// Debugger output on Linux: standard error, or a sink installed by tests.
#include "Platform/ZtPlatformDebug.h"

#include "Platform/ZtPlatformLock.h"

#include <cerrno>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// Constant-initialised so output works before and after every dynamic
// initialiser and destructor; recursive so a sink may write diagnostics itself.
constinit CCriticalSection g_DebugLock;
DebugSink g_DebugSink = nullptr;
void* g_DebugSinkContext = nullptr;

void WriteToStandardError(const char* text, uint64_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= static_cast<uint64_t>(written);
    }
}
} // namespace

void WriteDebugOutput(const char* text, uint64_t length)
{
    CCriticalSectionLock lock(g_DebugLock);
    if (g_DebugSink)
        g_DebugSink(g_DebugSinkContext, text, length);
    else
        WriteToStandardError(text, length);
}

void SetDebugSink(DebugSink sink, void* context, DebugSink* previousSink, void** previousContext)
{
    CCriticalSectionLock lock(g_DebugLock);
    if (previousSink)
        *previousSink = g_DebugSink;
    if (previousContext)
        *previousContext = g_DebugSinkContext;
    g_DebugSink = sink;
    g_DebugSinkContext = sink ? context : nullptr;
}

CDebugCapture::CDebugCapture() : m_PreviousSink(nullptr), m_PreviousContext(nullptr)
{
    SetDebugSink(&CDebugCapture::Append, this, &m_PreviousSink, &m_PreviousContext);
}

CDebugCapture::~CDebugCapture()
{
    SetDebugSink(m_PreviousSink, m_PreviousContext, nullptr, nullptr);
}

void CDebugCapture::Append(void* context, const char* text, uint64_t length)
{
    static_cast<CDebugCapture*>(context)->m_Text.append(text, length);
}
} // namespace ztplatform
