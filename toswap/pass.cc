#include "toswap/pass.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/rdlist.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"

int SKIPREC(const unsigned char rec[REC_SIZE]) {
  return rec[REC_TO + 1] >= 'A' && rec[REC_TO + 1] <= 'Z';
}

int PICKRDIR(const unsigned char rec[REC_SIZE]) {
  if (rec[REC_FLAG1] | rec[REC_FLAG1 + 1] | rec[REC_FLAG2] | rec[REC_FLAG2 + 1])
    return -1;
  const char* to = reinterpret_cast<const char*>(rec + REC_TO);
  const char* end = static_cast<const char*>(memchr(to, '\0', REC_NAMELEN));
  if (end == nullptr)
    return -1;
  return FINDRDIR(to, size_t(end - to));
}

// Puts the entry's new name over the record's To name.
static void NEWNAME(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  const char* nw = RDIR[e]->new_name;
  memcpy(rec + REC_TO, nw, strlen(nw) + 1);
}

// What the pass over one header file knows besides the record in hand.
struct PASS {
  SYSFILE fh;
  const char* gtmail;
  int lock;      // take dosemu2's lock around each check read and write
  HOLDER holder;  // a DOSBox process holding the file now, or pid 0
  HOLDER gaveup;  // the one whose wait ran out: the rest is only reported
  int wrote;
  long changes;  // records the pass readdressed or would have
  // Records written just as a DOSBox process opened the file, which it may
  // have read before the write landed: offset and the image written.
  std::vector<std::pair<FOFF, std::array<unsigned char, REC_SIZE>>> suspects;
};

// Tells lead, the file, " is open in NAME (pid N)" for holder h, then tail.
static void TELLHOLDER(const char* lead, const PASS* p, const HOLDER& h, const char* tail) {
  if (h.pid < 0) {
    OUTPATH(lead, p->gtmail, " may be open in DOSBox: there is no telling (");
    OUTSAFES(h.name);
    OUT(")%s\n", tail);
    return;
  }
  OUTPATH(lead, p->gtmail, " is open in ");
  OUTSAFES(h.name);
  OUT(" (pid %d)%s\n", h.pid, tail);
}

// Waits for the DOSBox process holding the file to close it, out of what
// is left of the run's TOSWAP_WAIT. Returns 1 once it has; 0 when the time
// ran out (the rest of the pass is then only reported) or a stop came.
static int WAITHOLDER(PASS* p) {
  if (WAITLEFT <= 0) {
    p->gaveup = p->holder;
    RUNSTATUS = 2;
    return 0;
  }
  TELLHOLDER("** WAITING **: ", p, p->holder, "; waiting for it to be closed");
  OUTFLUSH();
  long waited = 0;
  int closed = WAITCLOSED(&p->holder, WAITLEFT, &waited);
  WAITLEFT = waited < WAITLEFT ? WAITLEFT - waited : 0;
  if (!closed && !STOPSIG) {
    p->gaveup = p->holder;
    RUNSTATUS = 2;
  }
  return closed;
}

// Outcomes of WRITEREC.
enum { W_WRITTEN, W_LEFT, W_TOLD };

