// Path helpers on Linux, where '/' is the only separator ('\' is an ordinary
// file-name byte) and paths are UTF-8 or raw bytes.
#pragma once

namespace ztplatform
{
// Removes the extension of the last path component in place: from the
// component's last '.' on. Leading dots do not count, so ".profile", "." and
// ".." are kept whole and ".profile.bak" becomes ".profile". Returns path.
char* PathRemoveExtension(char* path);
} // namespace ztplatform
