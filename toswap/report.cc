#include "toswap/report.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "toswap/state.h"
#include "toswap/termshow.h"

int REPORTFAILED = 0;

static int OUTFD = 1;
// -1: not yet known; 0: a file or pipe; 1: a terminal.
static int OUTTTY = -1;
// The terminal's locale speaks UTF-8 (known once OUTTTY is).
static int OUTUTF8 = 0;
static char OBUF[1 << 16];
static size_t OLEN = 0;

// After a stop, how long the report may keep the run waiting for a reader.
enum { STOPGRACE_MS = 1000 };

// Asks the locale of the environment, then puts the C locale back, so no
// other routine sees a change.
static int LOCALEUTF8() {
  int utf8 = 0;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* cs = nl_langinfo(CODESET);
    utf8 = cs != nullptr && strcmp(cs, "UTF-8") == 0;
  }
  setlocale(LC_CTYPE, "C");
  return utf8;
}

int OUTISTTY() {
  if (OUTTTY < 0) {
    OUTTTY = isatty(OUTFD) ? 1 : 0;
    OUTUTF8 = OUTTTY ? LOCALEUTF8() : 0;
  }
  return OUTTTY;
}

// Waits until the report can take bytes; 1 when it can, 0 when the run is
// to stop and it cannot. Without a stop, waits as long as it takes, but a
// stop signal ends the wait (the signals are held back between the check
// and the wait, so none slips through). A stop that came during this flush
// cuts the report at once if the output is full; one that came before it
// (the totals of a stopped run) allows STOPGRACE_MS.
static int WAITOUT(int stopped_before) {
  struct pollfd p = {OUTFD, POLLOUT, 0};
  for (;;) {
    if (STOPSIG)
      return poll(&p, 1, stopped_before ? STOPGRACE_MS : 0) > 0;
    sigset_t old;
    sigprocmask(SIG_BLOCK, &STOPMASK, &old);
    int r = STOPSIG ? -1 : ppoll(&p, 1, nullptr, &old);
    int err = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // A poll that fails for another reason is left to the write to report.
    if (r >= 0 || (err != EINTR && !STOPSIG))
      return 1;
  }
}

int OUTFLUSH() {
  const int stopped_before = STOPSIG;
  size_t done = 0;
  while (done < OLEN && !REPORTFAILED) {
    if (!WAITOUT(stopped_before)) {
      REPORTFAILED = 1;
      break;
    }
    ssize_t n = write(OUTFD, OBUF + done, OLEN - done);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;  // WAITOUT decides whether to go on
    else
      REPORTFAILED = 1;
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
