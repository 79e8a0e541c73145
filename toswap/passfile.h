// What the pass over one header file shares between its parts: the pass
// itself (pass.cc) and what it does beside a busy board (recheck.cc).
#ifndef TOSWAP_PASSFILE_H_
#define TOSWAP_PASSFILE_H_

#include <array>
#include <cstdint>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/layout.h"

// A change the pass made: where its record was last seen, the entry it was
// readdressed by, and which message it is (MSGID).
struct CLAIM {
  FOFF off;
  int e;
  uint64_t id;
};

// A record written while a DOSBox process was about, which it may hold a
// stale copy of: where it was last seen, and the image written.
struct WRITTEN {
  FOFF off;
  std::array<unsigned char, REC_SIZE> img;
};

// A change found and journaled, to be made once the journal is flushed:
// where, the record as first read, the To name it gets, the entry.
struct QUEUED {
  FOFF off;
  int e;
  unsigned char rec[REC_SIZE];
  unsigned char after[REC_NAMELEN];
};

// What the pass over one header file knows besides the record in hand.
struct PASS {
  SYSFILE fh;
  const char* gtmail;
  int lock;      // take dosemu2's lock around each check read and write
  HOLDER holder;  // a DOSBox process holding the file now, or pid 0
  HOLDER gaveup;  // the one whose wait ran out: the rest is only reported
  int wrote;
  long changes;  // records the pass readdressed or would have
  int seen;      // a DOSBox process held the file during the pass, or someone opened it
  SYSFILE next;  // the file found at the path in place of fh, or -1
  int pathgone;  // the path was found to lead to no file we can open (told)
  const QUEUED* pre;  // the queued change being made, whose line is on disk

  // Every change this pass made: for a file replaced under the pass, the
  // changes it carried over still count.
  std::vector<CLAIM> claims;
  // Where the changes an earlier pass made stand in this file, which
  // carried them over (sorted): they are this file's claims too, and not
  // made again.
  std::vector<FOFF> carried;
  // The messages whose changes an earlier pass made and this file did not
  // carry over, until this pass makes them again.
  std::vector<uint64_t> lost;
  // Records written while a DOSBox process was about: read again once it
  // has let go of the file.
  std::vector<WRITTEN> written;
};

// Puts entry e's new name over the record's To name; was gets the old one.
void NEWNAME(unsigned char* rec, int e, char was[32]);

// What a pass does to the records it reads: readdress them (READDRESSING),
// or put back the names a run of the journal changed (UNDOING, undo.cc).
struct CHANGER {
  // The offset of the first record at or after off the change may be for,
  // or -1 for none; null to read every record.
  FOFF (*next)(FOFF off);
  // The change record rec at off takes (an index), -1 for none, or -2 for
  // a record the pass passes over uncounted.
  int (*pick)(FOFF off, const unsigned char rec[REC_SIZE]);
  // Makes change e in rec; was gets the To name it had.
  void (*apply)(unsigned char* rec, int e, char was[32]);
  // Whether rec holds change e as made.
  int (*holds)(const unsigned char rec[REC_SIZE], int e);
  // Whether the journal gets each change before it is written.
  int journaled;
};
extern const CHANGER READDRESSING;
// The one in use; READDRESSING but in an undo.
extern const CHANGER* CHANGE;

// Counts the header files whose flush failed after the pass wrote them:
// what they hold may not be on the disk.
extern int PASSUNSYNCED;

// Outcomes of WRITEREC.
enum { W_WRITTEN, W_LEFT, W_TOLD };

// Writes the record at off, first read as cur, which entry *e matches, with
// its new To name; was gets the old one, cur the record as written and *e
// the entry that gave the name.
// Counts and reports it unless quiet. Returns W_WRITTEN; W_LEFT when the
// record changed and is no longer to be readdressed; W_TOLD when
// something went wrong and has been reported.
int WRITEREC(PASS* p, FOFF off, unsigned char* cur, int* e, char was[32], int quiet);

// Tells lead, the file, " is open in NAME (pid N)" for holder h, then tail.
void TELLHOLDER(const char* lead, const PASS* p, const HOLDER& h, const char* tail);

// Outcomes of the steps that may wait for a holder: go on; the file at
// the path is another one (start again there); stop this file's pass.
enum { GO_ON, GO_AGAIN, GO_STOP };

// Whether the file open as p->fh is still the one at its path, looked at
// after a wait and before a written file is closed: a program that packs
// the board may have put a new file there. Returns 0 when it is; 1 when
// another file stands there now (p->next, which the pass goes on in, and
// the report has said so); -1 when none does or it cannot be opened (told).
int PATHMOVED(PASS* p);

// Waits for the holder to let go of the file, and then makes sure the
// file is still the one at its path. Returns GO_ON when the pass may
// write; GO_AGAIN or GO_STOP as PATHMOVED says; GO_STOP also when the time
// ran out (p->gaveup) or a stop came.
int LETGO(PASS* p);

// Reads again, once no DOSBox process holds the file and nobody opened or
// wrote it while they were read, the records written while one was about:
// only then does the report's claim for them stand. A record the board
// wrote back is decided again. When that cannot be done within
// TOSWAP_WAIT, the changes that did not last are taken back and the file
// is named. Returns GO_ON, GO_AGAIN or GO_STOP (as LETGO).
int RECHECK(PASS* p);

#endif  // TOSWAP_PASSFILE_H_
