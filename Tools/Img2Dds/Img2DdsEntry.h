// The tool's entry point. On this platform the arguments arrive as the
// process's own UTF-8 (or raw) bytes; options are matched on them directly.
#pragma once

int wmain(int argc, char** argv);
