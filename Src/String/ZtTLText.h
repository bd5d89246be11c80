// Text and memory primitives of the foundation library: zero-terminated
// UTF-8 byte strings, UTF-8 <-> UTF-16 conversions with their length
// functions, the command-line compare and number parsers, memory copy and
// fill, a bounded formatter, a sleep and the debugger output.
//
// Every function that writes text into a caller's buffer takes a capacity and
// terminates inside it, cutting the text when it does not fit. UTF-16 is held
// in 16-bit units: uint16_t or char16_t (wchar_t is 32-bit on this platform).
#pragma once

#include <cstdint>

static_assert(sizeof(char16_t) == 2, "UTF-16 text needs 16-bit units");

namespace ztstd
{
// ---- Byte strings -------------------------------------------------------

// Compares byte by byte as signed 8-bit values: the first difference decides
// (a byte minus b byte); 0 when both end together.
int32_t StrCmp(const char* a, const char* b);

// Copies at most n bytes of src, then always a terminator: up to n + 1 bytes.
char* StrNCpy(char* dst, const char* src, int32_t n);

// Appends at most n bytes of src at the end of dst, then a terminator: up to
// n + 1 bytes past the old end.
char* StrNCat(char* dst, const char* src, int32_t n);

uint64_t StrLen(const char* s);

// Capacity that holds any u64 in any base from 2 up, with the terminator.
inline constexpr uint32_t kUInt64TextCapacity = 65;

// Digits of value in base 2..36, most significant first, upper-case letters
// above 9, terminated within capacity. An unsupported base writes "".
char* UInt64ToString(uint64_t value, char* buffer, uint32_t base, uint32_t capacity);

// ---- Command-line text --------------------------------------------------
// Each comes for UTF-16 units and for the raw bytes of a command-line
// argument; both behave the same on ASCII.

// Compares unit by unit after folding A-Z (only) to lower case; returns the
// folded a unit minus the folded b unit at the first difference.
int32_t WStrICmp(const char16_t* a, const char16_t* b);
int32_t WStrICmp(const char* a, const char* b);

// Skips blanks (9-13, 32), one optional sign, then decimal digits with
// 32-bit wrap-around. Null or no digits give 0.
int32_t WToI(const char16_t* text);
int32_t WToI(const char* text);

// The longest numeric prefix after blanks as a double ("C" locale); 0.0 for
// null or no number.
double WToF(const char16_t* text);
double WToF(const char* text);

// ---- UTF conversions ----------------------------------------------------
// Malformed UTF-8 (a lead byte announcing more than 4 bytes, or a missing
// continuation byte) decodes to the pair 0xDBBF 0xDFFF; a sequence cut short
// by the terminator ends the text. No function reads past the terminator.

// UTF-16 -> UTF-8 into capacity bytes; returns the bytes written without the
// terminator. Capacity 0 writes nothing.
uint32_t Utf16ToUtf8(char* dst, const uint16_t* src, uint32_t capacity);
// Same conversion in the argument order (source, destination, capacity);
// returns dst. A capacity of 0 or below writes nothing.
char* Utf16ToUtf8(const char16_t* src, char* dst, int32_t capacity);

// UTF-8 -> UTF-16 into capacity units; returns the units written without the
// terminator. Capacity 0 writes nothing.
uint32_t Utf8ToUtf16(uint16_t* dst, const char* src, uint32_t capacity);
uint32_t Utf8ToUtf16(char16_t* dst, const char* src, uint32_t capacity);

// Bytes of the UTF-8 form of src, terminator included; 0xFFFFFFFF when the
// count does not fit 32 bits.
uint32_t Utf8LengthOfUtf16(const uint16_t* src);
uint32_t Utf8LengthOfUtf16(const char16_t* src);

// BYTES (two per unit) of the UTF-16 form of src, terminator included.
uint64_t Utf16LengthOfUtf8(const char* src);

// ---- Memory, formatting, time, diagnostics ------------------------------

// Copies n bytes forward; the areas must not overlap.
void* MemCpy(void* dst, const void* src, uint64_t n);

// Fills n bytes with the low byte of value.
void MemSet(void* dst, int32_t value, uint64_t n);

// printf-style formatting into size bytes, always terminated (when size > 0).
// Returns the characters written, or -1 when the text was cut (or size is 0).
int32_t SPrintF(char* buffer, uint64_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Suspends the calling thread; 0 only yields.
void Sleep(uint32_t milliseconds);

// Writes UTF-8 text to the debugger output (standard error on this platform).
void DebugPrint(const char* text);
} // namespace ztstd
