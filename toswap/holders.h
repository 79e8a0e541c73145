// Who else has a header file open: the emulator that may run the board.
// DOSBox and its forks read and write a mounted drive through buffered host
// streams, so a process of theirs holding a file may write back stale
// copies of records we changed; no other holder changes what we do, so
// only theirs are looked for.
#ifndef TOSWAP_HOLDERS_H_
#define TOSWAP_HOLDERS_H_

#include "toswap/fsys.h"

// A process holding the watched file: pid 0 when there is none; -1 when
// the host could not tell (the file is then treated as held).
struct HOLDER {
  int pid;
  char name[64];  // its executable's name; for pid -1, what could not be read and why
};

// Whether a holder can be seen here at all. In DOS none can (the program
// runs inside the emulator), and the compiler leaves out what follows one.
#ifdef TOSWAP_DOS
constexpr int SEESHOLDERS = 0;
#else
constexpr int SEESHOLDERS = 1;
#endif

// True when an executable of this name buffers files as DOSBox does: the
// name starts with "dosbox", in any letter case.
int ISDOSBOX(const char* name);

// True when process pid, whose executable is named name, may be the
// board's emulator: a DOSBox (ISDOSBOX). A test aid narrows it: with
// TOSWAP_TEST_DOSBOXES set, only the process IDs it lists (separated by
// commas or spaces; "0" lists none, as Windows keeps no empty value) count, so that a test sees only the
// emulators it started and none of the machine's others. The sysop never
// sets it; unset, every DOSBox counts.
int BOARDEMULATOR(int pid, const char* name);

// Starts watching the open file fd for opens and closes by any process, and
// finds a DOSBox process that holds it now (*h). Processes we may not look
// at are passed over. Watches one file at a time.
void WATCHFILE(SYSFILE fd, HOLDER* h);

// Called before each write: when someone opened the file since the last
// call (or the holder closed it), finds the holder again. Returns 1 when
// there was such an open.
int WATCHOPENS(HOLDER* h);

// Waits up to ms milliseconds for h to close the file, polling a few times
// a second and woken by closes; a stop signal ends the wait. Returns 1 once
// no DOSBox process holds it (*h updated), else 0. *waited gets the time.
int WAITCLOSED(HOLDER* h, long ms, long* waited);

// True when a DOSBox process exists now, or the process list could not
// be read: records written then are to be checked again (see TOUCHED).
int DOSBOXABOUT();

// True when someone opened the watched file since WATCHFILE, as far as the
// host can see opens (Windows cannot: there only holders count).
int WATCHOPENED();

// True when someone opened or wrote the file since the last call (or since
// WATCHFILE); also when the host cannot tell. Brackets a read of records
// that is to prove they held still.
int TOUCHED();

// Why the holder check may miss a DOSBox process that holds a file: the
// process list is not the whole machine's, or a DOSBox process hides its
// open files from us (told when found; the text is then ""). nullptr when
// every one can be seen. Changes written meanwhile are not proven to hold.
const char* UNSEEN();

// Why a DOSBox process may hold the watched file through a view of it
// whose holders cannot be matched with ours (by device and inode, or by
// the watch): the file is reached through FUSE, NFS, SMB or 9P, or lies
// in a layer of an overlay, or someone has it open while a DOSBox works
// through such a file system. nullptr when it is not, or no DOSBox runs;
// "" once told (once a run for each kind of view). Changes written
// meanwhile are not proven.
const char* VIEWUNSEEN();

// Stops watching the file.
void UNWATCH();

// The host's side of WAITCLOSED: looks afresh (the process list read again)
// for a DOSBox process holding the file, and pauses up to ms milliseconds,
// woken early by a close where the host can tell.
void HOLDERNOW(HOLDER* h);
void HOLDERPAUSE(int ms);

#ifdef __linux__
// The events in n bytes read from inotify, as one mask. A lost event
// (IN_Q_OVERFLOW) may have been anything: an open, a write or a close.
unsigned INEVENTS(const char* buf, size_t n);
#endif

#endif  // TOSWAP_HOLDERS_H_
