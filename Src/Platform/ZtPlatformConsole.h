// The console's "pause" on Linux: a prompt on standard output and a wait for
// one line of standard input.
#pragma once

namespace ztplatform
{
// Prints "Press any key to continue . . ." and waits for a line on standard
// input. Returns at once at end of input or when standard input is not a
// terminal (a script or pipe must never hang on it).
void PauseConsole();
} // namespace ztplatform
