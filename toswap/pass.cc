// The pass over one header file: the scan of its records, the queue of
// journaled changes made after one flush, and the pass again in a file
// that took the path's place. The top of the pass's three files (see
// passfile.h): it calls recheck.cc and rewrite.cc, and neither calls it.
#include "toswap/pass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/journal.h"
#include "toswap/msgid.h"
#include "toswap/passfile.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"

int PASSUNSYNCED = 0;

// Says once a run, at its first change, why the holder check may miss a
// DOSBox process; every change made then is not proven, so the run ends
// with exit status 2.
static void UNPROVEN(const PASS* p) {
  static int told = 0;
  if (const char* view = SEESHOLDERS ? VIEWUNSEEN() : nullptr) {
    RUNSTATUS = 2;
    if (view[0])
      OUTPATH("** WARNING **: ", p->gtmail,
              " %s, where a DOSBox process holding it through another view cannot be seen: the"
              " changes made cannot be proven to hold; run toswap where the board's processes are seen\n",
              view);
  }
  const char* why = UNSEEN();
  if (why == nullptr)
    return;
  RUNSTATUS = 2;
  if (told || !why[0])
    return;
  told = 1;
  OUT("** WARNING **: %s: the changes made cannot be proven to hold; run toswap where the board's"
      " processes are seen\n",
      why);
}

// Readdresses the record at off, first read as rec, which entry e matches
// (in test mode, and once a wait ran out, only reports it). Returns GO_ON,
// or GO_AGAIN / GO_STOP as LETGO says.
#ifdef TOSWAP_DOS
[[gnu::always_inline]]  // into each copy of the pass, as when it had one
#endif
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
    APPLY(p, cur, e, was);
    if (TESTMODE)
      TOTALCHANGED++;
    REPORTREC(cur, was);
    return GO_ON;
  }
  int about = DOSBOXABOUT();
  // A queued change comes here as it was queued (rec and e are its own).
  p->asqueued = p->pre != nullptr;
  if (WRITEREC(p, off, cur, &e, was, 0) != W_WRITTEN)
    return GO_ON;
  UNPROVEN(p);
  // Kept for a file replaced under the pass, where one can be seen: on DOS
  // the list would only grow, a change at a time.
  if (CANTELLFILES) {
    p->claims.push_back({off, e, MSGID(cur)});
    // A change a replaced file did not carry over is made again here.
    p->lost.erase(std::remove(p->lost.begin(), p->lost.end(), p->claims.back().id), p->lost.end());
  }
  // A DOSBox process may have read this record before our write landed,
  // or open the file later with a copy it read before.
  if (about || DOSBOXABOUT()) {
    WRITTEN w;
    w.off = off;
    memcpy(w.img.data(), cur, REC_SIZE);
    p->written.push_back(w);
  }
  // (A DOSBox that opens the file from here on is looked for before the
  // next write, and counted as seen at the end of the pass.)
  return GO_ON;
}

// Whether the record at off came over from the file the pass first worked on
// with its change made.
static int CARRIES(const PASS& p, FOFF off) {
  return std::binary_search(p.carried.begin(), p.carried.end(), off);
}

// The changes a journaled run has found and not made yet: their lines are
// in the journal, not yet flushed. Taken from the heap at a journaled
// run's first change, so that a run without a journal needs none of it: in
// DOS's one data segment a few, fewer when memory is short (at the least
// the one kept here).
#ifdef TOSWAP_DOS
enum { QUEUEMAX = 16 };
#else
enum { QUEUEMAX = 1024 };
#endif
static QUEUED QUEUEONE;
static QUEUED* QUEUE = nullptr;
static int QUEUEROOM = 0;
static int QUEUED_N = 0;

