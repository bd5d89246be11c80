// wmain: starts the heaps and the image library, reads the command line,
// converts every input under a clock and reports on the debugger output. The
// exit status is a ZTSTD_ERRORS value.
#include "Img2DdsEntry.h"

#include "Base/ZtTLErrors.h"
#include "Clock/ZtTLClock.h"
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImageLoad.h"
#include "Img2DdsCommandLine.h"
#include "Img2DdsConvert.h"
#include "Img2DdsOptions.h"
#include "Process/ZtTLProcess.h"
#include "String/ZtTLText.h"

namespace
{
constexpr uint64_t kInitialMainHeapSize = 0x10000;

void ReportTotalTime(CClock& clock)
{
    clock.Update(false);
    char text[128];
    ztstd::SPrintF(text, sizeof text, "Total time: %.13f seconds.\r\n",
                   double(clock.m_Microseconds) / 1000000.0);
    ztstd::DebugPrint(text);
}

// Waits for a key where the options ask for it. The decoding process, whose
// work is done, is stopped first: nothing of it runs, outside every input's
// budget, for as long as the console waits.
void PauseIfAsked(const ConvertOptions& options)
{
    if (!options.pause)
        return;
    ShutdownImageLibrary();
    ztstd::PauseConsole();
}

int32_t Run(int argc, char** argv)
{
    ConvertOptions options;
    int32_t status = ParseCommandLine(argc, argv, options);
    if (status == ZTSTD_E_SUCCESS)
    {
        CClock clock;
        status = ConvertFiles(options);
        if (status == ZTSTD_E_SUCCESS)
        {
            ReportTotalTime(clock);
            PauseIfAsked(options);
            return status;
        }
    }
    options.inputs.Reset();
    options.outputs.Reset();
    options.unnamedOutputs.Reset();
    ztstd::PrintErrorText(status);
    ztstd::DebugPrint("\r\n");
    PauseIfAsked(options);
    return status;
}
} // namespace

int wmain(int argc, char** argv)
{
    if (argc < 2)
        return ZTSTD_E_INVALIDCALL;

    // The decoding process starts first, before anything is read, from a
    // fresh image of this program, whose main starts it as such.
    InitializeImageLibrary();
    ztstd::StartMainHeap(kInitialMainHeapSize, 1);
    ztstd::CreateFileHeap();

    // The options and their path lists are gone before the heaps stop.
    const int32_t status = Run(argc, argv);

    ShutdownImageLibrary();
    ztstd::DestroyFileHeap();
    ztstd::StopMainHeap();
    return status;
}
