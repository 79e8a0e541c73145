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
  // The To names before and after; in test mode after is the last of the
  // run's newer changes at the record, which an earlier part showed and did
  // not write.
  unsigned char before[REC_NAMELEN], after[REC_NAMELEN];
  char done;  // put back by this undo (or, in test mode, shown)
  char ok;    // found undone afterwards
  char gone;  // 1: its message is nowhere in the file; 2: found at to
  FOFF to;
};

// The most changes, and files, one part of an undo holds: in DOS what its
// one data segment has room for beside the rest, on the hosts plenty. A
// test build may make it small (TOSWAP_UNDOROOM), so that its tests go in
// parts.
#if defined(TOSWAP_UNDOROOM)
enum : long { UNDOROOM = TOSWAP_UNDOROOM };
enum : int { FILEROOM = 4 };
#elif defined(TOSWAP_DOS)
enum : long { UNDOROOM = 512 };
enum : int { FILEROOM = 64 };
#else
enum : long { UNDOROOM = 65536 };
enum : int { FILEROOM = 4096 };
#endif

// Where a part's reading may start: the places of every ckstep-th change
// line of the run, at most CKROOM of them (every other one dropped, and the
// step doubled, when they are full). A part reads from the one at or
// before its first change: the run's lines are read once, a part's few
// more: up to ckstep - 1 lines before its own, and as many for each part
// (its first change is as far from a place as the first part's is), so the
// places are many. In DOS a place fits 32 bits (a journal there ends within
// 2 GiB, where its seeks end): 512 of them take 2 KiB of the stack.
#ifdef TOSWAP_DOS
enum { CKROOM = 512 };
using CKOFF = uint32_t;
#else
enum { CKROOM = 1024 };
using CKOFF = FOFF;
#endif

// Runs the pick looks at in one scan: a window of run numbers below the
// highest, a byte each. More runs undone in a row than it holds cost a
// scan more for each window's worth.
#if defined(TOSWAP_UNDOROOM)
enum { RUNWINDOW = 32 };
#elif defined(TOSWAP_DOS)
enum { RUNWINDOW = 1024 };
#else
enum { RUNWINDOW = 65536 };
#endif
enum { CHANGED = 1, MARKED = 2 };

// A header file of the run, and whether the area directory names it today.
struct UFILE {
  char path[LINESIZE];
  uint32_t fold;  // FOLD(path)
  int area;
  int named;
};

// A sum of path's bytes that two paths equal but for letter case share
// (each byte with bit 5 set): a path compared with many is looked at
// letter by letter only where it matches.
[[gnu::noinline]] uint32_t FOLD(const char* path) {
  uint32_t h = 0;
  for (; *path; path++)
    h = h * 33 + (uint8_t(*path) | 0x20);
  return h;
}


// What a scan of the whole journal finds, in memory of its own size
// whatever the journal holds: which of the runs top - RUNWINDOW + 1 to top
// made changes and which are marked undone (CHANGED and MARKED in
// slot[run % RUNWINDOW]), among those up to ceiling; and of one run, fol
// (the highest with changes, or the one given), its changes, where they
// start and the damaged lines among its own (from its run line to the
// next run's line).
struct RUNS {
  long ceiling;   // runs above it are not looked at
  long top;       // the highest run up to ceiling with a change or undone line
  long below;     // 0, or at least the highest run with changes under the window
  long recorded;  // run lines
  int tell;       // damaged lines are told
  int fixed;      // fol is given, not the highest
  long fol;       // the run followed
  long count;     // its changes
  long bad;       // damaged lines among its own
  int inrun;      // the scan is among its own lines
  long badsince;  // damaged lines since the last run line
  long ckstep;    // changes between two places
  int nck;
  CKOFF ck[CKROOM];  // ck[i]: the place of its change i * ckstep
  unsigned char* slot;  // RUNWINDOW of them, the pick's own
};

void DAMAGED(RUNS* r, long number) {
  if (r->tell) {
    OUTPATH("** WARNING **: journal ", JOURNALPATH, ": line %ld is damaged: passed over\n", number);
    RUNSTATUS = 2;
  }
  r->badsince++;
  r->bad += r->inrun;
}

