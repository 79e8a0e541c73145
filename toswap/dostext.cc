#include "toswap/dostext.h"

#include <cerrno>

#include "toswap/fsys.h"

void DOSOPEN(DOSTEXT* t, int fd) {
  t->fd = fd;
  t->pos = t->len = 0;
  t->end = 0;
}

// Refills the buffer. Returns 1 with data, 0 at the end, -1 on a failed read.
static int FILL(DOSTEXT* t) {
  if (t->end)
    return 0;
  for (;;) {
    ssize_t n = FS.read(t->fd, t->buf, sizeof t->buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0) {
      t->end = 1;
      return 0;
    }
    t->pos = 0;
    t->len = int(n);
    return 1;
  }
}

int DOSLINE(DOSTEXT* t, char line[LINESIZE], long* full) {
  long len = 0;
  int any = 0;
  for (;;) {
    if (t->pos >= t->len) {
      int r = FILL(t);
      if (r < 0)
        return -1;
      if (r == 0)
        break;
    }
    char c = t->buf[t->pos++];
    if (c == '\x1a') {
      t->end = 1;
      t->pos = t->len;
      break;
    }
    if (c == '\r')
      continue;
    any = 1;
    if (c == '\n')
      break;
    if (len < LINEMAX)
      line[len] = c;
    len++;
  }
  line[len < long(LINEMAX) ? len : long(LINEMAX)] = '\0';
  *full = len;
  if (!any)
    return 0;
  return 1;
}
