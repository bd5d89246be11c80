// The command line of img2dds: the option table, the -outfile pairing and the
// default output names. Options are matched on the argument bytes with A-Z
// folding only, so file names that are not valid UTF-8 pass through untouched.
#pragma once

#include "Img2DdsOptions.h"

#include <cstdint>

// Reads argv[1 .. argc-1] into options and gives every input without an
// explicit output its default name. Returns 0 to go on with the conversion,
// otherwise the status the run ends with (6 for an invalid call, 1 when a path
// could not be stored). Diagnostics go to the debugger output.
int32_t ParseCommandLine(int argc, const char* const* argv, ConvertOptions& options);

// The default output of an input path: the path without the extension of its
// last component, plus ".dds". Returns false, leaving name empty, when that
// name would not fit in a path on this platform.
bool MakeDefaultOutputName(const char* inputPath, CString& name);