// Puts run's line (flag CHANGED or MARKED) in the window, moving it up for
// a run above it: the slots of the runs that fall out go to the new ones.
void WINDOW(RUNS* r, long run, int flag) {
  if (run > r->ceiling)
    return;
  for (long x = std::max(r->top + 1, run - RUNWINDOW + 1); x <= run; x++) {
    unsigned char& at = r->slot[x & (RUNWINDOW - 1)];
    if (at & CHANGED)
      r->below = std::max(r->below, run - RUNWINDOW);
    at = 0;
  }
  r->top = std::max(r->top, run);
  if (r->top - run < RUNWINDOW)
    r->slot[run & (RUNWINDOW - 1)] |= flag;
  else if (flag == CHANGED)
    r->below = std::max(r->below, run);
}

// A change line of run at at: counted, and its place kept, when it is the
// followed run's.
void FOLLOW(RUNS* r, long run, FOFF at) {
  if (!r->fixed && run > r->fol && run <= r->ceiling) {
    r->fol = run;
    r->count = 0;
  }
  if (run != r->fol)
    return;
  if (r->count == 0) {
    r->bad = r->badsince;
    r->inrun = 1;
    r->nck = 0;
    r->ckstep = 1;
  }
  if (r->count % r->ckstep == 0) {
    if (r->nck == CKROOM) {
      for (int i = 0; i < CKROOM / 2; i++)
        r->ck[i] = r->ck[2 * i];
      r->nck = CKROOM / 2;
      r->ckstep *= 2;
    }
    if (r->count % r->ckstep == 0)
      r->ck[r->nck++] = CKOFF(at);
  }
  r->count++;
}

void FINDRUNS(void* ctx, long number, FOFF at, const JLINE& l, int ok) {
  RUNS* r = static_cast<RUNS*>(ctx);
  // A damaged line says nothing: it starts no run and names no record.
  if (!ok) {
    DAMAGED(r, number);
  } else if (l.kind == 'R') {
    r->recorded++;
    r->badsince = 0;
    r->inrun = 0;
  } else if (l.kind == 'U') {
    WINDOW(r, l.run, MARKED);
  } else {
    WINDOW(r, l.run, CHANGED);
    FOLLOW(r, l.run, at);
  }
}

// What a part's scan collects: the changes of the run numbered lo to hi - 1
// (in the order written) and their files, in the order the run came to
// them, at most rooms files. When a change names one file more than there
// is room for, the part starts again at it (lo moved up): a part is always
// the newest changes that fit. seq counts the run's changes read, from
// the place the scan starts at; lofs gets where change lo is.
struct COLLECT {
  long run, lo, hi, seq;
  UFILE* files;
  int nfiles, rooms;
  UCHANGE* changes;
  long nchanges, room;
  FOFF lofs;
};

// The file of c named path, or -1.
int FILEOF(const COLLECT* c, const char* path) {
  // The change before's file, as most are, and in the same bytes: half
  // what strcasecmp costs.
  if (c->nfiles > 0 && !strcmp(path, c->files[c->nfiles - 1].path))
    return c->nfiles - 1;
  // DOS paths name a file in any letter case: one file, one pass.
  for (int i = c->nfiles; i-- > 0;)
    if (!strcasecmp(c->files[i].path, path))
      return i;
  return -1;
}

void TAKECHANGES(void* ctx, long, FOFF at, const JLINE& l, int ok) {
  COLLECT* c = static_cast<COLLECT*>(ctx);
  if (!ok || l.kind != 'C' || l.run != c->run)
    return;
  long seq = c->seq++;
  if (seq < c->lo || seq >= c->hi)
    return;
  int file = FILEOF(c, l.path);
  if (seq == c->lo || (file < 0 && c->nfiles == c->rooms)) {
    c->lo = seq;
    c->lofs = at;
    c->nfiles = 0;
    c->nchanges = 0;
    file = -1;
  }
  if (file < 0) {
    UFILE& f = c->files[c->nfiles];
    memcpy(f.path, l.path, sizeof f.path);
    f.fold = FOLD(f.path);
    f.named = 0;
    file = c->nfiles++;
  }
  // A file in two areas is headed by the later: as a part, so the whole.
  c->files[file].area = l.area;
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

// Tells that the journal could not be read.
void JERR() { OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno)); }

