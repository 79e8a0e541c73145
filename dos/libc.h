// What TOSWAP.EXE's own runtime offers its start beside the C routines.
#ifndef DOS_LIBC_H_
#define DOS_LIBC_H_

#include <cstddef>
#include <cstdint>

extern "C" size_t strlen(const char* s);

// Copies the environment block at envseg:0 into the data segment, for getenv.
void DOSSETENV(uint16_t envseg);

// Lets the heap grow up to end (the stack's room begins there).
void DOSSETHEAP(char* end);

// What is left to allocate.
size_t DOSHEAPLEFT();

// Writes text to standard error and ends the program with status.
[[noreturn]] void DOSFATAL(const char* text, int status);

#endif  // DOS_LIBC_H_
