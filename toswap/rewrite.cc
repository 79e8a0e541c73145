// One record's change: which entry a record is readdressed by and its new
// name (READDRESSING, the changer of a run), and the write of one record
// back to its file, read again until it holds still and journaled first.
// The lowest of the pass's three files: pass.cc and recheck.cc call it,
// and it calls neither.
#include <cerrno>
#include <cstring>

#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/msgid.h"
#include "toswap/pass.h"
#include "toswap/passfile.h"
#include "toswap/rdlist.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"

static int READDRESSHOLDS(void*, const unsigned char rec[REC_SIZE], int e) {
  const char* nw = RDIR[e]->new_name;
  return memcmp(rec + REC_TO, nw, strlen(nw) + 1) == 0;
}

static int READDRESSPICKS(void*, FOFF off, const unsigned char rec[REC_SIZE]) { return READDRESSPICK(off, rec); }
static void NEWNAMES(void*, unsigned char* rec, int e, char was[32]) { NEWNAME(rec, e, was); }

const CHANGER READDRESSING = {nullptr, READDRESSPICKS, NEWNAMES, READDRESSHOLDS, 1, nullptr};

// Reads the record at off (first read as cur) again until two reads in a
// row agree, since the board may be writing it, and decides again on every
// fresh copy: cur and *e follow. Returns W_WRITTEN when it is to be
// written now; W_LEFT when it is no longer to be readdressed; W_TOLD when
// something went wrong and has been reported. *same is set when the first
// read again found cur as it was (cur and *e are as given, then).
static int SETTLED(PASS* p, FOFF off, unsigned char* cur, int* e, int* same) {
  unsigned char again[REC_SIZE];
  *same = 0;
  for (int tries = 0;; tries++) {
    ssize_t n = READAT(p->fh, again, REC_SIZE, off);
    if (n < 0 && ERRLOCKED(errno)) {
      OUT("** WARNING **: message %05d not rewritten: another program has it locked\n", MSGNUM(cur));
    } else if (n < 0) {
      OUTPATH("** ERROR **: ", p->gtmail, ": read error: %s; message %05d not rewritten\n",
              ERRTEXT(errno), MSGNUM(cur));
    } else if (n < REC_SIZE) {
      OUT("** WARNING **: message %05d not rewritten: the file shrank while it was read\n",
          MSGNUM(cur));
    } else if (memcmp(again, cur, REC_SIZE) == 0) {
      *same = tries == 0;
      return W_WRITTEN;
    } else {
      memcpy(cur, again, REC_SIZE);
      if ((*e = PICK(p, off, cur)) < 0)
        return W_LEFT;
      if (tries + 1 < REREADS)
        continue;
      OUT("** WARNING **: message %05d changed while being read: left as it is\n", MSGNUM(cur));
    }
    return W_TOLD;
  }
}

// Tells a write of message cur that failed with err after done bytes, and
// whether those were put back (putback 0) or not (errback says why).
static void TELLWRITEFAIL(const unsigned char* cur, size_t done, int err, int putback, int errback) {
  RUNSTATUS = 2;
  if (done == 0 && ERRLOCKED(err))
    OUT("** WARNING **: message %05d not rewritten: another program has it locked\n", MSGNUM(cur));
  else if (done == 0)
    OUT("** ERROR **: message %05d not rewritten: %s\n", MSGNUM(cur), ERRTEXT(err));
  else if (putback == 0)
    OUT("** ERROR **: message %05d not rewritten: %s (original record put back)\n", MSGNUM(cur),
        ERRTEXT(err));
  else
    OUT("** ERROR **: message %05d not rewritten: %s (original record NOT put back: %s)\n",
        MSGNUM(cur), ERRTEXT(err), ERRTEXT(errback));
}

// Whether the journal line the queue wrote and flushed for the record at
// off (p->pre) is the change from orig to cur: the same message, the same
// To names.
static int COVERED(const PASS* p, FOFF off, const unsigned char* orig, const unsigned char* cur) {
  const QUEUED* q = p->pre;
  return q != nullptr && q->off == off && SAMEMSG(q->rec, orig) &&
         memcmp(q->rec + REC_TO, orig + REC_TO, REC_NAMELEN) == 0 &&
         memcmp(q->after, cur + REC_TO, REC_NAMELEN) == 0;
}

int WRITEREC(PASS* p, FOFF off, unsigned char* cur, int* e, char was[32], int quiet) {
  // A queued change found as it was queued is the one its line holds: no
  // need to compare them (the names and the message, some 140 bytes).
  int asqueued = p->asqueued, same;
  p->asqueued = 0;
  int locked = p->lock ? LOCKFILE(p->fh) : -1;
  if (locked == 1) {
    OUT("** WARNING **: message %05d not rewritten: the file stayed locked\n", MSGNUM(cur));
    RUNSTATUS = 2;
    return W_TOLD;
  }
  int r = SETTLED(p, off, cur, e, &same);
  if (r != W_WRITTEN) {
    if (locked == 0)
      UNLOCKFILE(p->fh);
    if (r == W_TOLD)
      RUNSTATUS = 2;
    return r;
  }
  unsigned char orig[REC_SIZE];
  memcpy(orig, cur, REC_SIZE);
  APPLY(p, cur, *e, was);
  // The journal holds the change, on disk, before the file does: the line
  // written and flushed as it was queued, or, for a change decided here
  // that no line holds (the record changed since, or it is made again
  // after the board wrote it back), a line of its own flushed now.
  if (p->change->journaled && !(asqueued && same) && !COVERED(p, off, orig, cur) &&
      (JOURNALCHANGE(p->area, p->gtmail, off, orig, cur) != 0 || JOURNALSYNC() != 0)) {
    p->jfailed = 1;
    memcpy(cur, orig, REC_SIZE);
    if (locked == 0)
      UNLOCKFILE(p->fh);
    return W_TOLD;
  }
  size_t done;
  int w = WRITEAT(p->fh, cur, REC_SIZE, off, &done);
  int err = errno;
  // Part of the record reached the file: its bytes are put back as they were.
  size_t back = 0;
  int putback = w != 0 && done > 0 ? WRITEAT(p->fh, orig, done, off, &back) : 0;
  int errback = errno;
  if (locked == 0)
    UNLOCKFILE(p->fh);
  p->wrote = 1;
  if (!quiet) {
    TOTALCHANGED += w == 0;
    REPORTREC(cur, was);
  }
  if (w == 0)
    return W_WRITTEN;
  TELLWRITEFAIL(cur, done, err, putback, errback);
  return W_TOLD;
}
