// The file-system seam: every system call on a BBS file goes through FS, so
// tests can fail or alter any one of them.
#ifndef TOSWAP_FSYS_H_
#define TOSWAP_FSYS_H_

#include <cstddef>
#include <cstdint>
#include <sys/types.h>  // ssize_t

// An open file: a descriptor on POSIX hosts, a HANDLE on Windows; -1 is none.
typedef intptr_t SYSFILE;
// A position in a file: 64 bits on every host.
typedef int64_t FOFF;

// Operations of FSOPS.flock: take the whole-file lock without blocking, or
// let it go.
enum { FLOCK_TRY = 1, FLOCK_UNDO = 0 };

// How OPENDOS opens a file: for reading, for reading and writing, only as
// a handle that tells which file stands at the path (no data can pass), or
// for reading and writing, made empty in its directory when it is not
// there (the undo journal, the one file this program makes).
enum { DOS_READ = 0, DOS_RDWR = 1, DOS_LOOK = 2, DOS_CREATE = 3 };

// Every call fails with -1 and errno set (see ERRTEXT).
struct FSOPS {
  // Opens the existing BBS file name for mode (a DOS_ value), never creating
  // (but for DOS_CREATE) or truncating it, and never following a link that
  // stands there: on the
  // hosts that walk paths, name in the directory dir (the walk's last step);
  // on those that open by path, the host path name, dir -1.
  SYSFILE (*open)(SYSFILE dir, const char* name, int mode);
  ssize_t (*read)(SYSFILE f, void* buf, size_t n);
  ssize_t (*pread)(SYSFILE f, void* buf, size_t n, FOFF off);
  ssize_t (*pwrite)(SYSFILE f, const void* buf, size_t n, FOFF off);
  int (*fdatasync)(SYSFILE f);
  int (*close)(SYSFILE f);
  int (*flock)(SYSFILE f, int op);
  // A clock for waits, in milliseconds, and a pause: in the seam, so that
  // tests can let waits pass without spending the time.
  int64_t (*now)();
  void (*sleep)(int ms);
  // Cuts the file to size bytes (the journal's, when it drops old runs).
  int (*truncate)(SYSFILE f, FOFF size);
};

// How long a lock held by someone else is waited out.
enum { LOCKWAIT_MS = 1000 };

// Set once a lock has been waited out for LOCKWAIT_MS without getting it:
// later locked calls on the same file fail at once, so a file locked as a
// whole costs one wait, not one a record. The pass clears it per file.
extern int LOCKSPENT;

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

// Opens an existing regular file by DOS path, as rw says (DOS_ values;
// never created but for DOS_CREATE, never truncated or appended to; no
// lock). Never
// blocks on a FIFO or device. Symbolic links on the way are followed only
// when their owner may speak for what they lead to (see WALKOPEN). Returns
// OPEN_OK with *fd set, OPEN_FAILED with errno set, OPEN_NOTREG,
// OPEN_LINKREFUSED, or OPEN_NODRIVE with *drive.
// On Windows a drive with no TOSWAP_DRIVE_X is the host's own drive: its
// letter is then in *drive whatever the outcome; elsewhere *drive is 0
// unless the outcome is OPEN_NODRIVE.
int OPENDOS(const char* dos, int rw, SYSFILE* fd, char* drive);

// Whether open files a and b are the same file (device and inode, or on
// Windows volume and file index): 1 or 0; -1 with errno set when either
// cannot be asked.
int SAMEFILE(SYSFILE a, SYSFILE b);

// Whether SAMEFILE can tell two open files apart here. DOS cannot (it
// answers 1): a file replaced at its path is not seen there, so nothing is
// kept for that check.
#ifdef TOSWAP_DOS
constexpr int CANTELLFILES = 0;  // known to the compiler: what it rules out is left out
#else
extern const int CANTELLFILES;
#endif

// The reason to print for a failed OPENDOS outcome o, errno being err.
const char* OPENWHY(int o, int err);

// The system's own text for the error err: errno holds the host's own
// error numbers (POSIX errno values, Windows error codes, DOS extended
// errors), which only this host's ERRTEXT and classifiers read.
const char* ERRTEXT(int err);
// Whether err says the call was interrupted and is to be made again.
int ERRINTR(int err);
// The error a write that took no byte at all is told with.
extern const int ERR_WROTENOTHING;
// Whether err says the file (or a directory on its way) does not exist.
int ERRMISSING(int err);
// Whether err is a refusal that lies in the file's own settings (access
// rights, a read-only file system): a sysop's way of protecting an area.
int ERRREFUSED(int err);
// Whether err says another process holds a lock on the bytes (Windows
// locks are mandatory; POSIX hosts never give it).
int ERRLOCKED(int err);

// The local date and time as "YYYY-MM-DD HH:MM:SS", for the journal.
void NOWTEXT(char out[20]);

// Reads n bytes at off, looping over EINTR and short reads, and trying a
// locked range again for up to LOCKWAIT_MS. Returns the bytes read (fewer
// only at the end of the file) or -1 with errno set.
ssize_t READAT(SYSFILE fd, void* buf, size_t n, FOFF off);

// Writes n bytes at off, looping over EINTR and short writes, and trying a
// locked range again for up to LOCKWAIT_MS. Returns 0, or -1 with errno
// set and the bytes that did reach the file in *done.
int WRITEAT(SYSFILE fd, const void* buf, size_t n, FOFF off, size_t* done);

// Flushes fd to the disk. An interrupted flush has not failed and is asked
// for again; any other failure is final, since a second try could report
// success falsely. Returns 0, or -1 with errno set.
int FLUSHFILE(SYSFILE fd);

// Whether to take the whole-file lock that dosemu2 takes around each DOS
// read and write: everywhere but on network file systems (NFS, SMB/CIFS),
// where Linux turns it into an fcntl lock, which would make a board under
// dosemu2 fail its own reads.
// Never on Windows, which has no such lock.
int LOCKWANTED(SYSFILE fd);

// Takes that lock (flock, never fcntl) without blocking, trying again for
// up to LOCKWAIT_MS, since dosemu2 holds it only for one read or write.
// Returns 0 when held, 1 when it stayed taken (at once when LOCKSPENT),
// -1 when the file system has no such lock (the write then goes ahead
// without it).
int LOCKFILE(SYSFILE fd);
void UNLOCKFILE(SYSFILE fd);

// FS.now and FS.sleep: the clock for waits, in milliseconds, and a pause
// of ms milliseconds.
int64_t NOWMS();
void SLEEPMS(int ms);

#endif  // TOSWAP_FSYS_H_
