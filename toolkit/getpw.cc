#include "toolkit/getpw.h"

#include <cstring>

#include "toolkit/osrandom.h"
#include "toolkit/words.h"

static char retpw[9];

static uint32_t (*SOURCE)() = OSRANDOM;

void SETPWSOURCE(uint32_t (*draw)()) { SOURCE = draw ? draw : OSRANDOM; }

// A word number, uniform over the table: draws at or above the largest
// multiple of 1105 that fits in 32 bits are drawn again.
static int DRAWWORD() {
  const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % PWWORDS);
  for (;;) {
    uint32_t v = SOURCE();
    if (v < limit)
      return int(v % PWWORDS);
  }
}

char* GETPW() {
  int a = DRAWWORD();
  int b = DRAWWORD();
  memcpy(retpw, pass + 4 * a, 4);
  memcpy(retpw + 4, pass + 4 * b, 4);
  retpw[8] = '\0';
  return retpw;
}
