// The signals that end a run early from outside (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGALRM, SIGXCPU, the user and real-time signals and the
// rest whose default action ends the process, and the fault signals when a
// process sent them): holding the ending signals back in a thread, and
// handlers that remove what the outputs being written would leave behind
// (their temporary files and the files they created) before the process ends
// by the signal. Only async-signal-safe calls run in the handlers.
#pragma once

#include "Platform/ZtPlatformFile.h"

#include <csignal>

namespace ztplatform
{
// Holds the ending signals back in the calling thread while it lives: one that
// arrives meanwhile waits until the previous mask is back. A thread started
// meanwhile holds them back for good.
class CHoldEndingSignals
{
public:
    CHoldEndingSignals() noexcept { Hold(); }
    ~CHoldEndingSignals() { Release(); }
    CHoldEndingSignals(const CHoldEndingSignals&) = delete;
    CHoldEndingSignals& operator=(const CHoldEndingSignals&) = delete;

    // Lets the signals in (around a wait that may last for ever) and holds
    // them back again. errno is kept.
    void Release() noexcept;
    void Hold() noexcept;

private:
    sigset_t m_Previous;
    bool m_Held = false;
};

// Holds the ending signals back in the calling thread until
// ReleaseEndingSignals gets the mask kept in previous: a hold that outlives
// the scope that began it. False, holding nothing, when the mask cannot be
// changed.
bool HoldEndingSignals(sigset_t& previous) noexcept;
// Puts the mask back as it was before the hold (errno is kept); one that
// arrived meanwhile acts now.
void ReleaseEndingSignals(const sigset_t& previous) noexcept;

// What an output being written would leave behind, in one directory.
struct UnfinishedOutput
{
    int directory;             // descriptor of the directory holding both names
    const char* temporaryName; // its temporary file ("" for none)
    const char* createdName;   // the file the output created ("" for none)
    FileIdentity created;      // that file's: removed only while its name holds it
};

// Records the output in record (-1: a fresh record), so that an ending signal
// removes what it names; the record to update or forget it by later, or -1
// when every record is taken (the output is then not looked after). Called
// with the ending signals held, so that no signal falls between a file's
// creation and its record.
int RecordUnfinishedOutput(int record, const UnfinishedOutput& output) noexcept;
// Forgets the record (-1 is fine); with the ending signals held as above.
void ForgetUnfinishedOutput(int record) noexcept;

// Makes the ending signals remove the files the recorded outputs of this
// process would leave behind, then end the process by that very signal as
// its default action does; a signal ignored from the start (nohup, a
// background job) stays ignored, and one with a handler of its own keeps it.
// SIGXFSZ is ignored, so that a write beyond the file-size limit fails with
// EFBIG instead of ending the process. Only threads that do not hold these
// signals back take them: those started by CreateThread do. The fault
// signals (SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGSYS, SIGFPE, SIGILL) do the
// same when a process sent them (kill, abort), in a thread that takes the
// ending signals; a real fault ends the process by its signal as it would,
// with nothing cleared up.
void RemoveUnfinishedOutputsOnSignals() noexcept;
} // namespace ztplatform
