#include "toswap/undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "toswap/areas.h"
#include "toswap/dostext.h"
#include "toswap/exit_status.h"
#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/pass.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/runend.h"
#include "toswap/state.h"

// What becomes of a change /U cannot put back. Left for good: the board
// changed the record since, the message or its file is gone, the file is
// none the area directory names, or its journal line is damaged; nothing a
// later /U could do would change that, so the run is marked undone all
// the same (with how many were left) and the next /U takes the run before
// it. Not yet: a read or write that failed, a file held or locked, a stop,
// a report that could not be written; the run stays to be tried again.

namespace {

// One change to take back: where, which message (its number and key), the
// To name before the run and the one it wrote; its file, and its place in
// the journal.
struct UCHANGE {
  FOFF off;
  long seq;
  uint32_t id;
  int file;
  int msgnum;
  unsigned char before[REC_NAMELEN], after[REC_NAMELEN];
  char done;  // put back by this undo (or, in test mode, shown)
  char ok;    // found undone afterwards
  char gone;  // 1: its message is nowhere in the file; 2: found at to
  FOFF to;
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

// A header file of the run, and whether the area directory names it today.
struct UFILE {
  char path[LINESIZE];
  int area;
  int named;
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
  long recorded = 0;         // run lines
  std::vector<long> undone;  // runs marked undone
  std::vector<SEEN> seen;    // runs that made changes
  std::vector<FOFF> starts;  // where each run line is
  std::vector<long> bad;     // damaged lines: their numbers
  std::vector<FOFF> badat;   // ... and where they are
};

void FINDRUNS(void* ctx, long number, FOFF at, const JLINE& l, int ok) {
  RUNS* r = static_cast<RUNS*>(ctx);
  // A damaged line says nothing: it starts no run and names no record.
  if (!ok) {
    r->bad.push_back(number);
    r->badat.push_back(at);
  } else if (l.kind == 'R') {
    r->recorded++;
    r->starts.push_back(at);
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
  // DOS paths name a file in any letter case: one file, one pass.
  int file = -1;
  for (int i = c->nfiles; i-- > 0;)
    if (!strcasecmp(c->files[i].path, l.path)) {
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
    f.named = 0;
    file = c->nfiles++;
  }
  UCHANGE& u = c->changes[c->nchanges++];
  u.off = l.off;
  u.seq = seq;
  u.id = l.id;
  u.file = file;
  u.msgnum = l.msgnum;
  memcpy(u.before, l.before, REC_NAMELEN);
  memcpy(u.after, l.after, REC_NAMELEN);
  u.done = u.ok = u.gone = 0;
}

// Marks the files of c that the area directory names today, taken from
// its lines as the walk takes them. Returns 0, or -1 when it cannot be
// read (told).
int NAMEDFILES(COLLECT* c) {
  SYSFILE fd;
  char drive;
  int o = OPENDOS(GTMDIR, DOS_READ, &fd, &drive);
  if (o != OPEN_OK) {
    OUTPATH("** ERROR **: ", GTMDIR, ": %s\n", o == OPEN_NODRIVE ? "its drive is not there" : OPENWHY(o, errno));
    return -1;
  }
  DOSTEXT t;
  DOSOPEN(&t, fd);
  char gtmail[GTMAILSIZE];
  char* name;
  long full;
  int r;
  while ((r = DOSLINE(&t, LINE, &full)) > 0)
    if (ISAREALINE(LINE) && AREAFILE(&t, full, gtmail, &name) == AREA_OK)
      for (int i = 0; i < c->nfiles; i++)
        c->files[i].named |= !strcasecmp(c->files[i].path, gtmail);
  int err = errno;
  FS.close(fd);
  if (r < 0) {
    OUTPATH("** ERROR **: ", GTMDIR, ": read error: %s\n", ERRTEXT(err));
    return -1;
  }
  return 0;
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

// Whether rec is change u's message (its key as the run found it).
[[gnu::noinline]] int ISKEY(const unsigned char rec[REC_SIZE], const UCHANGE* u) { return JMSGKEY(rec) == u->id; }

// Whether rec holds change u's message with the To name name.
int ISMSG(const unsigned char rec[REC_SIZE], const UCHANGE* u, const unsigned char* name) {
  return ISKEY(rec, u) && memcmp(rec + REC_TO, name, REC_NAMELEN) == 0;
}

// The newest change at off not put back yet whose message rec is, holding
// the name the run wrote. Returns -2 when no change is at off.
int UNDOPICK(FOFF off, const unsigned char rec[REC_SIZE]) {
  UCHANGE* it = ATORAFTER(off);
  if (it == LAST || it->off != off)
    return -2;
  int pick = -1;
  for (; it != LAST && it->off == off; ++it)
    if (!it->done && ISMSG(rec, it, it->after))
      pick = int(it - FIRST);
  return pick;
}

// A record the run changed twice (its file in two areas) goes back both
// steps at once: from change e back over each earlier one at its offset
// that wrote the name the later one found. Calls mark(u) for each step
// taken; returns the name before the first.
template <class MARK>
const unsigned char* STEPSBACK(int e, MARK mark) {
  const unsigned char* name = FIRST[e].before;
  mark(&FIRST[e]);
  for (UCHANGE* u = FIRST + e; u-- != FIRST && u->off == FIRST[e].off;)
    if (u->id == FIRST[e].id && memcmp(u->after, name, REC_NAMELEN) == 0) {
      name = u->before;
      mark(u);
    }
  return name;
}

void UNDOAPPLY(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  memcpy(rec + REC_TO, STEPSBACK(e, [](UCHANGE* u) { u->done = 1; }), REC_NAMELEN);
}

int UNDOHOLDS(const unsigned char rec[REC_SIZE], int e) {
  return ISMSG(rec, &FIRST[e], STEPSBACK(e, [](UCHANGE*) {}));
}

const CHANGER UNDOING = {UNDONEXT, UNDOPICK, UNDOAPPLY, UNDOHOLDS, 0};

// Finds each changed message of the file fh where it stands now, by its
// key, as the re-check does: a board that packs its file moves its
// messages, and the record at a change's place may be another message,
// which is never written. A message not at its place is looked for in the
// records no other change's message holds (one read of the file, with no index: DOS has no room for
// one); not found, it is gone. Returns 0, or -1 when a read failed (errno
// set).
int FINDMOVED(SYSFILE fh) {
  unsigned char rec[REC_SIZE];
  int moved = 0;
  for (UCHANGE* g = FIRST; g != LAST;) {
    UCHANGE* end = g;
    while (end != LAST && end->off == g->off)
      end++;
    ssize_t n = READAT(fh, rec, REC_SIZE, g->off);
    if (n < 0)
      return -1;
    int here = n == REC_SIZE && ISKEY(rec, g);
    for (UCHANGE* u = g; u != end; u++)
      u->gone = !here;
    moved |= !here;
    g = end;
  }
  if (!moved)
    return 0;
  for (FOFF off = 0;; off += REC_SIZE) {
    ssize_t n = READAT(fh, rec, REC_SIZE, off);
    if (n < 0)
      return -1;
    if (n < REC_SIZE)
      break;
    UCHANGE* at = ATORAFTER(off);
    if (at != LAST && at->off == off && at->gone == 0)
      continue;  // the place of a message found there
    uint32_t key = JMSGKEY(rec);
    for (UCHANGE* g = FIRST; g != LAST;) {
      UCHANGE* end = g;
      while (end != LAST && end->off == g->off)
        end++;
      if (g->gone == 1 && g->id == key) {
        for (UCHANGE* u = g; u != end; u++)
          u->to = off, u->gone = 2;  // found: its changes go with it
        break;
      }
      g = end;
    }
  }
  // A message found goes to its place; one gone goes out of the pass's way
  // (before offset 0), kept for LEFTOVERS to name.
  for (UCHANGE* u = FIRST; u != LAST; u++)
    if (u->gone == 2)
      u->off = u->to, u->gone = 0;
    else if (u->gone)
      u->off = -1 - u->off;
  SORTCHANGES(FIRST, size_t(LAST - FIRST));
  return 0;
}

// What the undo tells at its end, and what was left.
struct UNDOEND {
  long run;
  long left;    // changes left for good
  long notyet;  // changes to try again
  SYSFILE jf;
  FOFF end;     // where the journal's next line goes
};

// Looks at every change of file path (open as fh) after its pass: one
// whose record holds the old name again is done, and so is a step of a
// record changed twice whose earlier step is done; in test mode, one whose
// record still holds what the run wrote, or the step after it is. Any
// other is named and left: for good when its message changed since or is
// gone, not yet when its record could not be read or still holds what the
// run wrote (the pass has told why it was not written).
void LEFTOVERS(SYSFILE fh, const char* path, UNDOEND* u) {
  for (UCHANGE* g = FIRST; g != LAST;) {
    UCHANGE* end = g;
    while (end != LAST && end->off == g->off)
      end++;
    if (g->gone) {
      for (const UCHANGE* c = g; c != end; c++) {
        u->left++;
        OUTPATH("** WARNING **: ", path, ": message %05d is no longer in the file: left as it is\n", c->msgnum);
      }
      g = end;
      continue;
    }
    unsigned char rec[REC_SIZE];
    ssize_t n = READAT(fh, rec, REC_SIZE, g->off);
    int err = errno;
    long recno = long(g->off / REC_SIZE) + 1;
    int whole = n == REC_SIZE;
    if (!TESTMODE) {
      for (UCHANGE* c = g; c != end; c++) {
        c->ok = whole && ISMSG(rec, c, c->before);
        for (const UCHANGE* v = g; v != c && !c->ok; v++)
          c->ok = v->ok && memcmp(v->after, c->before, REC_NAMELEN) == 0;
      }
    } else {
      for (UCHANGE* c = end; c-- != g;) {
        c->ok = whole && ISMSG(rec, c, c->after);
        for (const UCHANGE* v = c + 1; v != end && !c->ok; v++)
          c->ok = v->ok && memcmp(v->before, c->after, REC_NAMELEN) == 0;
      }
    }
    int written = 0;  // what the run wrote is still there
    for (const UCHANGE* c = g; c != end; c++)
      written |= whole && ISMSG(rec, c, c->after);
    for (const UCHANGE* c = g; c != end; c++) {
      if (c->ok)
        continue;
      if (n < 0) {
        u->notyet++;
        OUTPATH("** ERROR **: ", path, ": record %ld cannot be read (%s): left for now\n", recno, ERRTEXT(err));
      } else if (written) {
        u->notyet++;
      } else if (!whole || !ISKEY(rec, c)) {
        u->left++;
        OUTPATH("** WARNING **: ", path, ": message %05d is no longer in the file: left as it is\n", c->msgnum);
      } else {
        u->left++;
        OUTPATH("** WARNING **: ", path, ": message %05d (record %ld) changed since: left as it is\n",
                c->msgnum, recno);
      }
    }
    g = end;
  }
}

// Puts back the changes FIRST to LAST of file f.
void UNDOFILE(const UFILE& f, UNDOEND* u) {
  OUT("\n  %3d:  ", f.area);
  OUTSAFES(f.path);
  OUT("\n");
  OUTPROGRESS();
  long count = long(LAST - FIRST);
  // Only a file the board's area directory names is one of its header
  // files: a path in the journal is no reason to write a file.
  if (!f.named) {
    OUTPATH("** WARNING **: ", f.path, ": no area of %s names this file: its %ld changes are left as they are\n",
            GTMDIR, count);
    u->left += count;
    RUNSTATUS = 2;
    return;
  }
  SYSFILE fh;
  char drive;
  int o = OPENDOS(f.path, DOS_RDWR, &fh, &drive);
  if (o != OPEN_OK) {
    int gone = o == OPEN_NOTREG || (o == OPEN_FAILED && ERRMISSING(errno));
    if (o == OPEN_NODRIVE)
      OUTPATH("** WARNING **: ", f.path, ": the drive %c: is not there: left for now\n", drive);
    else if (gone)
      OUTPATH("** WARNING **: ", f.path, ": %s: its %ld changes are left as they are\n", OPENWHY(o, errno), count);
    else
      OUTPATH("** WARNING **: ", f.path, ": %s: left for now\n", OPENWHY(o, errno));
    (gone ? u->left : u->notyet) += count;
    RUNSTATUS = 2;
    return;
  }
  if (FINDMOVED(fh) != 0) {
    OUTPATH("** ERROR **: ", f.path, ": read error: %s: left for now\n", ERRTEXT(errno));
    u->notyet += count;
    RUNSTATUS = 2;
    FS.close(fh);
    return;
  }
  int unsynced = PASSUNSYNCED;
  fh = HDRPASS(fh, f.path, f.area, UNDOING);
  if (STOPSIG || REPORTFAILED || PASSUNSYNCED != unsynced)
    u->notyet += count;  // (a file whose flush failed holds nothing for sure)
  else
    LEFTOVERS(fh, f.path, u);
  FS.close(fh);
}

// Marks run as undone at the journal's end.
int MARKUNDONE(SYSFILE jf, long run, long left, FOFF end) {
  static JLINE u;
  u.kind = 'U';
  u.run = run;
  u.left = left;
  NOWTEXT(u.when);
  size_t n;
  if (JWRITE(jf, u, end, &n) != 0)
    return -1;
  return FLUSHFILE(jf);
}

// The undo's last step, once its report is written: the run is marked
// undone when nothing of it is to be tried again.
void UNDOLAST(void* ctx) {
  const UNDOEND* u = static_cast<const UNDOEND*>(ctx);
  if (TESTMODE) {
    // What /U would leave, /U /T names too, with the same status.
    RUNSTATUS = u->left > 0 || u->notyet > 0 ? 2 : RUNSTATUS;
    return;
  }
  if (u->notyet > 0) {
    RUNSTATUS = 2;
    OUT("\nRun %ld is not wholly undone: toswap /U tries it again\n", u->run);
    return;
  }
  if (MARKUNDONE(u->jf, u->run, u->left, u->end) != 0) {
    RUNSTATUS = 2;
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s; the run is undone, but not marked so\n", ERRTEXT(errno));
    return;
  }
  if (u->left > 0) {
    RUNSTATUS = 2;
    OUT("\nRun %ld is undone but for the %ld changes named above, which cannot be; the next toswap /U takes the"
        " run before it\n",
        u->run, u->left);
  }
}

const ENDWORDS UNDOWORDS = {"undo", "restored", "running toswap /U again finishes it"};

// Opens the journal for /U. Returns 0, or the exit status after saying why not.
int UNDOOPEN(SYSFILE* jf) {
  int o = JOPEN(0, jf);
  if (o < 0)
    OUTPATH("** ERROR **: nothing to undo: the journal ", JOURNALPATH, " does not exist\n");
  return o < 0 ? EXIT_STOPPED : o;
}

}  // namespace

int UNDO() {
  if (!JOURNALPATH[0]) {
    OUT("** ERROR **: nothing to undo: no journal is kept (set TOSWAP_JOURNAL to keep one)\n");
    return EXIT_STOPPED;
  }
  static UNDOEND u;
  u = UNDOEND();
  if (int st = UNDOOPEN(&u.jf))
    return st;
  RUNS runs;
  if (JSCAN(u.jf, FINDRUNS, &runs, &u.end) != 0) {
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno));
    FS.close(u.jf);
    return EXIT_STOPPED;
  }
  for (long b : runs.bad) {
    OUTPATH("** WARNING **: journal ", JOURNALPATH, ": line %ld is damaged: passed over\n", b);
    RUNSTATUS = 2;
  }
  if (runs.recorded == 0 && runs.seen.empty()) {
    OUTPATH("** ERROR **: no run is recorded in the journal ", JOURNALPATH, "\n");
    FS.close(u.jf);
    return EXIT_STOPPED;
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
    FS.close(u.jf);
    return EXIT_STOPPED;
  }
  u.run = runs.newest;
  // A damaged line among the run's own (from its run line or first change
  // to the next run's line) may have been one of its changes: left for good.
  FOFF from = first, to = u.end;
  for (FOFF s : runs.starts)
    if (s < first)
      from = s;
    else if (s < to)
      to = s;
  for (FOFF b : runs.badat)
    u.left += b > from && b < to;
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
    FS.close(u.jf);
    return EXIT_STOPPED;
  }
  c.changes = static_cast<UCHANGE*>(work);
  c.files = reinterpret_cast<UFILE*>(c.changes + room);
  OUT("Undoing run %ld of the journal\n", c.run);
  // Find out now, before any record is touched, whether the report can be
  // written: an undo nobody hears of is not done.
  OUTFLUSH();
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
      if ((unread = JSCAN(u.jf, TAKECHANGES, &c, &at, first)) != 0) {
        OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno));
        RUNSTATUS = 2;
      } else if (c.full >= 0) {
        c.lo = c.full;
      }
    } while (!unread && c.full >= 0);
    if (unread || NAMEDFILES(&c) != 0) {
      u.notyet += hi;
      RUNSTATUS = 2;
      break;
    }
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
      UNDOFILE(c.files[i], &u);
    }
  }
  free(work);
  int st = ENDRUN(UNDOWORDS, UNDOLAST, &u);
  FS.close(u.jf);
  return st;
}
