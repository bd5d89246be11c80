// Entry point of img2dds. Without arguments the run is an invalid call.
#include "Img2DdsEntry.h"

namespace
{
constexpr int kStatusInvalidCall = 6;
}

int wmain(int argc, char** argv)
{
    (void)argv;
    if (argc < 2)
        return kStatusInvalidCall;
    return kStatusInvalidCall;
}
