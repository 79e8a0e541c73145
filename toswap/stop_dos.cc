// DOS: Ctrl-C and Ctrl-Break through an INT 23h handler, the BIOS's INT 1Bh
// and a look for ^C in the keyboard buffer at each timer tick (for a DOS
// that calls no INT 23h), and an INT 24h handler that fails the call, so
// that "Abort, Retry, Fail?" never stops an unattended event (crt0.asm
// holds them all; DOSEND puts the BIOS's vectors back).
#include "toswap/stop.h"

#include "dos/int21.h"
#include "toswap/state.h"

extern "C" void DOSHOOKS();

void SETSIGNALS() {
  DOSHOOKS();
  // Break checking on: Ctrl-C is seen at every DOS call, not only at the
  // console's, so a long area does not make it wait.
  DOSREGS r = {0x3301, 0, 0, 1, 0, 0};
  INT21(&r);
}
