// Process entry: runs the decoding process where this process was started
// as that; otherwise makes sure no file the tool opens can take a standard
// descriptor and that a signal ending the run leaves no unfinished output
// behind, then hands the command line, as UTF-8 arguments, to wmain.
#include "Base/ZtTLErrors.h"
#include "Img2DdsEntry.h"
#include "Process/ZtTLProcess.h"
#include "Process/ZtTLWorkerRole.h"

int main(int argc, char** argv)
{
    // The tool starts its decoding process afresh from this program.
    ztstd::RunWorkerIfStartedAsOne(argc, argv);
    // With standard output closed, the first output file would otherwise get
    // descriptor 1 and the console text would be written into it.
    if (!ztstd::ReserveStandardDescriptors())
        return ZTSTD_E_INTERNALERROR;
    ztstd::CleanUpOnEndingSignals();
    return wmain(argc, argv);
}
