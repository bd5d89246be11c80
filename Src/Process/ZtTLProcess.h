// The foundation library's view of the process around the tool: the
// standard descriptors and the signals at start-up, and the console's "pause"
// at exit.
#pragma once

namespace ztstd
{
// Makes sure no file opened later can be given a standard descriptor's number
// (console text would otherwise reach it); to be called at start-up before
// anything opens a file. False when that cannot be made sure of; nothing
// changes then.
bool ReserveStandardDescriptors();

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of the
// output being written and a file it created before the process ends by that
// signal (one ignored from the start stays ignored), and a write beyond the
// file-size limit fail instead of ending the process (SIGXFSZ ignored). To be
// called at start-up.
void CleanUpOnEndingSignals();

// Prompts "Press any key to continue . . ." on the console and waits for the
// user; returns at once when no one can answer (input is not a terminal).
void PauseConsole();
} // namespace ztstd
