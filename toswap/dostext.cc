#include "toswap/dostext.h"

#include <cerrno>
#include <cstring>

#include "toswap/fsys.h"

void DOSOPEN(DOSTEXT* t, SYSFILE fd) {
  t->fd = fd;
  t->pos = t->len = 0;
  t->end = 0;
  t->start = 1;
  t->nul = 0;
}

static const char BOM[] = "\xef\xbb\xbf";

// Refills the buffer. Returns 1 with data, 0 at the end, -1 on a failed read.
static int FILL(DOSTEXT* t) {
  if (t->end)
    return 0;
  for (;;) {
    ssize_t n = FS.read(t->fd, t->buf, sizeof t->buf);
    if (n < 0 && ERRINTR(errno))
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

// Skips a byte-order mark at the start; a read may bring fewer than three
// bytes, so the buffer is filled until the question is settled.
static int SKIPBOM(DOSTEXT* t) {
  t->start = 0;
  while (t->len < 3 && memcmp(t->buf, BOM, size_t(t->len)) == 0) {
    ssize_t n = FS.read(t->fd, t->buf + t->len, sizeof t->buf - size_t(t->len));
    if (n < 0 && ERRINTR(errno))
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    t->len += int(n);
  }
  if (t->len >= 3 && memcmp(t->buf, BOM, 3) == 0)
    t->pos = 3;
  return 0;
}

int DOSLINE(DOSTEXT* t, char line[LINESIZE], long* full) {
  long len = 0;
  int any = 0;
  t->nul = 0;
  t->over = 0;
  if (t->start) {
    if (t->pos >= t->len && FILL(t) < 0)
      return -1;
    if (SKIPBOM(t) < 0)
      return -1;
  }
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
    if (c == '\0')
      t->nul = 1;
    if (len < LINEMAX)
      line[len] = c;
    else if (len == LINEMAX)
      t->over = c;
    len++;
  }
  line[len < long(LINEMAX) ? len : long(LINEMAX)] = '\0';
  *full = len;
  if (!any)
    return 0;
  return 1;
}
