// PackBits rows unpacked code by code.
#include "Image/ZtIPackBits.h"

#include <cstring>

bool UnpackBitsRow(const uint8_t* in, uint64_t inBytes, uint64_t& at, uint8_t* out, uint64_t rowBytes)
{
    for (uint64_t filled = 0; filled < rowBytes;)
    {
        if (at >= inBytes)
            return false;
        const int8_t code = static_cast<int8_t>(in[at++]);
        // The code -128 uses up only its own byte and adds nothing to the row.
        if (code == -128)
            continue;
        // For example, code 2 copies the next 3 bytes (run 3, stored 3), and code -3 repeats one
        // byte 4 times (run 4, stored 1).
        const uint64_t run = code >= 0 ? code + 1u : 1u - code;
        const uint64_t stored = code >= 0 ? run : 1;
        // Nothing is written until the run fits both the row and the input.
        if (run > rowBytes - filled || stored > inBytes - at)
            return false;
        if (out != nullptr && code >= 0)
            std::memcpy(out + filled, in + at, run);
        else if (out != nullptr)
            std::memset(out + filled, in[at], run);
        filled += run;
        at += stored;
    }
    return true;
}