// Writes the record at off, first read as cur, which entry e matches, with
// its new To name; was gets the old one and cur the record as written.
// Returns W_WRITTEN; W_LEFT when the record changed and is no longer to be
// readdressed; W_TOLD when something went wrong and has been reported.
static int WRITEREC(PASS* p, FOFF off, unsigned char* cur, int e, char was[32], int quiet) {
  unsigned char again[REC_SIZE];
  int locked = p->lock ? LOCKFILE(p->fh) : -1;
  if (locked == 1) {
    OUT("** WARNING **: message %05d not rewritten: the file stayed locked\n", MSGNUM(cur));
    RUNSTATUS = 2;
    return W_TOLD;
  }
  // The board may be writing this record: write only from a copy that two
  // reads in a row agree on, and decide again on every fresh copy.
  int r = W_WRITTEN;
  for (int tries = 0;; tries++) {
    ssize_t n = READAT(p->fh, again, REC_SIZE, off);
    if (n < 0 && ERRLOCKED(errno)) {
      OUT("** WARNING **: message %05d not rewritten: another program has it locked\n", MSGNUM(cur));
      r = W_TOLD;
    } else if (n < 0) {
      OUTPATH("** ERROR **: ", p->gtmail, ": read error: %s; message %05d not rewritten\n",
              ERRTEXT(errno), MSGNUM(cur));
      r = W_TOLD;
    } else if (n < REC_SIZE) {
      OUT("** WARNING **: message %05d not rewritten: the file shrank while it was read\n",
          MSGNUM(cur));
      r = W_TOLD;
    } else if (memcmp(again, cur, REC_SIZE) == 0) {
      break;
    } else {
      memcpy(cur, again, REC_SIZE);
      if (SKIPREC(cur) || (e = PICKRDIR(cur)) < 0) {
        r = W_LEFT;
      } else if (tries + 1 == REREADS) {
        OUT("** WARNING **: message %05d changed while being read: left as it is\n", MSGNUM(cur));
        r = W_TOLD;
      } else {
        continue;
      }
    }
    break;
  }
  if (r != W_WRITTEN) {
    if (locked == 0)
      UNLOCKFILE(p->fh);
    if (r == W_TOLD)
      RUNSTATUS = 2;
    return r;
  }
  unsigned char orig[REC_SIZE];
  memcpy(orig, cur, REC_SIZE);
  NEWNAME(cur, e, was);
  size_t done;
  int w = WRITEAT(p->fh, cur, REC_SIZE, off, &done);
  int err = errno;
  size_t back = 0;
  int putback = w != 0 && done > 0 ? WRITEAT(p->fh, orig, done, off, &back) : 0;
  int errback = errno;
  if (locked == 0)
    UNLOCKFILE(p->fh);
  p->wrote = 1;
  if (w == 0) {
    if (!quiet) {
      TOTALDONE++;
      REPORTREC(cur, was);
    }
    return W_WRITTEN;
  }
  if (!quiet)
    REPORTREC(cur, was);
  RUNSTATUS = 2;
  if (done == 0 && ERRLOCKED(err))
    OUT("** WARNING **: message %05d not rewritten: another program has it locked\n", MSGNUM(cur));
  else if (done == 0)
    OUT("** ERROR **: message %05d not rewritten: %s\n", MSGNUM(cur), ERRTEXT(err));
  // Part of the record reached the file: its bytes were put back as they were.
  else if (putback == 0)
    OUT("** ERROR **: message %05d not rewritten: %s (original record put back)\n", MSGNUM(cur),
        ERRTEXT(err));
  else
    OUT("** ERROR **: message %05d not rewritten: %s (original record NOT put back: %s)\n",
        MSGNUM(cur), ERRTEXT(err), ERRTEXT(errback));
  return W_TOLD;
}

// Readdresses the record at off, first read as rec, which entry e matches
// (in test mode, and once a wait ran out, only reports it).
static void READDRESS(PASS* p, FOFF off, const unsigned char* rec, int e) {
  unsigned char cur[REC_SIZE];
  char was[32];
  memcpy(cur, rec, REC_SIZE);
  p->changes++;
  if (!TESTMODE && !p->gaveup.pid) {
    // Never write while a DOSBox process holds the file: it may write back
    // the stale copy it keeps in its buffers.
    WATCHOPENS(&p->holder);
    if (p->holder.pid && !WAITHOLDER(p) && STOPSIG)
      return;
  }
  if (TESTMODE || p->gaveup.pid) {
    NEWNAME(cur, e, was);
    if (TESTMODE)
      TOTALDONE++;
    REPORTREC(cur, was);
    return;
  }
  if (WRITEREC(p, off, cur, e, was, 0) != W_WRITTEN)
    return;
  // A DOSBox process that opened the file just now may have read this
  // record before our write landed.
  if (WATCHOPENS(&p->holder) && p->holder.pid) {
    std::array<unsigned char, REC_SIZE> img;
    memcpy(img.data(), cur, REC_SIZE);
    p->suspects.push_back({off, img});
  }
}