// Journals the change entry e makes to the record at off, first read as
// rec, and queues it. Returns 0, or -1 when the journal failed (told).
static int ENQUEUE(PASS* p, FOFF off, const unsigned char* rec, int e) {
  if (QUEUE == nullptr) {
    for (QUEUEROOM = QUEUEMAX; QUEUEROOM > 1; QUEUEROOM /= 2)
      if ((QUEUE = static_cast<QUEUED*>(malloc(sizeof(QUEUED) * size_t(QUEUEROOM)))) != nullptr)
        break;
    if (QUEUE == nullptr)
      QUEUE = &QUEUEONE, QUEUEROOM = 1;
  }
  QUEUED& q = QUEUE[QUEUED_N];
  memcpy(q.rec, rec, REC_SIZE);
  // The To name the change gives, made in the queue: no copy of the record.
  memcpy(q.after, rec + REC_TO, REC_NAMELEN);
  size_t newlen = NEWTO(q.after, e);
  q.off = off;
  q.e = e;
  // An entry whose names need no quoting (most) has them go into its lines
  // as they stand: looked at once a run, at the entry's first change. The
  // record's To field begins with the old name (the pick found it so), and
  // the new field with the new name.
  int note = RDIRNOTE(e);
  if (note == 0)
    SETRDIRNOTE(e, note = JPLAIN(RDIR[e]->old_name) && JPLAIN(RDIR[e]->new_name) ? 1 : 2);
  if (JOURNALCHANGETO(p->area, p->gtmail, off, rec, q.after, note == 1 ? RDIR[e]->old_name : nullptr,
                      note == 1 ? newlen : 0) != 0) {
    p->jfailed = 1;
    return -1;
  }
  QUEUED_N++;
  return 0;
}

// Makes the queued changes, once the journal holding their lines is on
// disk: one flush for them all. Returns GO_ON, or what READDRESS returned
// that stopped it (the rest are not made, and their lines describe
// changes never made, which /U finds undone already); p->jfailed is set
// when the journal failed.
static int DRAIN(PASS* p) {
  int n = QUEUED_N, go = GO_ON;
  QUEUED_N = 0;
  if (n == 0)
    return go;
  if (JOURNALSYNC() != 0) {
    p->jfailed = 1;
    return go;
  }
  for (int i = 0; i < n && go == GO_ON && !STOPSIG && !REPORTFAILED && !p->jfailed; i++) {
    p->pre = &QUEUE[i];
    go = READDRESS(p, QUEUE[i].off, QUEUE[i].rec, QUEUE[i].e);
  }
  p->pre = nullptr;
  return go;
}

// Reads p->fh's records from its first and makes p->change's changes: to
// every record when readdressing (ALL), else to those its next names.
// A copy each, so that a readdressing's way through a record stays as short
// as it can be. Returns GO_ON, or what READDRESS returned that stopped it.
template <int ALL>
static int SCAN(PASS* p) {
  unsigned char P[REC_SIZE];
  int go = GO_ON;
  for (FOFF off = 0; !STOPSIG && !REPORTFAILED; off += REC_SIZE) {
    if (!ALL && (off = p->change->next(p->change->ctx, off)) < 0)
      break;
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
    int e = ALL ? READDRESSPICK(off, P) : p->change->pick(p->change->ctx, off, P);
    if (e == -2)
      continue;
    TOTALSCANNED++;
    if (e >= 0 && CARRIES(*p, off))
      continue;
    if (e < 0)
      continue;
    // A journaled run queues its changes, so that one flush of the journal
    // puts many lines on disk before their records are written.
    if (ALL && JOURNALPATH[0] && !TESTMODE && !p->gaveup.pid) {
      if (ENQUEUE(p, off, P, e) != 0 || (QUEUED_N == QUEUEROOM && (go = DRAIN(p)) != GO_ON) || p->jfailed)
        break;
      continue;
    }
    // A journal that failed stops the run at the record it could not hold.
    if ((go = READDRESS(p, off, P, e)) != GO_ON || p->jfailed)
      break;
  }
  if (ALL && go == GO_ON && !STOPSIG && !REPORTFAILED && !p->jfailed)
    go = DRAIN(p);
  QUEUED_N = 0;
  return go;
}

