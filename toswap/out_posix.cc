// POSIX hosts: the report goes out with write(2), waiting with ppoll.
#include "toswap/outsys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "toswap/state.h"
#include "toswap/stop.h"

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

int OUTSYSTTY(int fd, int* utf8) {
  int tty = isatty(fd) ? 1 : 0;
  *utf8 = tty ? LOCALEUTF8() : 0;
  return tty;
}

// When a stop first found the output full, or 0: from then on the reader
// has STOPGRACE_MS in all to take the rest of the report (the line that
// says the run was stopped, and the totals).
static long long STOPMET = 0;

static long long NOWMS() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits until fd can take bytes; 1 when it can, 0 when the run is to stop
// and it cannot. Without a stop, waits as long as it takes, but a stop
// signal ends the wait (the signals are held back between the check and
// the wait, so none slips through). After a stop, what is left of the
// grace.
static int WAITOUT(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  for (;;) {
    if (STOPSIG) {
      long long now = NOWMS();
      if (STOPMET == 0)
        STOPMET = now;
      long long left = STOPMET + STOPGRACE_MS - now;
      int r = poll(&p, 1, left > 0 ? int(left) : 0);
      if (r < 0 && errno == EINTR)
        continue;
      return r > 0;
    }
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

// At the end of a stopped run whose report did not reach its reader: one
// line on standard error, if it can take it now, says so and how far the
// run got.
static void TELLCUT() {
  if (!STOPSIG)
    return;
  char line[256];
  int n = snprintf(line, sizeof line,
                   "toswap: the run was interrupted, and its report did not reach its reader to the end:"
                   " %ld messages checked, %ld readdressed; running it again finishes the job\n",
                   TOTALSCANNED, TOTALCHANGED);
  struct pollfd p = {2, POLLOUT, 0};
  // Nothing is left to tell a line that cannot be written.
  if (n > 0 && poll(&p, 1, 0) > 0 && write(2, line, size_t(n)) != n)
    return;
}

int OUTSYSWRITE(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = WAITOUT(fd) ? write(fd, buf + done, n - done) : -2;
    if (k > 0)
      done += size_t(k);
    else if (k == -1 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;  // WAITOUT decides whether to go on
    else {
      static int cut = 0;
      if (fd != 2 && !cut) {
        cut = 1;
        atexit(TELLCUT);
      }
      return -1;
    }
  }
  return 0;
}
