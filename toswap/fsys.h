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
// as the undo journal (the one file this program makes, and the one it
// keeps to itself): for reading and writing, made empty in its directory
// when it is not there (DOS_CREATE, readable and writable by its owner
// only) or not (DOS_HOLD). While the journal is open no other process may
// write it on Windows and DOS (a share mode: a second open fails, ERRHELD);
// POSIX hosts hold it with HOLDFILE.
enum { DOS_READ = 0, DOS_RDWR = 1, DOS_LOOK = 2, DOS_CREATE = 3, DOS_HOLD = 4 };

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
  // Renames from to to, and removes name, in the directory dir (POSIX; on
  // the hosts that open by path, host paths, dir -1): the journal's trim.
  int (*rename)(SYSFILE dir, const char* from, const char* to);
  int (*remove)(SYSFILE dir, const char* name);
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
// kept for that check. Known to the compiler on every host, so that what it
// rules out is left out.
#ifdef TOSWAP_DOS
constexpr int CANTELLFILES = 0;
#else
constexpr int CANTELLFILES = 1;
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

// Whether err says another process has the file open in a share mode that
// refuses this open (Windows, DOS: the journal held by another run).
int ERRHELD(int err);

// Whether the journal open as f may be trusted, since /U writes what it
// says into the board: on POSIX hosts its owner is the user running the
// program or root, and nobody else may write it. Returns 1; 0 with why
// (a phrase) set when it may not; -1 with errno set when it cannot be asked.
int TRUSTFILE(SYSFILE f, char why[80]);

// Holds the journal open as f for this process until f is closed: on POSIX
// hosts an exclusive flock, never waited for (the share mode of DOS_CREATE
// and DOS_HOLD does it elsewhere). Returns 0 when held, 1 when another
// process holds it, -1 with errno set when the file system has no lock.
int HOLDFILE(SYSFILE f);

// Removes the file at DOS path dos. Returns 0, or -1 with errno set.
int REMOVEDOS(const char* dos);
// Renames the file at DOS path from to the name of DOS path to, in the same
// directory, replacing a file there but on DOS (see REPLACEWAY). Returns 0,
// or -1 with errno set.
int RENAMEDOS(const char* from, const char* to);
// Flushes the directory holding the file at DOS path dos, so that a file
// made or renamed there is on the disk as well (POSIX hosts; elsewhere the
// system writes directories through). Returns 0, or -1 with errno set.
int SYNCDIRDOS(const char* dos);

// How a new journal takes the old one's place: 0, renamed over it while
// both are open and held (POSIX); 1, renamed over it once both are closed
// (Windows, where an open file cannot be replaced), then opened again; 2,
// the old one removed and the new one renamed, once both are closed (DOS,
// where a rename cannot replace a file), then opened again. Tests set it to
// walk another host's way.
#ifdef TOSWAP_DOS
constexpr int REPLACEWAY = 2;
#else
extern int REPLACEWAY;
#endif

// Whether a file on the drive of DOS path dos, end bytes long, cannot grow
// by n bytes: DOS says (int 21h, 36h) the drive's free clusters and what
// the file's last one has left are fewer, so that the journal never writes
// what DOS would say it wrote and then lose (DOSBox's FAT driver on a full
// disk). 0 where it cannot be asked, and on the hosts, whose writes say
// themselves when a disk is full.
#ifdef TOSWAP_DOS
// The bytes such a file can grow by, as DOS says; FFFFFFFFh where it
// cannot be asked.
uint32_t DISKROOM(const char* dos, FOFF end);
inline int DISKFULL(const char* dos, FOFF end, size_t n) { return DISKROOM(dos, end) < n; }
// Calls that may take or give back room on a disk (a write, a create, a
// rename, a delete), counted: while it stays as it was, what DOS said of a
// disk's room changes only by what the journal wrote since.
extern uint32_t DOSWRITES;
#else
inline int DISKFULL(const char*, FOFF, size_t) { return 0; }
#endif

// JCRC's work under DOS, on the running value (not inverted): eight bytes
// a step through four tables of 256 held in 4 KiB that the first CRC asks
// DOS for apart from the data segment (no room taken from a run that
// journals nothing), or through one in 1 KiB when DOS has no room for four;
// a bit a step when it has none.
#ifdef TOSWAP_DOS
uint32_t DOSCRC(const void* p, size_t n, uint32_t crc);
// The running CRC, from FFFFFFFFh, of a record's bytes 1-33 and then
// 65-104 (a message's key): one call, not two.
uint32_t DOSCRCKEY(const unsigned char* rec);
#endif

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