// One pass over the file p->fh from its first record. Returns GO_ON when
// the file is done, GO_AGAIN when another file stood at the path (p->next).
static int ONEPASS(PASS* p) {
  int go = p->change == &READDRESSING ? SCAN<1>(p) : SCAN<0>(p);
  if (go == GO_AGAIN)
    return go;
  int notmade = p->gaveup.pid != 0;
  p->seen |= WATCHOPENED();
  if (SEESHOLDERS && go == GO_ON && !TESTMODE && !STOPSIG && p->seen && !p->written.empty() &&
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

// What one pass over a header file hands the next when another file took
// the path's place: the totals as they were before the file, and the
// changes made so far (see PASS).
struct CARRYOVER {
  long scanned, done;
  std::vector<CLAIM> claims;
  std::vector<FOFF> carried;
  std::vector<uint64_t> lost;
};

// Counts the changes an earlier pass made (c->claims) that the file fh, put
// in its place, carried over: each is looked for by its message, wherever
// that stands now, holding change's change. Keeps those claims, at their
// new offsets, and lists where they are (c->carried, sorted); c->lost gets
// the messages of those it did not carry.
static void CARRIED(SYSFILE fh, const CHANGER* change, CARRYOVER* c) {
  std::vector<std::pair<uint64_t, FOFF>> index;
  std::vector<CLAIM> kept;
  c->carried.clear();
  if (MSGINDEX(fh, &index) != 0)
    index.clear();  // nothing carried that cannot be read
  for (const CLAIM& m : c->claims) {
    unsigned char rec[REC_SIZE];
    int e = m.e;
    FOFF at = TAKEMSG(fh, &index, m.id, rec, [change, e](const unsigned char* r) { return change->holds(change->ctx, r, e); });
    if (at < 0) {
      c->lost.push_back(m.id);
      continue;
    }
    kept.push_back({at, m.e, m.id});
    c->carried.push_back(at);
    TOTALCHANGED++;
  }
  c->claims.swap(kept);
  std::sort(c->carried.begin(), c->carried.end());
}

// Goes on in the file that p found at the path in place of *fh, which is
// closed: 1 to pass over it, 0 when it kept being replaced (told).
static int TAKENEXT(PASS* p, int again, CARRYOVER* c, SYSFILE* fh) {
  // The totals tell what the files at the paths hold.
  TOTALSCANNED = c->scanned;
  TOTALCHANGED = c->done;
  FS.close(*fh);
  *fh = p->next;
  c->claims.swap(p->claims);
  c->lost.swap(p->lost);
  CARRIED(*fh, p->change, c);
  if (again < REPLACEDMAX)
    return 1;
  OUTPATH("** WARNING **: ", p->gtmail, " kept being replaced: left as it is\n");
  RUNSTATUS = 2;
  return 0;
}

// Sets p up for a pass over fh, with what earlier passes carried over.
static void BEGINPASS(PASS* p, SYSFILE fh, const char* gtmail, int area, const CHANGER* change,
                      CARRYOVER* c) {
  p->carried.swap(c->carried);
  p->claims.swap(c->claims);
  p->lost.swap(c->lost);
  p->fh = fh;
  p->gtmail = gtmail;
  p->area = area;
  p->change = change;
  p->jfailed = 0;
  p->lock = !TESTMODE && LOCKWANTED(fh);
  p->gaveup.pid = 0;
  p->holder.pid = 0;
  p->wrote = 0;
  p->changes = 0;
  p->seen = 0;
  p->next = -1;
  p->pathgone = 0;
  p->pre = nullptr;
  p->asqueued = 0;
  LOCKSPENT = 0;
  WATCHFILE(fh, &p->holder);
}

// Ends a pass that went through (or stopped) in the file it began in:
// its count, its flush and its last look at the path. Returns 1 when
// another file stands at the path now (p->next), else 0.
static int ENDPASS(PASS* p, long done) {
  // A file no longer at its path counts none of its changes: the files at
  // the paths do not hold them.
  if (p->pathgone && p->wrote)
    TOTALCHANGED = done;
  // A change listed that no file at the path holds, nor the last pass
  // made again: run again.
  if (!p->lost.empty())
    RUNSTATUS = 2;
  // Every record was written after the journal's line for it was on
  // disk (WRITEREC); the file is flushed so that what the report says
  // of it holds.
  if (p->wrote && FLUSHFILE(p->fh) != 0) {
    OUTPATH("** ERROR **: ", p->gtmail, ": changes to this file may be lost: %s\n", ERRTEXT(errno));
    RUNSTATUS = 2;
    PASSUNSYNCED++;
  }
  // The file's last look at its path comes after its flush: a change
  // claimed is one in the file at the path once it is on disk.
  if (!CANTELLFILES || !p->wrote || p->pathgone || STOPSIG)
    return 0;
  int moved = PATHMOVED(p);
  if (moved < 0)
    TOTALCHANGED = done;  // (the path leads to no file now: told)
  return moved > 0;
}

SYSFILE HDRPASS(SYSFILE fh, const char* gtmail, int area, const CHANGER& change) {
  CARRYOVER c;
  c.scanned = TOTALSCANNED;
  c.done = TOTALCHANGED;
  for (int again = 0;; again++) {
    PASS p;
    BEGINPASS(&p, fh, gtmail, area, &change, &c);
    int go = ONEPASS(&p);
    UNWATCH();
    // (Only a host that can tell files apart finds another at the path.)
    int moved = CANTELLFILES && go == GO_AGAIN ? 1 : ENDPASS(&p, c.done);
    if (!moved || !TAKENEXT(&p, again, &c, &fh))
      return fh;
  }
}
