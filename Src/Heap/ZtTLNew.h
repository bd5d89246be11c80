// The program's allocation operator: new (kind, source file, line). It takes
// its block from the main heap while that is started, else from malloc, and
// gives null on failure instead of throwing; the new-expression then yields
// null without constructing anything. The kind, file and line are accepted
// for the record and not used.
//
// Call sites write ZT_NEW T(...) or ZT_NEW T[n] and test the result for null.
// Blocks are freed with plain delete, which the program routes back to the
// heap that made them. Types aligned to more than 32 bytes are not served
// (the expression yields null).
#pragma once

#include <cstddef>
#include <new>

// Block kind that every call site passes.
inline constexpr int kZtNewBlockKind = 0;

void* operator new(std::size_t size, int kind, const char* file, int line) noexcept;
void* operator new[](std::size_t size, int kind, const char* file, int line) noexcept;
void* operator new(std::size_t size, std::align_val_t alignment, int kind, const char* file,
                   int line) noexcept;
void* operator new[](std::size_t size, std::align_val_t alignment, int kind, const char* file,
                     int line) noexcept;

// Called only when a constructor run by the forms above throws.
void operator delete(void* block, int kind, const char* file, int line) noexcept;
void operator delete[](void* block, int kind, const char* file, int line) noexcept;
void operator delete(void* block, std::align_val_t alignment, int kind, const char* file, int line) noexcept;
void operator delete[](void* block, std::align_val_t alignment, int kind, const char* file,
                       int line) noexcept;

// new-expression through the program's operator, tagged with the call site.
#define ZT_NEW new (kZtNewBlockKind, __FILE__, __LINE__)
