// What the pass over one header file shares between its parts, from the
// top down: the pass itself (pass.cc), what it does beside a busy board
// (recheck.cc), and one record's change and write (rewrite.cc). Each calls
// only the ones below it.
#ifndef TOSWAP_PASSFILE_H_
#define TOSWAP_PASSFILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/layout.h"
#include "toswap/pass.h"
#include "toswap/rdlist.h"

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
  int area;                // its number, for the journal's lines
  const CHANGER* change;   // what the pass does to the records
  int jfailed;             // the journal could not hold a change (told): stop
  int lock;      // take dosemu2's lock around each check read and write
  HOLDER holder;  // a DOSBox process holding the file now, or pid 0
  HOLDER gaveup;  // the one whose wait ran out: the rest is only reported
  int wrote;
  long changes;  // records the pass readdressed or would have
  int seen;      // a DOSBox process held the file during the pass, or someone opened it
  SYSFILE next;  // the file found at the path in place of fh, or -1
  int pathgone;  // the path was found to lead to no file we can open (told)
  const QUEUED* pre;  // the queued change being made, whose line is on disk
  int asqueued;       // WRITEREC's next record and entry are pre's as queued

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

// ---- rewrite.cc

// How many times a record is read again when it keeps changing under us.
enum { REREADS = 5 };

// The readdressing entry for a record (steps after the count: the flag
// words and the table lookup), or -1 when it is to stay as it is.
inline int PICKRDIR(const unsigned char rec[REC_SIZE]) {
  if (rec[REC_FLAG1] | rec[REC_FLAG1 + 1] | rec[REC_FLAG2] | rec[REC_FLAG2 + 1])
    return -1;
  const char* to = reinterpret_cast<const char*>(rec + REC_TO);
  const char* end = static_cast<const char*>(memchr(to, '\0', REC_NAMELEN));
  if (end == nullptr)
    return -1;
  return FINDRDIR(to, size_t(end - to));
}

// True when the record is passed over without being counted: its To name's
// second character is an upper-case letter (ALL, SYSOP).
inline int SKIPREC(const unsigned char rec[REC_SIZE]) {
  return rec[REC_TO + 1] >= 'A' && rec[REC_TO + 1] <= 'Z';
}

// READDRESSING's pick: -2 for a record SKIPREC passes over, else PICKRDIR.
// Here, so that it stays inlined into each copy of the pass.
#ifdef TOSWAP_DOS
[[gnu::always_inline]]
#endif
inline int READDRESSPICK(FOFF, const unsigned char rec[REC_SIZE]) {
  return SKIPREC(rec) ? -2 : PICKRDIR(rec);
}

// NEWNAME's change of a To field (to, in place), alone. Returns the new
// name's length.
inline size_t NEWTO(unsigned char* to, int e) {
  const char* nw = RDIR[e]->new_name;
  size_t n = strlen(nw);
  memcpy(to, nw, n + 1);
  return n;
}

// Puts entry e's new name over the record's To name; was gets the old one.
// READDRESSING's apply, here so that it stays inlined into the pass.
inline void NEWNAME(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  NEWTO(rec + REC_TO, e);
}

// The pass's changer's calls, made directly when readdressing, so that they
// stay inlined: under DOS each instruction on a record's way is an
// emulated cycle.
inline int PICK(const PASS* p, FOFF off, const unsigned char rec[REC_SIZE]) {
  return p->change == &READDRESSING ? READDRESSPICK(off, rec) : p->change->pick(p->change->ctx, off, rec);
}
inline void APPLY(const PASS* p, unsigned char* rec, int e, char was[32]) {
  if (p->change == &READDRESSING)
    NEWNAME(rec, e, was);
  else
    p->change->apply(p->change->ctx, rec, e, was);
}

// Outcomes of WRITEREC.
enum { W_WRITTEN, W_LEFT, W_TOLD };

// Writes the record at off, first read as cur, which entry *e matches, with
// its new To name; was gets the old one, cur the record as written and *e
// the entry that gave the name.
// Counts and reports it unless quiet. Returns W_WRITTEN; W_LEFT when the
// record changed and is no longer to be readdressed; W_TOLD when
// something went wrong and has been reported (p->jfailed set when it was
// the journal).
int WRITEREC(PASS* p, FOFF off, unsigned char* cur, int* e, char was[32], int quiet);

// ---- recheck.cc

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
