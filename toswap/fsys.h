// The file-system seam: every system call on a BBS file goes through FS, so
// tests can fail or alter any one of them.
#ifndef TOSWAP_FSYS_H_
#define TOSWAP_FSYS_H_

#include <sys/types.h>

struct FSOPS {
  // Opens name in directory dir: the last step of opening a BBS file.
  int (*openat)(int dir, const char* name, int flags);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*fdatasync)(int fd);
  int (*close)(int fd);
  int (*flock)(int fd, int op);
};

// The calls in use; starts as the real system calls.
extern FSOPS FS;
// The real system calls, for restoring FS.
extern const FSOPS SYSFS;

// Outcomes of opening a BBS file by its DOS path.
enum {
  OPEN_OK = 0,
  OPEN_FAILED = -1,   // the system refused; errno says why
  OPEN_NODRIVE = -2,  // the drive letter has no host directory
  OPEN_NOTREG = -3,   // a directory, FIFO, device or socket stands there
  OPEN_LINKREFUSED = -4,  // a symbolic link on the way, owned by someone else
};

// Opens an existing regular file by DOS path: read-only when rw is 0, else
// read-write (never created, truncated or appended to; no lock). Never
// blocks on a FIFO or device. Symbolic links on the way are followed only
// when their owner may speak for what they lead to (see WALKOPEN). Returns
// OPEN_OK with *fd set, OPEN_FAILED with errno set, OPEN_NOTREG,
// OPEN_LINKREFUSED, or OPEN_NODRIVE with *drive.
int OPENDOS(const char* dos, int rw, int* fd, char* drive);

// The reason to print for a failed OPENDOS outcome o, errno being err.
const char* OPENWHY(int o, int err);

// Reads n bytes at off, looping over EINTR and short reads. Returns the
// bytes read (fewer only at the end of the file) or -1 with errno set.
ssize_t READAT(int fd, void* buf, size_t n, off_t off);

// Writes n bytes at off, looping over EINTR and short writes. Returns 0, or
// -1 with errno set and the bytes that did reach the file in *done.
int WRITEAT(int fd, const void* buf, size_t n, off_t off, size_t* done);

// Whether to take the whole-file lock that dosemu2 takes around each DOS
// read and write: everywhere but on network file systems (NFS, SMB/CIFS),
// where Linux turns it into an fcntl lock, which would make a board under
// dosemu2 fail its own reads.
int LOCKWANTED(int fd);

// Takes that lock (flock, never fcntl) without blocking, trying again for
// up to LOCKWAIT_MS, since dosemu2 holds it only for one read or write.
// Returns 0 when held, 1 when it stayed taken, -1 when the file system
// has no such lock (the write then goes ahead without it).
enum { LOCKWAIT_MS = 1000 };
int LOCKFILE(int fd);
void UNLOCKFILE(int fd);

#endif  // TOSWAP_FSYS_H_
