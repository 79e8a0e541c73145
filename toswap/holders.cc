// The rule for which holders matter, the same on every host.
#include "toswap/holders.h"

#include "toswap/dospath.h"
#include "toswap/fsys.h"
#include "toswap/state.h"

int ISDOSBOX(const char* name) {
  static const char DOSBOX[] = "DOSBOX";
  for (int i = 0; DOSBOX[i]; i++)
    if (DOSUPPER(name[i]) != DOSBOX[i])
      return 0;
  return 1;
}

// How often a wait looks whether the holder has let go.
enum { POLL_MS = 200 };

int WAITCLOSED(HOLDER* h, long ms, long* waited) {
  int64_t start = NOWMS();
  for (;;) {
    HOLDERNOW(h);
    *waited = long(NOWMS() - start);
    if (h->pid == 0)
      return 1;
    if (STOPSIG || *waited >= ms)
      return 0;
    long left = ms - *waited;
    HOLDERPAUSE(int(left < long(POLL_MS) ? left : long(POLL_MS)));
  }
}
