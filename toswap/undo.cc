#include "toswap/undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/pass.h"
#include "toswap/passfile.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/run.h"
#include "toswap/state.h"

namespace {

// One change to take back: where, which message, the To name before the
// run and the one it wrote; its file, and its place in the journal.
struct UCHANGE {
  FOFF off;
  long seq;
  int file;
  int msgnum;
  unsigned char before[REC_NAMELEN], after[REC_NAMELEN];
  char done;  // put back by this undo (or, in test mode, shown)
  char ok;    // found undone afterwards
};

// The most changes, and files, one part of an undo holds: in DOS what its
// one data segment has room for beside the rest, on the hosts plenty (a
// part costs one more read of the run's journal lines).
#ifdef TOSWAP_DOS
enum : long { UNDOROOM = 512 };
enum : int { FILEROOM = 64 };
#else
enum : long { UNDOROOM = 65536 };
enum : int { FILEROOM = 4096 };
#endif

// A header file of the run.
struct UFILE {
  char path[LINESIZE];
  int area;
};

// A run that made changes, as the first scan finds it: where its first
// change line is, and how many it has.
struct SEEN {
  long run;
  FOFF first;
  long changes;
};

// What the first scan of the journal finds.
struct RUNS {
  long newest = 0;           // the run to undo, 0 when none
  std::vector<long> undone;  // runs marked undone
  std::vector<SEEN> seen;    // runs that made changes
  std::vector<long> bad;     // lines that are none of the forms
};

void FINDRUNS(void* ctx, long number, FOFF at, const JLINE& l, int ok) {
  RUNS* r = static_cast<RUNS*>(ctx);
  if (!ok) {
    r->bad.push_back(number);
  } else if (l.kind == 'U') {
    r->undone.push_back(l.run);
  } else if (l.kind == 'C') {
    if (r->seen.empty() || r->seen.back().run != l.run)
      r->seen.push_back({l.run, at, 0});
    r->seen.back().changes++;
  }
}

// What a later scan collects: the changes of the run numbered lo to hi - 1
// (in the order written) and their files, in the order the run came to
// them, at most room and rooms of each. When a change names one file more
// than there is room for, full gets its number.
struct COLLECT {
  long run, lo, hi, seq;
  UFILE* files;
  int nfiles, rooms;
  UCHANGE* changes;
  long nchanges;
  long full;
};

void TAKECHANGES(void* ctx, long, FOFF, const JLINE& l, int ok) {
  COLLECT* c = static_cast<COLLECT*>(ctx);
  if (!ok || l.kind != 'C' || l.run != c->run)
    return;
  long seq = c->seq++;
  if (seq < c->lo || seq >= c->hi || c->full >= 0)
    return;
  int file = -1;
  for (int i = c->nfiles; i-- > 0;)
    if (!strcmp(c->files[i].path, l.path)) {
      file = i;
      break;
    }
  if (file < 0) {
    if (c->nfiles == c->rooms) {
      c->full = seq;
      return;
    }
    UFILE& f = c->files[c->nfiles];
    memcpy(f.path, l.path, sizeof f.path);
    f.area = l.area;
    file = c->nfiles++;
  }
  UCHANGE& u = c->changes[c->nchanges++];
  u.off = l.off;
  u.seq = seq;
  u.file = file;
  u.msgnum = l.msgnum;
  memcpy(u.before, l.before, REC_NAMELEN);
  memcpy(u.after, l.after, REC_NAMELEN);
  u.done = u.ok = 0;
}

int BEFORE(const UCHANGE& a, const UCHANGE& b) {
  return a.file != b.file ? a.file < b.file : a.off != b.off ? a.off < b.off : a.seq < b.seq;
}

// Shell's sort, in place: little code, which the DOS build's one segment
// of it must hold.
void SORTCHANGES(UCHANGE* u, size_t n) {
  size_t gap = 1;
  while (gap < n / 3)
    gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3)
    for (size_t i = gap; i < n; i++) {
      UCHANGE t = u[i];
      size_t j = i;
      for (; j >= gap && BEFORE(t, u[j - gap]); j -= gap)
        u[j] = u[j - gap];
      u[j] = t;
    }
}

// The changes of the file the pass is in, sorted by offset: FIRST to LAST.
UCHANGE* FIRST;
UCHANGE* LAST;

static UCHANGE* ATORAFTER(FOFF off) {
  return std::lower_bound(FIRST, LAST, off, [](const UCHANGE& u, FOFF o) { return u.off < o; });
}

FOFF UNDONEXT(FOFF off) {
  UCHANGE* it = ATORAFTER(off);
  return it == LAST ? -1 : it->off;
}

