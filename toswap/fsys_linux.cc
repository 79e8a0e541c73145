// Linux: BBS files are descriptors, opened by walking their path.
#include "toswap/fsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "toswap/dospath.h"
#include "toswap/walk.h"

// O_NONBLOCK keeps a FIFO from blocking the open (OPENDOS clears it again).
static SYSFILE SYSOPEN(SYSFILE dir, const char* name, int mode) {
  int flags = mode == DOS_LOOK     ? O_PATH
              : mode == DOS_CREATE ? O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY
                                   : (mode == DOS_RDWR ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
  return ::openat(int(dir), name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
}
static ssize_t SYSREAD(SYSFILE f, void* buf, size_t n) { return ::read(int(f), buf, n); }
static ssize_t SYSPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  return ::pread(int(f), buf, n, off_t(off));
}
static ssize_t SYSPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  return ::pwrite(int(f), buf, n, off_t(off));
}
static int SYSSYNC(SYSFILE f) { return ::fdatasync(int(f)); }
static int SYSCLOSE(SYSFILE f) { return ::close(int(f)); }
static int SYSFLOCK(SYSFILE f, int op) {
  return ::flock(int(f), op == FLOCK_TRY ? LOCK_EX | LOCK_NB : LOCK_UN);
}

static int64_t SYSNOW();
static void SYSSLEEP(int ms);
static int SYSTRUNCATE(SYSFILE f, FOFF size) { return ::ftruncate(int(f), off_t(size)); }
const FSOPS SYSFS = {SYSOPEN, SYSREAD, SYSPREAD, SYSPWRITE, SYSSYNC, SYSCLOSE, SYSFLOCK, SYSNOW, SYSSLEEP, SYSTRUNCATE};
FSOPS FS = SYSFS;

int OPENDOS(const char* dos, int rw, SYSFILE* fd, char* drive) {
  HOSTWAY way;
  *drive = 0;
  if (SPLITDOS(dos, &way, drive) != SPLIT_DRIVEDIR)
    return OPEN_NODRIVE;
  if (way.badname) {
    errno = ENOENT;
    return OPEN_FAILED;
  }
  int f;
  // A file to make is looked for first in any letter case, as every other.
  int o = WALKOPEN(way, rw == DOS_CREATE ? DOS_RDWR : rw, &f);
  if (o == OPEN_FAILED && rw == DOS_CREATE && errno == ENOENT)
    o = WALKOPEN(way, DOS_CREATE, &f);
  if (o != OPEN_OK)
    return o;
  struct stat st;
  if (fstat(f, &st) != 0) {
    int err = errno;
    FS.close(f);
    errno = err;
    return OPEN_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    FS.close(f);
    return OPEN_NOTREG;
  }
  int fl = fcntl(f, F_GETFL);
  if (fl >= 0)
    fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
  *fd = f;
  return OPEN_OK;
}

const int CANTELLFILES = 1;

int SAMEFILE(SYSFILE a, SYSFILE b) {
  struct stat sa, sb;
  if (fstat(int(a), &sa) != 0 || fstat(int(b), &sb) != 0)
    return -1;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const char* ERRTEXT(int err) { return strerror(err); }
int ERRINTR(int err) { return err == EINTR; }
const int ERR_WROTENOTHING = EIO;
int ERRMISSING(int err) { return err == ENOENT; }
int ERRREFUSED(int err) { return err == EACCES || err == EPERM || err == EROFS; }
int ERRLOCKED(int) { return 0; }

int LOCKWANTED(SYSFILE fd) {
  struct statfs fs;
  if (fstatfs(int(fd), &fs) != 0)
    return 1;
  switch (static_cast<unsigned long>(fs.f_type) & 0xffffffffUL) {
    case 0x6969:      // NFS
    case 0x517b:      // SMB
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
      return 0;
  }
  return 1;
}

static int64_t SYSNOW() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static void SYSSLEEP(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

int LOCKFILE(SYSFILE fd) {
  int64_t start = NOWMS();
  for (;;) {
    if (FS.flock(fd, FLOCK_TRY) == 0)
      return 0;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return -1;
    if (errno == EWOULDBLOCK && LOCKSPENT)
      return 1;
    if (NOWMS() - start >= LOCKWAIT_MS) {
      LOCKSPENT = 1;
      return 1;
    }
    SLEEPMS(1);
  }
}

void UNLOCKFILE(SYSFILE fd) { FS.flock(fd, FLOCK_UNDO); }

void NOWTEXT(char out[20]) {
  time_t t = time(nullptr);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || strftime(out, 20, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    snprintf(out, 20, "0000-00-00 00:00:00");
}
