#include "toswap/dostext.h"

#include <cerrno>
#include <cstdint>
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

// Four bytes anywhere, read and written in one move (a memcpy of four
// becomes a string instruction's set-up here).
typedef uint32_t WORD4 [[gnu::may_alias, gnu::aligned(1)]];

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
    // The buffer's bytes through pointers; a byte above 1Ah (none of NUL,
    // LF, CR, Ctrl-Z) is kept at once: most of a line's bytes take that
    // short way.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(t->buf);
    const unsigned char *s = b + t->pos, *e = b + t->len;
    int done = 0;
    while (s < e) {
      // Four bytes at a time while they fit the line: a word whose bytes
      // are all above 1Ah is kept whole; else the bytes before its first
      // one below 1Bh (the lowest flagged byte: no borrow reaches it) are.
      if (e - s >= 4 && len <= long(LINEMAX) - 4) {
        uint32_t w = *reinterpret_cast<const WORD4*>(s);
        *reinterpret_cast<WORD4*>(line + len) = w;
        uint32_t low = (w - 0x1b1b1b1bu) & ~w & 0x80808080u;
        if (low == 0) {
          s += 4;
          len += 4;
          continue;
        }
        int k = __builtin_ctz(low) >> 3;
        s += k;
        len += k;
      }
      unsigned char c = *s++;
      if (c <= 0x1a) {
        if (c == 0x1a) {
          t->end = 1;
          s = e;
          done = 1;
          break;
        }
        if (c == '\r')
          continue;
        if (c == '\n') {
          any = done = 1;
          break;
        }
        if (c == '\0')
          t->nul = 1;
      }
      if (len < LINEMAX)
        line[len] = char(c);
      else if (len == LINEMAX)
        t->over = char(c);
      len++;
    }
    t->pos = int(s - b);
    if (done)
      break;
  }
  any |= len > 0;
  line[len < long(LINEMAX) ? len : long(LINEMAX)] = '\0';
  *full = len;
  if (!any)
    return 0;
  return 1;
}
