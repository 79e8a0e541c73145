#include "toswap/pass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/passfile.h"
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
void NEWNAME(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  const char* nw = RDIR[e]->new_name;
  memcpy(rec + REC_TO, nw, strlen(nw) + 1);
}

// Writes the record at off, first read as cur, which entry e matches, with
// its new To name; was gets the old one and cur the record as written.
// Returns W_WRITTEN; W_LEFT when the record changed and is no longer to be
// readdressed; W_TOLD when something went wrong and has been reported.
int WRITEREC(PASS* p, FOFF off, unsigned char* cur, int e, char was[32], int quiet) {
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
// (in test mode, and once a wait ran out, only reports it). Returns GO_ON,
// or GO_AGAIN / GO_STOP as LETGO says.
static int READDRESS(PASS* p, FOFF off, const unsigned char* rec, int e) {
  unsigned char cur[REC_SIZE];
  char was[32];
  memcpy(cur, rec, REC_SIZE);
  p->changes++;
  if (!TESTMODE && !p->gaveup.pid) {
    // Never write while a DOSBox process holds the file: it may write back
    // the stale copy it keeps in its buffers.
    WATCHOPENS(&p->holder);
    if (p->holder.pid) {
      int go = LETGO(p);
      if (go == GO_AGAIN || STOPSIG || (go == GO_STOP && !p->gaveup.pid))
        return go;
    }
  }
  if (TESTMODE || p->gaveup.pid) {
    NEWNAME(cur, e, was);
    if (TESTMODE)
      TOTALDONE++;
    REPORTREC(cur, was);
    return GO_ON;
  }
  int about = DOSBOXABOUT();
  if (WRITEREC(p, off, cur, e, was, 0) != W_WRITTEN)
    return GO_ON;
  p->claims.push_back({off, e});
  // A DOSBox process may have read this record before our write landed,
  // or open the file later with a copy it read before.
  if (about || DOSBOXABOUT()) {
    std::array<unsigned char, REC_SIZE> img;
    memcpy(img.data(), cur, REC_SIZE);
    p->written.push_back({off, img});
  }
  WATCHOPENS(&p->holder);
  p->seen |= p->holder.pid != 0;
  return GO_ON;
}

// Whether the record at off came over from the file the pass first worked on
// with its change made.
static int CARRIES(const PASS& p, FOFF off) {
  auto c = std::lower_bound(p.carried.begin(), p.carried.end(), std::make_pair(off, -1));
  return c != p.carried.end() && c->first == off;
}

// One pass over the file p->fh from its first record. Returns GO_ON when
// the file is done, GO_AGAIN when another file stood at the path (p->next).
static int ONEPASS(PASS* p) {
  unsigned char P[REC_SIZE];
  int go = GO_ON;
  for (FOFF off = 0; !STOPSIG && !REPORTFAILED; off += REC_SIZE) {
    ssize_t n = READAT(p->fh, P, REC_SIZE, off);
    // A record another program keeps locked past the wait is passed over.
    if (n < 0 && ERRLOCKED(errno)) {
      OUTPATH("** WARNING **: ", p->gtmail, ": record %ld is locked by another program: left as it is\n",
              long(off / REC_SIZE) + 1);
      RUNSTATUS = 2;
      continue;
    }
    if (n < 0) {
      OUTPATH("** ERROR **: ", p->gtmail, ": read error: %s\n", ERRTEXT(errno));
      RUNSTATUS = 2;
      break;
    }
    if (n < REC_SIZE)
      break;
    if (SKIPREC(P))
      continue;
    TOTALSCANNED++;
    int e = PICKRDIR(P);
    if (e >= 0 && CARRIES(*p, off))
      continue;
    if (e >= 0 && (go = READDRESS(p, off, P, e)) != GO_ON)
      break;
  }
  if (go == GO_AGAIN)
    return go;
  int notmade = p->gaveup.pid != 0;
  p->seen |= WATCHOPENED();
  if (go == GO_ON && !TESTMODE && !STOPSIG && p->seen && !p->written.empty() &&
      (go = RECHECK(p)) == GO_AGAIN)
    return GO_AGAIN;
  if (TESTMODE && p->changes > 0) {
    // Held at the start, or opened by one since: a real run would wait
    // before its first write.
    if (!p->holder.pid)
      WATCHOPENS(&p->holder);
    if (p->holder.pid > 0) {
      OUT("(open in ");
      OUTSAFES(p->holder.name);
      OUT(", pid %d: a real run would wait for it to be closed)\n", p->holder.pid);
    } else if (p->holder.pid < 0) {
      OUT("(there is no telling whether DOSBox has it open: ");
      OUTSAFES(p->holder.name);
      OUT("; a real run would wait as if it had)\n");
    }
  } else if (notmade) {
    TELLHOLDER("** WARNING **: ", p, p->gaveup,
               ": the changes listed for it were not made; run again when the board has closed it");
  }
  // The changes are in the file at the path, or the pass is made again there.
  if (!p->pathgone && p->wrote && !STOPSIG && PATHMOVED(p) > 0)
    return GO_AGAIN;
  return GO_ON;
}

// How many times a file replaced under the pass is passed over again.
enum { REPLACEDMAX = 3 };

// Counts the changes an earlier pass made (claims) that the file fh, put
// in its place, carried over, and lists where they are (carried, sorted).
// Returns 0 when it carried them all.
static int CARRIED(SYSFILE fh, const std::vector<std::pair<FOFF, int>>& claims,
                   std::vector<std::pair<FOFF, int>>* carried) {
  int lost = 0;
  carried->clear();
  for (auto [off, e] : claims) {
    unsigned char rec[REC_SIZE];
    const char* nw = RDIR[e]->new_name;
    if (READAT(fh, rec, REC_SIZE, off) == REC_SIZE && memcmp(rec + REC_TO, nw, strlen(nw) + 1) == 0) {
      carried->push_back({off, e});
      TOTALDONE++;
    } else {
      lost = 1;
    }
  }
  std::sort(carried->begin(), carried->end());
  return lost;
}

SYSFILE HDRPASS(SYSFILE fh, const char* gtmail) {
  long scanned = TOTALSCANNED, done = TOTALDONE;
  std::vector<std::pair<FOFF, int>> carried;
  for (int again = 0;; again++) {
    PASS p;
    p.carried.swap(carried);
    p.claims = p.carried;
    p.fh = fh;
    p.gtmail = gtmail;
    p.lock = !TESTMODE && LOCKWANTED(fh);
    p.gaveup.pid = 0;
    p.holder.pid = 0;
    p.wrote = 0;
    p.changes = 0;
    p.seen = 0;
    p.next = -1;
    p.pathgone = 0;
    LOCKSPENT = 0;
    WATCHFILE(fh, &p.holder);
    int go = ONEPASS(&p);
    UNWATCH();
    if (go == GO_AGAIN) {
      // The totals tell what the files at the paths hold.
      TOTALSCANNED = scanned;
      TOTALDONE = done;
      FS.close(fh);
      fh = p.next;
      // A change listed that no file at the path holds: run again.
      if (CARRIED(fh, p.claims, &carried))
        RUNSTATUS = 2;
      if (again < REPLACEDMAX)
        continue;
      OUTPATH("** WARNING **: ", gtmail, " kept being replaced: left as it is\n");
      RUNSTATUS = 2;
      return fh;
    }
    int r = 0;
    // An interrupted flush has not failed and is asked for again; any other
    // failure is final, since a second try could report success falsely.
    while (p.wrote && (r = FS.fdatasync(fh)) != 0 && ERRINTR(errno)) {
    }
    if (p.wrote && r != 0) {
      OUTPATH("** ERROR **: ", gtmail, ": changes to this file may be lost: %s\n", ERRTEXT(errno));
      RUNSTATUS = 2;
    }
    return fh;
  }
}
