// The process functions over the platform's standard descriptors, signals
// and console.
#include "Process/ZtTLProcess.h"

#include "Platform/ZtPlatformConsole.h"
#include "Platform/ZtPlatformProcess.h"
#include "Platform/ZtPlatformSignals.h"

namespace ztstd
{
bool ReserveStandardDescriptors()
{
    return ztplatform::ReserveStandardDescriptors();
}

void CleanUpOnEndingSignals()
{
    ztplatform::RemoveUnfinishedOutputsOnSignals();
}

void PauseConsole()
{
    ztplatform::PauseConsole();
}
} // namespace ztstd
