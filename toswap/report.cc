#include "toswap/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "toswap/outsys.h"
#include "toswap/state.h"
#include "toswap/termshow.h"

int REPORTFAILED = 0;

static int OUTFD = 1;
// -1: not yet known; 0: a file or pipe; 1: a terminal.
static int OUTTTY = -1;
// The terminal's locale speaks UTF-8 (known once OUTTTY is).
static int OUTUTF8 = 0;
static char OBUF[OUTBUFSIZE];
static size_t OLEN = 0;

int OUTISTTY() {
  if (OUTTTY < 0)
    OUTTTY = OUTSYSTTY(OUTFD, &OUTUTF8);
  return OUTTTY;
}

int OUTFLUSH() {
  if (OLEN > 0 && !REPORTFAILED && OUTSYSWRITE(OUTFD, OBUF, OLEN) != 0)
    REPORTFAILED = 1;
  OLEN = 0;
  return REPORTFAILED ? -1 : 0;
}

void OUTTARGET(int fd) {
  OUTFD = fd < 0 ? 1 : fd;
  OUTTTY = -1;
  OLEN = 0;
  REPORTFAILED = 0;
}

void OUTBYTES(const char* s, size_t n) {
  while (n > 0 && !REPORTFAILED) {
    // Copy up to the next line feed in one piece, then the line feed as CR LF.
    const char* lf = static_cast<const char*>(memchr(s, '\n', n));
    size_t run = lf ? size_t(lf - s) : n;
    size_t room = sizeof OBUF - OLEN;
    if (room < 2 || (run > room - 2 && run < sizeof OBUF - 2)) {
      if (OUTFLUSH() < 0)
        return;
      continue;
    }
    if (run > room - 2)
      run = room - 2;
    memcpy(OBUF + OLEN, s, run);
    OLEN += run;
    s += run;
    n -= run;
    if (n > 0 && *s == '\n') {
      OBUF[OLEN++] = '\r';
      OBUF[OLEN++] = '\n';
      s++;
      n--;
    }
  }
}

void OUTRAW(const char* s, size_t n) {
  // Bytes that fit a buffer go out in one write, as OUTBYTES keeps them.
  if (n <= sizeof OBUF && n > sizeof OBUF - OLEN && OUTFLUSH() < 0)
    return;
  while (n > 0 && !REPORTFAILED) {
    size_t room = sizeof OBUF - OLEN;
    if (room == 0) {
      if (OUTFLUSH() < 0)
        return;
      continue;
    }
    size_t k = n < room ? n : room;
    memcpy(OBUF + OLEN, s, k);
    OLEN += k;
    s += k;
    n -= k;
  }
}

char* OUTROOM(size_t n) {
  if (n > sizeof OBUF - OLEN && OUTFLUSH() < 0)
    return nullptr;
  if (REPORTFAILED)
    return nullptr;
  char* p = OBUF + OLEN;
  OLEN += n;
  return p;
}

void OUTSAFE(const char* s, size_t n) {
  if (!OUTISTTY()) {
    OUTBYTES(s, n);
    return;
  }
  char shown[256 * SHOWMAX];
  while (n > 0 && !REPORTFAILED) {
    size_t k = 0;
    for (; n > 0 && k + SHOWMAX <= sizeof shown; s++, n--)
      k += SHOWBYTE(static_cast<unsigned char>(*s), OUTUTF8, shown + k);
    OUTBYTES(shown, k);
  }
}

void OUTSAFES(const char* s) { OUTSAFE(s, strlen(s)); }

// Formats fmt with ap into the report.
static void VOUT(const char* fmt, va_list ap) {
  char tmp[2048];
  int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
  if (n > 0)
    OUTBYTES(tmp, size_t(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1);
}

void OUT(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VOUT(fmt, ap);
  va_end(ap);
}

void OUTPATH(const char* lead, const char* path, const char* fmt, ...) {
  OUTBYTES(lead, strlen(lead));
  OUTSAFES(path);
  va_list ap;
  va_start(ap, fmt);
  VOUT(fmt, ap);
  va_end(ap);
}

void OUTPROGRESS() {
  if (OUTISTTY())
    OUTFLUSH();
}
