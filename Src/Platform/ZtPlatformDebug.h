// The debugger output channel on Linux: UTF-8 bytes written to standard
// error. Tests redirect the channel into a string with CDebugCapture to check
// the diagnostics that only appear there.
#pragma once

#include <cstdint>
#include <string>

namespace ztplatform
{
// Receives every piece of debugger output while installed.
using DebugSink = void (*)(void* context, const char* text, uint64_t length);

// Writes length bytes to the installed sink, else to standard error. Safe from
// any thread and after main has returned.
void WriteDebugOutput(const char* text, uint64_t length);

// Installs sink (null restores standard error); returns the sink and context
// it replaces through the out pointers when they are given.
void SetDebugSink(DebugSink sink, void* context, DebugSink* previousSink, void** previousContext);

// Collects the debugger output into a string for as long as it lives, then
// puts the previous sink back. Captures nest.
class CDebugCapture
{
public:
    CDebugCapture();
    ~CDebugCapture();
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    // Everything written so far (read it while no other thread writes).
    const std::string& Text() const { return m_Text; }
    void Clear() { m_Text.clear(); }

private:
    static void Append(void* context, const char* text, uint64_t length);

    std::string m_Text;
    DebugSink m_PreviousSink;
    void* m_PreviousContext;
};
} // namespace ztplatform
