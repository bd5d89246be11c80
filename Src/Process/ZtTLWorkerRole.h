// The kinds of worker process a program starts (ZtTLWorkerProcess.h), each
// known by its name. A worker starts from a fresh image of its parent's
// program, under that name: the program's main hands every start to
// RunWorkerIfStartedAsOne first thing, which runs the worker of that name.
// Each role is a static object of the program, so that every start of it
// knows every role by the time main runs.
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"

namespace ztstd
{
using ztplatform::WorkerMain;
using ztplatform::WorkerPreparation;

class CWorkerRole
{
public:
    // A worker of this role runs prepare(context) (when given), then
    // main(socket, context). name is its command line's first word, unique in
    // the program; context must mean the same thing in every start of the
    // program (null, or a static object's address).
    CWorkerRole(const char* name, WorkerPreparation prepare, WorkerMain main, void* context);
    CWorkerRole(const CWorkerRole&) = delete;
    CWorkerRole& operator=(const CWorkerRole&) = delete;

    const char* Name() const { return m_Name; }
    WorkerPreparation Preparation() const { return m_Prepare; }
    WorkerMain Main() const { return m_Main; }
    void* Context() const { return m_Context; }

    // The program's role of that name, or null.
    static const CWorkerRole* Find(const char* name);

private:
    const char* m_Name;
    WorkerPreparation m_Prepare;
    WorkerMain m_Main;
    void* m_Context;
    const CWorkerRole* m_Next;
};

// In a program's main, first thing: where this process was started as a
// worker of one of the program's roles, runs that worker and ends. A process
// that bears a role's name but was not started so by its parent says so on
// standard error and ends with ZTSTD_E_INVALIDCALL. Otherwise returns at
// once; from then on, this program may start workers.
void RunWorkerIfStartedAsOne(int argc, char** argv);

// Whether this program's main handed its start to RunWorkerIfStartedAsOne,
// without which a fresh start of the program would run the program itself
// instead of a worker.
bool ProgramRunsItsWorkers();
} // namespace ztstd
