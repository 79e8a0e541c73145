// POSIX hosts: the report goes out with write(2), waiting with ppoll.
#include "toswap/outsys.h"

#include <cerrno>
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

// Waits until fd can take bytes; 1 when it can, 0 when the run is to stop
// and it cannot. Without a stop, waits as long as it takes, but a stop
// signal ends the wait (the signals are held back between the check and
// the wait, so none slips through). A stop that came during this write
// cuts the report at once if the output is full; one that came before it
// (the totals of a stopped run) allows STOPGRACE_MS.
static int WAITOUT(int fd, int stopped_before) {
  struct pollfd p = {fd, POLLOUT, 0};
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

int OUTSYSWRITE(int fd, const char* buf, size_t n) {
  const int stopped_before = STOPSIG;
  size_t done = 0;
  while (done < n) {
    if (!WAITOUT(fd, stopped_before))
      return -1;
    ssize_t k = write(fd, buf + done, n - done);
    if (k > 0)
      done += size_t(k);
    else if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;  // WAITOUT decides whether to go on
    else
      return -1;
  }
  return 0;
}
