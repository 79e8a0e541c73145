#include "toolkit/getpw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "toolkit/words.h"

static char retpw[9];

// 32 random bits from the kernel. A password must never come from a
// guessable source, so when none can be had the program stops.
static uint32_t OSRANDOM() {
  uint32_t v;
  for (;;) {
    ssize_t n = getrandom(&v, sizeof v, 0);
    if (n == ssize_t(sizeof v))
      return v;
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, &v, sizeof v);
    close(fd);
    if (n == ssize_t(sizeof v))
      return v;
  }
  abort();
}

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
