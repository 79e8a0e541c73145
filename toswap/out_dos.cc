// DOS: the report goes out through int 21h, 40h, on handle 1.
#include "toswap/outsys.h"

#include "dos/int21.h"
#include "toswap/fsys.h"

int OUTSYSTTY(int fd, int* utf8) {
  // The console shows code page 437 itself; only control bytes need care.
  *utf8 = 0;
  DOSREGS r = {0x4400, uint16_t(fd), 0, 0, 0, 0};
  return !INT21(&r) && (r.dx & 0x80) && (r.dx & 0x02);
}

int OUTSYSWRITE(int fd, const char* buf, size_t n) {
  while (n > 0) {
    uint16_t part = uint16_t(n > 0x4000 ? 0x4000 : n);
    DOSREGS r = {0x4000, uint16_t(fd), part, OFS(buf), 0, 0};
    DOSWRITES++;
    if (INT21(&r) || r.ax == 0)
      return -1;  // an error, or the disk is full
    buf += r.ax;
    n -= r.ax;
  }
  return 0;
}
