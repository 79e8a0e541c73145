// The host-neutral part of the file-system seam.
#include "toswap/fsys.h"

#include <cerrno>

int LOCKSPENT = 0;

int64_t NOWMS() { return FS.now(); }
void SLEEPMS(int ms) { FS.sleep(ms); }

const char* OPENWHY(int o, int err) {
  if (o == OPEN_NOTREG)
    return "not a regular file";
  if (o == OPEN_LINKREFUSED)
    return "symbolic link not followed (owner differs)";
  return ERRTEXT(err);
}

// Whether a call that failed (errno says why, and still does after) should
// be made again: it was interrupted, or the range is locked and LOCKWAIT_MS
// has not run out since *locked_at (set at the first lock seen).
static int AGAIN(int64_t* locked_at) {
  int err = errno;
  if (ERRINTR(err))
    return 1;
  if (!ERRLOCKED(err) || LOCKSPENT)
    return 0;
  int64_t now = NOWMS();
  if (*locked_at < 0)
    *locked_at = now;
  if (now - *locked_at >= LOCKWAIT_MS) {
    LOCKSPENT = 1;
    return 0;
  }
  SLEEPMS(10);
  errno = err;
  return 1;
}

// READAT after a first read that did not give all n bytes (r: what it gave).
[[gnu::noinline]] static ssize_t READREST(SYSFILE fd, void* buf, size_t n, FOFF off, ssize_t r) {
  size_t got = 0;
  int64_t locked_at = -1;
  for (;; r = FS.pread(fd, static_cast<char*>(buf) + got, n - got, off + FOFF(got))) {
    if (r < 0 && AGAIN(&locked_at))
      continue;
    if (r < 0)
      return -1;
    if (r == 0)
      break;
    got += size_t(r);
    if (got >= n)
      break;
  }
  return ssize_t(got);
}

// Nearly every call is one read that gives it all: that one is kept short,
// since the pass reads every record through it (and under DOS, where each
// instruction is an emulated cycle, it goes into its callers).
#ifdef TOSWAP_DOS
[[gnu::always_inline]]
#endif
ssize_t READAT(SYSFILE fd, void* buf, size_t n, FOFF off) {
  ssize_t r = FS.pread(fd, buf, n, off);
  if (r == ssize_t(n))
    return r;
  return READREST(fd, buf, n, off, r);
}

int WRITEAT(SYSFILE fd, const void* buf, size_t n, FOFF off, size_t* done) {
  *done = 0;
  int64_t locked_at = -1;
  while (*done < n) {
    ssize_t r = FS.pwrite(fd, static_cast<const char*>(buf) + *done, n - *done, off + FOFF(*done));
    if (r < 0 && AGAIN(&locked_at))
      continue;
    if (r < 0)
      return -1;
    if (r == 0) {
      errno = ERR_WROTENOTHING;
      return -1;
    }
    *done += size_t(r);
  }
  return 0;
}

int FLUSHFILE(SYSFILE fd) {
  int r;
  while ((r = FS.fdatasync(fd)) != 0 && ERRINTR(errno)) {
  }
  return r;
}