// Marks the files of c that the area directory names today, taken from
// its lines as the walk takes them. Returns 0, or -1 when it cannot be
// read (told).
int NAMEDFILES(COLLECT* c) {
#ifdef UL_E1
  for (int i = 0; i < c->nfiles; i++) c->files[i].named = 1;
  return 0;
#endif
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
  int r = 0, unnamed = c->nfiles;
  // Read until every file is named: the lines after cannot change that.
  while (unnamed > 0 && (r = DOSLINE(&t, LINE, &full)) > 0)
    if (ISAREALINE(LINE) && AREAFILE(&t, full, gtmail, &name) == AREA_OK) {
      uint32_t fold = FOLD(gtmail);
      for (int i = 0; i < c->nfiles; i++)
        if (!c->files[i].named && c->files[i].fold == fold && !strcasecmp(c->files[i].path, gtmail)) {
          c->files[i].named = 1;
          unnamed--;
        }
    }
  int err = errno;
  FS.close(fd);
  if (r < 0) {
    OUTPATH("** ERROR **: ", GTMDIR, ": read error: %s\n", ERRTEXT(err));
    return -1;
  }
  return 0;
}

[[gnu::noinline]] int BEFORE(const UCHANGE& a, const UCHANGE& b) {
  return a.file != b.file ? a.file < b.file : a.off != b.off ? a.off < b.off : a.seq < b.seq;
}

// Shell's sort, in place: little code, which the DOS build's one segment
// of it must hold.
void SORTCHANGES(UCHANGE* u, size_t n) {
  // A run's lines come in the order the sort makes (but where a file is
  // in two areas): one look through them then does.
  size_t in = 1;
  while (in < n && !BEFORE(u[in], u[in - 1]))
    in++;
  if (in >= n)
    return;
  size_t gap = 1;
  while (gap < n / 3)
    gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3)
    for (size_t i = gap; i < n; i++) {
      size_t j = i;
      while (j >= gap && BEFORE(u[i], u[j - gap]))
        j -= gap;
      if (j == i)  // in its place already: not copied
        continue;
      UCHANGE t = u[i];
      for (size_t k = i; k != j; k -= gap)
        u[k] = u[k - gap];
      u[j] = t;
    }
}

// The changes of the file the pass is in, sorted by offset: the undo's
// changer works on them (its ctx).
struct USPAN {
  UCHANGE* first;
  UCHANGE* last;
};

[[gnu::noinline]] UCHANGE* ATORAFTER(const USPAN* s, FOFF off) {
  return std::lower_bound(s->first, s->last, off, [](const UCHANGE& u, FOFF o) { return u.off < o; });
}

FOFF UNDONEXT(void* ctx, FOFF off) {
  const USPAN* s = static_cast<const USPAN*>(ctx);
  UCHANGE* it = ATORAFTER(s, off);
  return it == s->last ? -1 : it->off;
}

// Whether rec, whose message key is key (JMSGKEY, reckoned once a record
// and look: it costs a CRC of most of the record), holds change u's
// message with the To name name.
int ISMSG(uint32_t key, const unsigned char rec[REC_SIZE], const UCHANGE* u, const unsigned char* name) {
  return key == u->id && memcmp(rec + REC_TO, name, REC_NAMELEN) == 0;
}

// The newest change at off not put back yet whose message rec is, holding
// the name the run wrote. Returns -2 when no change is at off.
int UNDOPICK(void* ctx, FOFF off, const unsigned char rec[REC_SIZE]) {
  const USPAN* s = static_cast<const USPAN*>(ctx);
  UCHANGE* it = ATORAFTER(s, off);
  if (it == s->last || it->off != off)
    return -2;
  int pick = -1;
  uint32_t key = JMSGKEY(rec);
  for (; it != s->last && it->off == off; ++it)
    if (!it->done && ISMSG(key, rec, it, it->after))
      pick = int(it - s->first);
  return pick;
}

// A record the run changed twice (its file in two areas) goes back both
// steps at once: from change e back over each earlier one at its offset
// that wrote the name the later one found. Marks each step taken done
// when mark; returns the name before the first.
const unsigned char* STEPSBACK(const USPAN* s, int e, char mark) {
  const unsigned char* name = s->first[e].before;
  s->first[e].done |= mark;
  for (UCHANGE* u = s->first + e; u-- != s->first && u->off == s->first[e].off;)
    if (u->id == s->first[e].id && memcmp(u->after, name, REC_NAMELEN) == 0) {
      name = u->before;
      u->done |= mark;
    }
  return name;
}

