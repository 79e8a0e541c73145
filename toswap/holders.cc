// The rule for which holders matter, the same on every host.
#include "toswap/holders.h"

#include <cstdlib>

#include "toswap/dospath.h"
#include "toswap/fsys.h"
#include "toswap/state.h"

// A prefix test, so "dosbox-x" passes too.
int ISDOSBOX(const char* name) {
  static const char DOSBOX[] = "DOSBOX";
  for (int i = 0; DOSBOX[i]; i++)
    if (DOSUPPER(name[i]) != DOSBOX[i])
      return 0;
  return 1;
}

int BOARDEMULATOR(int pid, const char* name) {
  if (!ISDOSBOX(name))
    return 0;
  const char* only = getenv("TOSWAP_TEST_DOSBOXES");
  if (only == nullptr)
    return 1;
  for (const char* at = only; *at;) {
    if (*at < '0' || *at > '9') {
      at++;
      continue;
    }
    long listed = 0;
    // Further digits are dropped from nine digits on, so the value stays at most 999999999 and
    // fits a 32-bit long.
    for (; *at >= '0' && *at <= '9'; at++)
      listed = listed < 100000000L ? listed * 10 + (*at - '0') : listed;
    if (listed == pid)
      return 1;
  }
  return 0;
}

// How often a wait looks whether the holder has let go.
enum { POLL_MS = 200 };

// Looks before it checks the time, so even ms 0 gets one look. A pid of -1 counts as held and is
// waited for.
int WAITCLOSED(HOLDER* h, long ms, long* waited) {
  int64_t start = NOWMS();
  for (;;) {
    HOLDERNOW(h);
    *waited = long(NOWMS() - start);
    if (h->pid == 0)
      return 1;
    if (STOPSIG || *waited >= ms)
      return 0;
    // The last pause is cut to the time left: 500 ms gives about 200, 200 and 100.
    long left = ms - *waited;
    HOLDERPAUSE(int(left < long(POLL_MS) ? left : long(POLL_MS)));
  }
}