// The newest change at off not put back yet that rec still holds as made:
// a record the run changed twice (its file in two areas) goes back a step
// at a time, the last step first.
int UNDOPICK(FOFF off, const unsigned char rec[REC_SIZE]) {
  UCHANGE* it = ATORAFTER(off);
  if (it == LAST || it->off != off)
    return -2;
  int pick = -1;
  for (; it != LAST && it->off == off; ++it)
    if (!it->done && MSGNUM(rec) == it->msgnum && memcmp(rec + REC_TO, it->after, REC_NAMELEN) == 0)
      pick = int(it - FIRST);
  return pick;
}

void UNDOAPPLY(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  memcpy(rec + REC_TO, FIRST[e].before, REC_NAMELEN);
  FIRST[e].done = 1;
}

int UNDOHOLDS(const unsigned char rec[REC_SIZE], int e) {
  return MSGNUM(rec) == FIRST[e].msgnum && memcmp(rec + REC_TO, FIRST[e].before, REC_NAMELEN) == 0;
}

const CHANGER UNDOING = {UNDONEXT, UNDOPICK, UNDOAPPLY, UNDOHOLDS, 0};

// Looks at every change of file path (open as fh) after its passes: one
// whose record holds the old name again is done, and so is a step of a
// record changed twice whose earlier step is done; in test mode, one whose
// record still holds what the run wrote, or the step after it is. Any other
// is named and left. Returns the number left.
long LEFTOVERS(SYSFILE fh, const char* path) {
  long left = 0;
  for (UCHANGE* g = FIRST; g != LAST;) {
    UCHANGE* end = g;
    while (end != LAST && end->off == g->off)
      end++;
    unsigned char rec[REC_SIZE];
    ssize_t n = READAT(fh, rec, REC_SIZE, g->off);
    int err = errno;
    long recno = long(g->off / REC_SIZE) + 1;
    auto holds = [&](const UCHANGE* u, const unsigned char* name) {
      return n == REC_SIZE && MSGNUM(rec) == u->msgnum && memcmp(rec + REC_TO, name, REC_NAMELEN) == 0;
    };
    if (!TESTMODE) {
      for (UCHANGE* u = g; u != end; u++) {
        u->ok = holds(u, u->before);
        for (const UCHANGE* v = g; v != u && !u->ok; v++)
          u->ok = v->ok && memcmp(v->after, u->before, REC_NAMELEN) == 0;
      }
    } else {
      for (UCHANGE* u = end; u-- != g;) {
        u->ok = holds(u, u->after);
        for (const UCHANGE* v = u + 1; v != end && !u->ok; v++)
          u->ok = v->ok && memcmp(v->before, u->after, REC_NAMELEN) == 0;
      }
    }
    for (const UCHANGE* u = g; u != end; u++) {
      if (u->ok)
        continue;
      left++;
      if (n < 0)
        OUTPATH("** WARNING **: ", path, ": record %ld cannot be read (%s): left as it is\n", recno, ERRTEXT(err));
      else if (n < REC_SIZE)
        OUTPATH("** WARNING **: ", path, ": record %ld is past the file's end: left as it is\n", recno);
      else
        OUTPATH("** WARNING **: ", path, ": message %05d (record %ld) changed since: left as it is\n",
                u->msgnum, recno);
    }
    g = end;
  }
  return left;
}

// Puts back the changes FIRST to LAST of file f. Returns the number left.
long UNDOFILE(const UFILE& f) {
  OUT("\n  %3d:  ", f.area);
  OUTSAFES(f.path);
  OUT("\n");
  OUTPROGRESS();
  SYSFILE fh;
  char drive;
  int o = OPENDOS(f.path, DOS_RDWR, &fh, &drive);
  if (o != OPEN_OK) {
    if (o == OPEN_NODRIVE)
      OUTPATH("** WARNING **: ", f.path, ": the drive %c: is not there: left as it is\n", drive);
    else
      OUTPATH("** WARNING **: ", f.path, ": %s: left as it is\n", OPENWHY(o, errno));
    return long(LAST - FIRST);
  }
  JOURNALAREA = f.area;
  // A record the run changed more than once (its file in more areas than
  // one) goes back a step a pass: as many passes as the most steps.
  int steps = 1;
  for (const UCHANGE* u = FIRST, *g = FIRST; u != LAST; u++) {
    g = u->off == g->off ? g : u;
    steps = int(u - g) + 1 > steps ? int(u - g) + 1 : steps;
  }
  for (int pass = 0; pass < steps; pass++) {
    long done = TOTALDONE;
    fh = HDRPASS(fh, f.path);
    if (TESTMODE || TOTALDONE == done || STOPSIG || REPORTFAILED)
      break;
  }
  long left = STOPSIG || REPORTFAILED ? 0 : LEFTOVERS(fh, f.path);
  FS.close(fh);
  return left;
}

// Marks run as undone at the journal's end.
int MARKUNDONE(SYSFILE jf, long run, FOFF end) {
  static JLINE u;
  u.kind = 'U';
  u.run = run;
  NOWTEXT(u.when);
  size_t n;
  if (JWRITE(jf, u, end, &n) != 0)
    return -1;
  return FLUSHFILE(jf);
}

}  // namespace

