// DOS: the program runs inside the emulator, beside no other program, so
// there is no emulator holding a file to watch for.
#include "toswap/holders.h"

void WATCHFILE(SYSFILE, HOLDER* h) {
  h->pid = 0;
  h->name[0] = '\0';
}
int WATCHOPENS(HOLDER* h) {
  h->pid = 0;
  return 0;
}
int DOSBOXABOUT() { return 0; }
int WATCHOPENED() { return 0; }
int TOUCHED() { return 0; }
void UNWATCH() {}
void HOLDERNOW(HOLDER* h) { h->pid = 0; }
void HOLDERPAUSE(int) {}
const char* UNSEEN() { return nullptr; }
const char* VIEWUNSEEN() { return nullptr; }
