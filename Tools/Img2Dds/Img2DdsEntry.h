// The tool's entry point. On this platform the arguments arrive as the
// process's own bytes (UTF-8 or raw); options are matched on them directly and
// paths are passed on unconverted.
#pragma once

int wmain(int argc, char** argv);
