#include "toswap/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int REPORTFAILED = 0;

static int OUTFD = 1;
// -1: not yet known; 0: a file or pipe; 1: a terminal, which sees progress.
static int OUTTTY = -1;
static char OBUF[1 << 16];
static size_t OLEN = 0;

int OUTFLUSH() {
  size_t done = 0;
  while (done < OLEN && !REPORTFAILED) {
    ssize_t n = write(OUTFD, OBUF + done, OLEN - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      REPORTFAILED = 1;
      break;
    }
    done += size_t(n);
  }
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

void OUT(const char* fmt, ...) {
  char tmp[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0)
    return;
  OUTBYTES(tmp, size_t(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1);
}

void OUTPROGRESS() {
  if (OUTTTY < 0)
    OUTTTY = isatty(OUTFD) ? 1 : 0;
  if (OUTTTY)
    OUTFLUSH();
}
