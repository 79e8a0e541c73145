// Linux: BBS files are descriptors, opened by walking their path.
#include "toswap/fsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "toswap/dospath.h"
#include "toswap/walk.h"
#include "toswap/walkparts.h"

// O_NONBLOCK keeps a FIFO from blocking the open (OPENDOS clears it again).
// The journal is made only where nothing stands (O_EXCL), so the file made
// is this run's own, and made readable and writable by its owner only
// whatever the umask (which may have taken the owner's rights too).
static SYSFILE SYSOPEN(SYSFILE dir, const char* name, int mode) {
  int flags = mode == DOS_LOOK     ? O_PATH
              : mode == DOS_CREATE ? O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY
                                   : (mode == DOS_READ ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY;
  int fd = ::openat(int(dir), name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && mode == DOS_CREATE && ::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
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
static int SYSRENAME(SYSFILE dir, const char* from, const char* to) {
  return ::renameat(int(dir), from, int(dir), to);
}
static int SYSREMOVE(SYSFILE dir, const char* name) { return ::unlinkat(int(dir), name, 0); }
const FSOPS SYSFS = {SYSOPEN, SYSREAD,  SYSPREAD,    SYSPWRITE, SYSSYNC,  SYSCLOSE,
                     SYSFLOCK, SYSNOW, SYSSLEEP, SYSTRUNCATE, SYSRENAME, SYSREMOVE};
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
  // A file to make is looked for first in any letter case, as every other;
  // one made meanwhile by another run is taken as it is.
  int o = WALKOPEN(way, rw == DOS_CREATE ? DOS_HOLD : rw, &f);
  if (o == OPEN_FAILED && rw == DOS_CREATE && errno == ENOENT) {
    o = WALKOPEN(way, DOS_CREATE, &f);
    if (o == OPEN_FAILED && errno == EEXIST)
      o = WALKOPEN(way, DOS_HOLD, &f);
  }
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
// A journal held by another run shows in HOLDFILE, not in the open.
int ERRHELD(int) { return 0; }

int TRUSTFILE(SYSFILE f, char why[80]) {
  struct stat st;
  if (fstat(int(f), &st) != 0)
    return -1;
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    snprintf(why, 80, "owned by another user (uid %u), not by the user running toswap or root",
             unsigned(st.st_uid));
    return 0;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    snprintf(why, 80, "others than its owner may write it (mode %04o)", unsigned(st.st_mode & 07777));
    return 0;
  }
  return 1;
}

int HOLDFILE(SYSFILE f) {
  for (;;) {
    if (FS.flock(f, FLOCK_TRY) == 0)
      return 0;
    if (errno == EWOULDBLOCK)
      return 1;
    if (errno != EINTR)
      return -1;
  }
}

int REPLACEWAY = 0;

// Opens the directory that holds the file at DOS path dos (*dir) and finds
// the name that file has there: the one the walk opens (a case variant
// when the name as given is not there), else the name as given.
static int PLACE(const char* dos, int* dir, std::string* name) {
  HOSTWAY way;
  char drive;
  if (SPLITDOS(dos, &way, &drive) != SPLIT_DRIVEDIR || way.badname || way.parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string last = way.parts.back();
  way.parts.pop_back();
  int d = -1;
  if (way.parts.empty() && (way.start == "." || way.start == "/")) {
    d = ::open(way.start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else if (int o = WALKOPEN(way, DOS_READ, &d); o != OPEN_OK) {
    if (o != OPEN_FAILED)
      errno = ENOTDIR;
    return -1;
  }
  struct stat st;
  if (d < 0 || fstat(d, &st) != 0)
    return DROP(d, -1);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return DROP(d, -1);
  }
  STEP s = {last, 1, 0, 0};
  int f = OPENPART(d, st, s, -1, 0, name);
  if (f >= 0)
    close(f);
  else if (errno == ENOENT)
    *name = last;
  else
    return DROP(d, -1);
  *dir = d;
  return 0;
}

int REMOVEDOS(const char* dos) {
  int dir;
  std::string name;
  if (PLACE(dos, &dir, &name) != 0)
    return -1;
  return DROP(dir, int(FS.remove(dir, name.c_str())));
}

int RENAMEDOS(const char* from, const char* to) {
  int dir;
  std::string name, fromname;
  if (PLACE(to, &dir, &name) != 0)
    return -1;
  // from is in the same directory: only its last part is looked up there.
  const char* last = from + strlen(from);
  while (last > from && last[-1] != '\\' && last[-1] != '/' && last[-1] != ':')
    last--;
  struct stat st;
  STEP s = {last, 1, 0, 0};
  int f = fstat(dir, &st) == 0 ? OPENPART(dir, st, s, -1, 0, &fromname) : -1;
  if (f < 0)
    return DROP(dir, -1);
  close(f);
  return DROP(dir, FS.rename(dir, fromname.c_str(), name.c_str()));
}

int SYNCDIRDOS(const char* dos) {
  int dir;
  std::string name;
  if (PLACE(dos, &dir, &name) != 0)
    return -1;
  return DROP(dir, FLUSHFILE(dir));
}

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