void UNDOAPPLY(void* ctx, unsigned char* rec, int e, char was[32]) {
  const USPAN* s = static_cast<const USPAN*>(ctx);
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  memcpy(rec + REC_TO, STEPSBACK(s, e, 1), REC_NAMELEN);
}

int UNDOHOLDS(void* ctx, const unsigned char rec[REC_SIZE], int e) {
  const USPAN* s = static_cast<const USPAN*>(ctx);
  return ISMSG(JMSGKEY(rec), rec, &s->first[e], STEPSBACK(s, e, 0));
}

// The undo's changer, given a USPAN as its ctx for each file.
const CHANGER UNDOING = {UNDONEXT, UNDOPICK, UNDOAPPLY, UNDOHOLDS, 0, nullptr};

// In test mode, a part after the first meets records whose newer changes
// it showed and did not write: a change of the file (the span s) takes as
// its after the name the run's newer lines at its record left, so that it
// is shown as put back, as /U puts it back, not as changed since.
struct NEWER {
  long run;
  const char* path;
  const USPAN* s;
};

void AHEAD(void* ctx, long, FOFF, const JLINE& l, int ok) {
  const NEWER* w = static_cast<const NEWER*>(ctx);
  const USPAN* s = w->s;
  if (!ok || l.kind != 'C' || l.run != w->run || strcasecmp(l.path, w->path) != 0)
    return;
  for (UCHANGE* u = ATORAFTER(s, l.off); u != s->last && u->off == l.off; u++)
    if (u->id == l.id && !memcmp(u->after, l.before, REC_NAMELEN))
      memcpy(u->after, l.after, REC_NAMELEN);
}

