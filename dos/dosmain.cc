// TOSWAP.EXE's entry from crt0.asm: the command line and the environment
// from the PSP, the heap up to the stack's room, then the run.
#include <cstdint>

#include "dos/int21.h"
#include "dos/libc.h"
#include "toolkit/parse.h"
#include "toswap/report.h"
#include "toswap/run.h"
#include "toswap/stop.h"

// The stack's room, below the top of the data segment: a run takes about
// 3 KiB of it.
enum { STACKROOM = 8192 };

static char TAIL[130];
static char* ARGS[66];

// DOS holds at most 127 characters of a command tail, and DOSBox passes
// 126: a tail this long may have lost its end (a /T, say).
enum { TAILCUT = 126 };
static uint8_t TAILLEN;

// Splits the command tail as DOS programs' start-up does: blanks and tabs
// between arguments, a stretch in double quotes belongs to one, its quotes
// dropped. Returns the argument count, program name included.
static int SPLITTAIL(uint16_t psp) {
  uint8_t len;
  FARCOPY(&len, psp, 0x80, 1);
  if (len > 127)
    len = 127;
  TAILLEN = len;
  FARCOPY(TAIL, psp, 0x81, len);
  TAIL[len] = '\0';
  static char PROGRAM[] = "TOSWAP";
  int argc = 0;
  ARGS[argc++] = PROGRAM;
  char* in = TAIL;
  char* out = TAIL;
  while (*in && argc < 65) {
    while (*in == ' ' || *in == '\t' || *in == '\r')
      in++;
    if (!*in)
      break;
    ARGS[argc++] = out;
    int quoted = 0;
    while (*in && (quoted || (*in != ' ' && *in != '\t' && *in != '\r'))) {
      if (*in == '"')
        quoted = !quoted;
      else
        *out++ = *in;
      in++;
    }
    if (*in)
      in++;
    *out++ = '\0';
  }
  ARGS[argc] = nullptr;
  return argc;
}

extern "C" int DOSMAIN(uint32_t psp) {
  uintptr_t sp;
  asm volatile("mov %%esp, %0" : "=r"(sp));
  DOSSETHEAP(reinterpret_cast<char*>(sp - STACKROOM));
  DOSBEFOREFATAL = [] { OUTFLUSH(); };
  uint16_t envseg;
  FARCOPY(&envseg, uint16_t(psp), 0x2C, 2);
  DOSSETENV(envseg);
  int argc = SPLITTAIL(uint16_t(psp));
  if (TAILLEN >= TAILCUT) {
    OUT("** ERROR **: the command line is %d characters or more, so DOS may have cut its end; shorten it"
        " (nothing was done)\n",
        int(TAILCUT));
    OUTFLUSH();
    return 1;
  }
  SETARGS(argc, ARGS);
  SETSIGNALS();
  int st = MAIN();
  // The stack went past its room: what the run did is not to be trusted.
  if (!DOSSTACKOK())
    DOSFATAL("** ERROR **: the program ran out of stack; its changes may be wrong\r\n", 2);
  return st;
}
