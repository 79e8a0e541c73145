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

// The next line when the buffer holds the whole of it, its line feed too,
// and it is an ordinary one: at most LINEMAX bytes, none below 1Bh but a
// CR before the line feed. Its end is found by a string instruction's
// scan and its bytes are looked at four at a time. Returns 1 with the
// line delivered, 0 (nothing taken) for DOSLINE's byte-by-byte way.
static int QUICKLINE(DOSTEXT* t, char line[LINESIZE], long* full) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(t->buf);
  const unsigned char *s = b + t->pos, *e = b + t->len;
  if (s >= e)
    return 0;
  const unsigned char* lf = static_cast<const unsigned char*>(memchr(s, '\n', size_t(e - s)));
  if (lf == nullptr)
    return 0;
  const unsigned char* end = lf > s && lf[-1] == '\r' ? lf - 1 : lf;
  size_t n = size_t(end - s);
  if (n > LINEMAX)
    return 0;
  const unsigned char* p = s;
  for (size_t k = n >> 2; k > 0; k--, p += 4) {
    uint32_t w = *reinterpret_cast<const WORD4*>(p);
    if ((w - 0x1b1b1b1bu) & ~w & 0x80808080u)
      return 0;
  }
  for (; p < end; p++)
    if (*p <= 0x1a)
      return 0;
  memcpy(line, s, n);
  line[n] = '\0';
  t->pos = int(lf + 1 - b);
  *full = long(n);
  return 1;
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
  if (QUICKLINE(t, line, full))
    return 1;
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
