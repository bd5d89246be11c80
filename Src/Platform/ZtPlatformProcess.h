// The process's standard descriptors on Linux.
#pragma once

namespace ztplatform
{
// Opens /dev/null on every one of the descriptors 0, 1 and 2 that is closed,
// so that no file opened later is given a standard descriptor's number (and
// console text, debugger output or reads of standard input then reach that
// file instead). To be called at start-up before anything opens a file.
// False when /dev/null cannot be opened; descriptors then stay as they were.
bool ReserveStandardDescriptors() noexcept;
} // namespace ztplatform
