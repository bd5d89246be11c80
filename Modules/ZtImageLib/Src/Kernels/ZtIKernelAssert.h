// The kernels' assertion: a failed check prints one line on standard output
// (file:line:column: Assertion failed: expression) and ends the process with
// abort. The reporter is ordinary baseline code shared by both compiled
// versions of the kernels. The printed expression is program output: the
// checks name their operands, split their conditions and keep their spacing
// so as to print the texts they do, and say so where they do it.
#pragma once

#include <source_location>
#include <type_traits>

namespace ztkernel
{

[[noreturn]] void KernelAssertFailed(const char* file, int line, int column, const char* expression);

} // namespace ztkernel

// The column is taken as a compile-time constant, so no code outside the
// per-version namespaces is involved.
#define ZTI_KERNEL_ASSERT(expression)                                                                        \
    ((expression)                                                                                            \
         ? (void)0                                                                                           \
         : ::ztkernel::KernelAssertFailed(                                                                   \
               __FILE__, __LINE__,                                                                           \
               std::integral_constant<int, std::source_location::current().column()>::value, #expression))