int UNDO() {
  if (!JOURNALPATH[0]) {
    OUT("** ERROR **: nothing to undo: no journal is kept (set TOSWAP_JOURNAL to keep one)\n");
    return EXIT_STOPPED;
  }
  SYSFILE jf;
  int o = JOPEN(0, &jf);
  if (o < 0)
    OUTPATH("** ERROR **: nothing to undo: the journal ", JOURNALPATH, " does not exist\n");
  if (o != 0)
    return o < 0 ? EXIT_STOPPED : o;
  RUNS runs;
  FOFF end;
  if (JSCAN(jf, FINDRUNS, &runs, &end) != 0) {
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno));
    FS.close(jf);
    return EXIT_STOPPED;
  }
  for (long b : runs.bad) {
    OUTPATH("** WARNING **: journal ", JOURNALPATH, ": line %ld is not one of its own: passed over\n", b);
    RUNSTATUS = 2;
  }
  FOFF first = 0;
  long count = 0;
  for (const SEEN& r : runs.seen)
    if (r.run > runs.newest && std::find(runs.undone.begin(), runs.undone.end(), r.run) == runs.undone.end())
      runs.newest = r.run;
  for (const SEEN& r : runs.seen)
    if (r.run == runs.newest) {
      first = count == 0 ? r.first : first;
      count += r.changes;
    }
  if (runs.newest == 0) {
    OUTPATH("** ERROR **: nothing to undo: every run in the journal ", JOURNALPATH, " has been undone\n");
    FS.close(jf);
    return EXIT_STOPPED;
  }
  // Room for the changes: all of the run's, unless memory is short (DOS);
  // then they go back a part at a time, the newest first.
  COLLECT c;
  c.run = runs.newest;
  long room = count < UNDOROOM ? count : UNDOROOM;
  void* work = nullptr;
  for (; room > 0; room /= 2) {
    c.rooms = room < FILEROOM ? int(room) : FILEROOM;
    if ((work = malloc(size_t(room) * sizeof(UCHANGE) + size_t(c.rooms) * sizeof(UFILE))) != nullptr)
      break;
  }
  if (work == nullptr) {
    OUT("** ERROR **: out of memory for the changes of run %ld; nothing has been changed\n", c.run);
    FS.close(jf);
    return EXIT_STOPPED;
  }
  c.changes = static_cast<UCHANGE*>(work);
  c.files = reinterpret_cast<UFILE*>(c.changes + room);
  OUT("Undoing run %ld of the journal\n", c.run);
  CHANGE = &UNDOING;
  long left = 0;
  for (long hi = count; hi > 0 && !STOPSIG && !REPORTFAILED;) {
    // The newest changes that fit; when they name more files than there is
    // room for, only the newer ones.
    c.lo = hi > room ? hi - room : 0;
    c.hi = hi;
    int unread = 0;
    do {
      c.seq = 0;
      c.nfiles = 0;
      c.nchanges = 0;
      c.full = -1;
      FOFF at;
      if ((unread = JSCAN(jf, TAKECHANGES, &c, &at, first)) != 0) {
        OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno));
        RUNSTATUS = 2;
      } else if (c.full >= 0) {
        c.lo = c.full;
      }
    } while (!unread && c.full >= 0);
    if (unread)
      break;
    hi = c.lo;
    // Each file's changes together, by offset, in journal order at one offset.
    SORTCHANGES(c.changes, size_t(c.nchanges));
    // Newest first: the file the run came to last is put back first.
    long end_at = c.nchanges;
    for (int i = c.nfiles; i-- > 0 && !STOPSIG && !REPORTFAILED;) {
      long from = end_at;
      while (from > 0 && c.changes[from - 1].file == i)
        from--;
      FIRST = c.changes + from;
      LAST = c.changes + end_at;
      end_at = from;
      left += UNDOFILE(c.files[i]);
    }
  }
  free(work);
  CHANGE = &READDRESSING;
  if (STOPSIG)
    OUT("\n** INTERRUPTED **: the undo was stopped before its end; running toswap /U again finishes it\n");
  OUT("\nTotal messages checked    : %6ld", TOTALSCANNED);
  OUT("\nTotal messages restored   : %6ld\n", TOTALDONE);
  if (TESTMODE) {
    OUT("\nTEST MODE ONLY: nothing has been changed.\n");
  } else if (left > 0 || STOPSIG || REPORTFAILED || RUNSTATUS != 0) {
    RUNSTATUS = 2;
    OUT("\nRun %ld is not wholly undone: toswap /U tries it again\n", c.run);
  } else if (MARKUNDONE(jf, c.run, end) != 0) {
    RUNSTATUS = 2;
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s; the run is undone, but not marked so\n", ERRTEXT(errno));
  }
  FS.close(jf);
  OUTFLUSH();
  if (STOPSIG)
    return 128 + STOPSIG;
  return RUNSTATUS;
}
