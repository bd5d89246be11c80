// Process entry: makes sure no file the tool opens can take a standard
// descriptor and that a signal ending the run leaves no unfinished output
// behind, then hands the command line, as UTF-8 arguments, to wmain.
#include "Base/ZtTLErrors.h"
#include "Img2DdsEntry.h"
#include "Process/ZtTLProcess.h"

int main(int argc, char** argv)
{
    // With standard output closed, the first output file would otherwise get
    // descriptor 1 and the console text would be written into it.
    if (!ztstd::ReserveStandardDescriptors())
        return ZTSTD_E_INTERNALERROR;
    ztstd::CleanUpOnEndingSignals();
    return wmain(argc, argv);
}
