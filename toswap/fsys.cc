#include "toswap/fsys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "toswap/dospath.h"
#include "toswap/walk.h"

static int SYSOPENAT(int dir, const char* name, int flags) { return ::openat(dir, name, flags); }

const FSOPS SYSFS = {SYSOPENAT, ::read, ::pread, ::pwrite, ::fdatasync, ::close, ::flock};
FSOPS FS = SYSFS;

int OPENDOS(const char* dos, int rw, int* fd, char* drive) {
  HOSTWAY way;
  if (SPLITDOS(dos, &way, drive) != 0)
    return OPEN_NODRIVE;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again below.
  int f;
  int o = WALKOPEN(way, (rw ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &f);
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

const char* OPENWHY(int o, int err) {
  if (o == OPEN_NOTREG)
    return "not a regular file";
  if (o == OPEN_LINKREFUSED)
    return "symbolic link not followed (owner differs)";
  return strerror(err);
}

ssize_t READAT(int fd, void* buf, size_t n, off_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = FS.pread(fd, static_cast<char*>(buf) + got, n - got, off + off_t(got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return -1;
    if (r == 0)
      break;
    got += size_t(r);
  }
  return ssize_t(got);
}

int WRITEAT(int fd, const void* buf, size_t n, off_t off, size_t* done) {
  *done = 0;
  while (*done < n) {
    ssize_t r = FS.pwrite(fd, static_cast<const char*>(buf) + *done, n - *done, off + off_t(*done));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0) {
      if (r == 0)
        errno = EIO;
      return -1;
    }
    *done += size_t(r);
  }
  return 0;
}

int LOCKWANTED(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0)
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

int LOCKFILE(int fd) {
  struct timespec start, now, pause = {0, 1000000};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (FS.flock(fd, LOCK_EX | LOCK_NB) == 0)
      return 0;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return -1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= LOCKWAIT_MS)
      return 1;
    nanosleep(&pause, nullptr);
  }
}

void UNLOCKFILE(int fd) { FS.flock(fd, LOCK_UN); }