// Reads again, once the DOSBox process has closed the file, the records
// written as it opened it. One that the board wrote back with its old name
// is readdressed again; one that it wrote back with a flag word set as
// well can no longer be, and the change reported for it did not last.
static void RECHECK(PASS* p) {
  long none;
  // A wait of no time tells whether the holder still has the file open.
  if (p->holder.pid && !WAITCLOSED(&p->holder, 0, &none) && !WAITHOLDER(p)) {
    if (!STOPSIG) {
      char tail[160];
      snprintf(tail, sizeof tail,
               ": %zu change(s) made as it opened the file may be undone when it closes;"
               " run again when the board has closed it",
               p->suspects.size());
      TELLHOLDER("** WARNING **: ", p, p->gaveup, tail);
    }
    return;
  }
  for (auto& [off, img] : p->suspects) {
    unsigned char cur[REC_SIZE];
    char was[32];
    if (READAT(p->fh, cur, REC_SIZE, off) != REC_SIZE || memcmp(cur, img.data(), REC_SIZE) == 0)
      continue;
    int e = SKIPREC(cur) ? -1 : PICKRDIR(cur);
    if (e >= 0 && WRITEREC(p, off, cur, e, was, 1) == W_WRITTEN)
      continue;
    if (memcmp(cur + REC_TO, img.data() + REC_TO, REC_NAMELEN) != 0) {
      OUT("** WARNING **: message %05d was written back by the board with its old name after it was"
          " readdressed: left as it is\n",
          MSGNUM(cur));
      TOTALDONE--;
      RUNSTATUS = 2;
    }
  }
}

void HDRPASS(SYSFILE fh, const char* gtmail) {
  PASS p;
  p.fh = fh;
  p.gtmail = gtmail;
  p.lock = !TESTMODE && LOCKWANTED(fh);
  p.gaveup.pid = 0;
  p.wrote = 0;
  p.changes = 0;
  LOCKSPENT = 0;
  WATCHFILE(fh, &p.holder);
  unsigned char P[REC_SIZE];
  for (FOFF off = 0; !STOPSIG && !REPORTFAILED; off += REC_SIZE) {
    ssize_t n = READAT(fh, P, REC_SIZE, off);
    // A record another program keeps locked past the wait is passed over.
    if (n < 0 && ERRLOCKED(errno)) {
      OUTPATH("** WARNING **: ", gtmail, ": record %ld is locked by another program: left as it is\n",
              long(off / REC_SIZE) + 1);
      RUNSTATUS = 2;
      continue;
    }
    if (n < 0) {
      OUTPATH("** ERROR **: ", gtmail, ": read error: %s\n", ERRTEXT(errno));
      RUNSTATUS = 2;
      break;
    }
    if (n < REC_SIZE)
      break;
    if (SKIPREC(P))
      continue;
    TOTALSCANNED++;
    int e = PICKRDIR(P);
    if (e >= 0)
      READDRESS(&p, off, P, e);
  }
  int notmade = p.gaveup.pid != 0;
  if (!p.suspects.empty() && !STOPSIG)
    RECHECK(&p);
  if (TESTMODE && p.changes > 0) {
    // Held at the start, or opened by one since: a real run would wait
    // before its first write.
    if (!p.holder.pid)
      WATCHOPENS(&p.holder);
    if (p.holder.pid > 0) {
      OUT("(open in ");
      OUTSAFES(p.holder.name);
      OUT(", pid %d: a real run would wait for it to be closed)\n", p.holder.pid);
    } else if (p.holder.pid < 0) {
      OUT("(there is no telling whether DOSBox has it open: ");
      OUTSAFES(p.holder.name);
      OUT("; a real run would wait as if it had)\n");
    }
  } else if (notmade) {
    TELLHOLDER("** WARNING **: ", &p, p.gaveup,
               ": the changes listed for it were not made; run again when the board has closed it");
  }
  UNWATCH();
  int r = 0;
  // An interrupted flush has not failed and is asked for again; any other
  // failure is final, since a second try could report success falsely.
  while (p.wrote && (r = FS.fdatasync(fh)) != 0 && errno == EINTR) {
  }
  if (p.wrote && r != 0) {
    OUTPATH("** ERROR **: ", gtmail, ": changes to this file may be lost: %s\n", ERRTEXT(errno));
    RUNSTATUS = 2;
  }
}
