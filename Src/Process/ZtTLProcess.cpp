// The process functions over the platform's standard descriptors and console.
#include "Process/ZtTLProcess.h"

#include "Platform/ZtPlatformConsole.h"
#include "Platform/ZtPlatformProcess.h"

namespace ztstd
{
bool ReserveStandardDescriptors()
{
    return ztplatform::ReserveStandardDescriptors();
}

void PauseConsole()
{
    ztplatform::PauseConsole();
}
} // namespace ztstd
