// The program's worker roles, in a list each links itself into as the
// program starts; and the hand-over of a start as a worker in main.
#include "Process/ZtTLWorkerRole.h"

#include "Base/ZtTLErrors.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ztstd
{
namespace
{
// Constant-initialised, so that a role made by any static initialiser finds
// the list ready.
constinit const CWorkerRole* g_FirstRole = nullptr;
bool g_RunsItsWorkers = false;
} // namespace

CWorkerRole::CWorkerRole(const char* name, WorkerPreparation prepare, WorkerMain main, void* context)
    : m_Name(name), m_Prepare(prepare), m_Main(main), m_Context(context), m_Next(g_FirstRole)
{
    g_FirstRole = this;
}

const CWorkerRole* CWorkerRole::Find(const char* name)
{
    for (const CWorkerRole* role = g_FirstRole; role != nullptr; role = role->m_Next)
        if (std::strcmp(role->m_Name, name) == 0)
            return role;
    return nullptr;
}

void RunWorkerIfStartedAsOne(int argc, char** argv)
{
    g_RunsItsWorkers = true;
    const CWorkerRole* role = argc >= 1 && argv[0] != nullptr ? CWorkerRole::Find(argv[0]) : nullptr;
    if (role == nullptr)
        return;
    ztplatform::PlatformRunStartedWorker(argc, argv, role->Preparation(), role->Main(), role->Context());
    // Not a start the program made itself: a call it does not take. (It
    // ends here, so that a run by a worker's name never does a run's work.)
    std::fprintf(stderr, "%s: only its own program starts a process by this name, as a worker of its own.\n",
                 argv[0]);
    _exit(ZTSTD_E_INVALIDCALL);
}

bool ProgramRunsItsWorkers()
{
    return g_RunsItsWorkers;
}
} // namespace ztstd