// Finds each changed message of the file fh where it stands now, by its
// key, as the re-check does: a board that packs its file moves its
// messages, and the record at a change's place may be another message,
// which is never written. A message not at its place is looked for in the
// records no other change's message holds (one read of the file, with no index: DOS has no room for
// one); not found, it is gone. *stale is set when a message at its place
// holds none of the names its changes wrote. Returns 0, or -1 when a read
// failed (errno set).
int FINDMOVED(const USPAN* s, SYSFILE fh, int* stale) {
  unsigned char rec[REC_SIZE];
  int moved = 0;
  for (UCHANGE* g = s->first; g != s->last;) {
    UCHANGE* end = g;
    while (end != s->last && end->off == g->off)
      end++;
    ssize_t n = READAT(fh, rec, REC_SIZE, g->off);
    if (n < 0)
      return -1;
    int here = n == REC_SIZE && JMSGKEY(rec) == g->id, held = 0;
    for (UCHANGE* u = g; u != end; u++) {
      u->gone = !here;
      held |= !memcmp(rec + REC_TO, u->after, REC_NAMELEN);
    }
    *stale |= here && !held;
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
    UCHANGE* at = ATORAFTER(s, off);
    if (at != s->last && at->off == off && at->gone == 0)
      continue;  // the place of a message found there
    uint32_t key = JMSGKEY(rec);
    for (UCHANGE* g = s->first; g != s->last;) {
      UCHANGE* end = g;
      while (end != s->last && end->off == g->off)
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
  for (UCHANGE* u = s->first; u != s->last; u++)
    if (u->gone == 2)
      u->off = u->to, u->gone = 0;
    else if (u->gone)
      u->off = -1 - u->off;
  SORTCHANGES(s->first, size_t(s->last - s->first));
  return 0;
}

// What the undo tells at its end, and what was left.
struct UNDOEND {
  long run;
  long left;    // changes left for good
  long notyet;  // changes to try again
  SYSFILE jf;
  FOFF end;     // where the journal's next line goes
  FOFF newer;   // where the run's changes after the part's start; -1: none
  char headed[LINESIZE];  // the file last headed
};

// Looks at every change of file path (open as fh) after its pass: one
// whose record holds the old name again is done, and so is a step of a
// record changed twice whose earlier step is done; in test mode, one whose
// record still holds what the run wrote, or the step after it is. Any
// other is named and left: for good when its message changed since or is
// gone, not yet when its record could not be read or still holds what the
// run wrote (the pass has told why it was not written).
void LEFTOVERS(const USPAN* s, SYSFILE fh, const char* path, UNDOEND* u) {
  for (UCHANGE* g = s->first; g != s->last;) {
    UCHANGE* end = g;
    while (end != s->last && end->off == g->off)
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
    uint32_t key = whole ? JMSGKEY(rec) : 0;
    if (!TESTMODE) {
      for (UCHANGE* c = g; c != end; c++) {
        c->ok = whole && ISMSG(key, rec, c, c->before);
        for (const UCHANGE* v = g; v != c && !c->ok; v++)
          c->ok = v->ok && memcmp(v->after, c->before, REC_NAMELEN) == 0;
      }
    } else {
      for (UCHANGE* c = end; c-- != g;) {
        c->ok = whole && ISMSG(key, rec, c, c->after);
        for (const UCHANGE* v = c + 1; v != end && !c->ok; v++)
          c->ok = v->ok && memcmp(v->before, c->after, REC_NAMELEN) == 0;
      }
    }
    int written = 0;  // what the run wrote is still there
    for (const UCHANGE* c = g; c != end; c++)
      written |= whole && ISMSG(key, rec, c, c->after);
    for (const UCHANGE* c = g; c != end; c++) {
      if (c->ok)
        continue;
      if (n < 0) {
        u->notyet++;
        OUTPATH("** ERROR **: ", path, ": record %ld cannot be read (%s): left for now\n", recno, ERRTEXT(err));
      } else if (written) {
        u->notyet++;
      } else if (!whole || key != c->id) {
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

// Puts back file f's changes, the span s. A file the part before
// ended with is not headed again.
void UNDOFILE(USPAN* s, const UFILE& f, UNDOEND* u) {
  if (strcmp(u->headed, f.path) != 0) {
    OUT("\n  %3d:  ", f.area);
    OUTSAFES(f.path);
    OUT("\n");
    strcpy(u->headed, f.path);
  }
  OUTPROGRESS();
  long count = long(s->last - s->first);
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
  int stale = 0;
  if (FINDMOVED(s, fh, &stale) != 0) {
    OUTPATH("** ERROR **: ", f.path, ": read error: %s: left for now\n", ERRTEXT(errno));
    u->notyet += count;
    RUNSTATUS = 2;
    FS.close(fh);
    return;
  }
  FOFF at;
  NEWER w = {u->run, f.path, s};
  if (TESTMODE && stale && u->newer >= 0 && JSCAN(u->jf, AHEAD, &w, &at, u->newer) != 0) {
    JERR();
    u->notyet += count;
    RUNSTATUS = 2;
    FS.close(fh);
    return;
  }
  int unsynced = PASSUNSYNCED;
  CHANGER change = UNDOING;
  change.ctx = s;
  fh = HDRPASS(fh, f.path, f.area, change);
  if (STOPSIG || REPORTFAILED || PASSUNSYNCED != unsynced)
    u->notyet += count;  // (a file whose flush failed holds nothing for sure)
  else
    LEFTOVERS(s, fh, f.path, u);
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

// Scans the journal for the run to undo: the newest not marked undone,
// found window by window of run numbers, the highest first (in practice
// one scan), then its changes counted (by that scan when it is the
// highest, else by one more). Damaged lines are told. Returns 0 with
// r->fol the run; else the exit status after saying why not.
int PICKRUN(UNDOEND* u, RUNS* r) {
  unsigned char slot[RUNWINDOW];
  r->slot = slot;
  r->ceiling = JNUMMAX;
  r->tell = 1;
  for (;;) {
    r->top = r->below = r->count = r->recorded = 0;
    r->fol = r->fixed ? r->fol : 0;
    memset(r->slot, 0, RUNWINDOW);
    r->badsince = r->inrun = 0;
    long pick = 0;
    if (JSCAN(u->jf, FINDRUNS, r, &u->end) != 0) {
      JERR();
      return EXIT_STOPPED;
    }
    if (r->fixed)
      return 0;
    if (r->tell && r->recorded == 0 && r->fol == 0) {
      OUTPATH("** ERROR **: no run is recorded in the journal ", JOURNALPATH, "\n");
      return EXIT_STOPPED;
    }
    r->tell = 0;
    for (long run = r->top; run > 0 && run > r->top - RUNWINDOW && !pick; run--)
      pick = r->slot[run & (RUNWINDOW - 1)] == CHANGED ? run : 0;
    if (pick == 0 && r->below > 0) {
      r->ceiling = r->below;
      continue;
    }
    if (pick == 0) {
      OUTPATH("** ERROR **: nothing to undo: every run in the journal ", JOURNALPATH, " has been undone\n");
      return EXIT_STOPPED;
    }
    if (pick == r->fol)
      return 0;
    r->fixed = 1;
    r->fol = pick;
  }
}

// Room for the changes: all of the run's, unless memory is short (DOS);
// then they go back a part at a time, the newest first. Returns the room
// (c's tables set), or 0 after saying there is none.
long ROOMFOR(COLLECT* c, long count) {
  long room = count < UNDOROOM ? count : UNDOROOM;
  void* work = nullptr;
  for (; room > 0; room /= 2) {
    c->rooms = room < FILEROOM ? int(room) : FILEROOM;
    if ((work = malloc(size_t(room) * sizeof(UCHANGE) + size_t(c->rooms) * sizeof(UFILE))) != nullptr)
      break;
  }
  if (work == nullptr) {
    OUT("** ERROR **: out of memory for the changes of run %ld; nothing has been changed\n", c->run);
    return 0;
  }
  c->changes = static_cast<UCHANGE*>(work);
  c->files = reinterpret_cast<UFILE*>(c->changes + room);
  return room;
}

// Reads the part of the run's changes that ends before change hi (whose
// line is at stop; -1: the newest part, to the journal's end), from the
// place kept at or before it: the newest that fit. A journal that holds
// other changes than the first scan counted (a line lost or found since)
// is not undone by them. Returns 0, or -1 after saying why.
int READPART(UNDOEND* u, const RUNS& r, COLLECT* c, long hi, FOFF stop) {
  c->lo = hi > c->room ? hi - c->room : 0;
  c->hi = hi;
  c->nfiles = 0;
  c->nchanges = 0;
  long k = c->lo / r.ckstep;
  c->seq = k * r.ckstep;
  FOFF at;
  if (JSCAN(u->jf, TAKECHANGES, c, &at, r.ck[k], stop) != 0) {
    JERR();
    return -1;
  }
  if (c->seq != hi) {
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": run %ld reads otherwise than before: left for now\n",
            c->run);
    return -1;
  }
  // Each file's changes together, by offset, in journal order at one offset.
  SORTCHANGES(c->changes, size_t(c->nchanges));
  return NAMEDFILES(c);
}

// Puts back the run's changes, a part at a time, the newest first.
void UNDOPARTS(UNDOEND* u, const RUNS& r, COLLECT* c) {
  FOFF stop = -1;
  for (long hi = r.count; hi > 0 && !STOPSIG && !REPORTFAILED; hi = c->lo, stop = c->lofs) {
    if (READPART(u, r, c, hi, stop) != 0) {
      u->notyet += hi;
      RUNSTATUS = 2;
      return;
    }
    u->newer = stop;
    // Newest first: the file the run came to last is put back first.
    long end_at = c->nchanges;
    for (int i = c->nfiles; i-- > 0 && !STOPSIG && !REPORTFAILED;) {
      long from = end_at;
      while (from > 0 && c->changes[from - 1].file == i)
        from--;
      USPAN span = {c->changes + from, c->changes + end_at};
      end_at = from;
      UNDOFILE(&span, c->files[i], u);
    }
  }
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
  runs.fixed = 0;
  COLLECT c{};
  int st = PICKRUN(&u, &runs);
  if (st == 0) {
    c.run = u.run = runs.fol;
    // A damaged line among the run's own may have been one of its
    // changes: left for good.
    u.left = runs.bad;
    if ((c.room = ROOMFOR(&c, runs.count)) == 0)
      st = EXIT_STOPPED;
  }
  if (st != 0) {
    FS.close(u.jf);
    return st;
  }
  OUT("Undoing run %ld of the journal", c.run);
  OUT(c.room < runs.count ? ": %ld changes, in parts of at most %ld, the newest first\n" : "\n", runs.count,
      c.room);
  // Find out now, before any record is touched, whether the report can be
  // written: an undo nobody hears of is not done.
  OUTFLUSH();
  UNDOPARTS(&u, runs, &c);
  free(c.changes);
  st = ENDRUN(UNDOWORDS, UNDOLAST, &u);
  FS.close(u.jf);
  return st;
}
