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

// Whether the stack has stayed out of the guard below its room.
int DOSSTACKOK();

// Ends the program with status (crt0.asm), the report's handles closed.
extern "C" [[noreturn]] void DOSEND(int status);

// Ends the program with status after text on standard output, where the
// report goes: DOSBEFOREFATAL (when set) first sends what the report holds.
[[noreturn]] void DOSFATAL(const char* text, int status);
extern void (*DOSBEFOREFATAL)();

#endif  // DOS_LIBC_H_
