// The foundation library's view of the process around the tool: the
// standard descriptors at start-up and the console's "pause" at exit.
#pragma once

namespace ztstd
{
// Makes sure no file opened later can be given a standard descriptor's number
// (console text would otherwise reach it); to be called at start-up before
// anything opens a file. False when that cannot be made sure of; nothing
// changes then.
bool ReserveStandardDescriptors();

// Prompts "Press any key to continue . . ." on the console and waits for the
// user; returns at once when no one can answer (input is not a terminal).
void PauseConsole();
} // namespace ztstd
