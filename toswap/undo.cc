#include "toswap/undo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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
// run and the one it wrote.
struct UCHANGE {
  FOFF off;
  long seq;  // its place in the journal
  int msgnum;
  unsigned char before[REC_NAMELEN], after[REC_NAMELEN];
};

// A header file of the run, with its changes in journal order.
struct UFILE {
  std::string path;
  int area;
  std::vector<UCHANGE> changes;
};

// What the first scan of the journal finds: the newest run not undone.
struct RUNS {
  long newest = 0;                // the run to undo, 0 when none
  std::vector<long> undone;       // runs marked undone
  std::vector<long> seen;         // runs that made changes
  std::vector<long> bad;          // lines that are none of the forms
};

void FINDRUNS(void* ctx, long number, const JLINE& l, int ok) {
  RUNS* r = static_cast<RUNS*>(ctx);
  if (!ok) {
    r->bad.push_back(number);
    return;
  }
  if (l.kind == 'U')
    r->undone.push_back(l.run);
  else if (l.kind == 'C')
    r->seen.push_back(l.run);
}

// What the second scan collects: the changes of one run, file by file.
struct COLLECT {
  long run;
  std::vector<UFILE> files;
};

void TAKECHANGES(void* ctx, long, const JLINE& l, int ok) {
  COLLECT* c = static_cast<COLLECT*>(ctx);
  if (!ok || l.kind != 'C' || l.run != c->run)
    return;
  if (c->files.empty() || c->files.back().path != l.path)
    c->files.push_back({l.path, l.area, {}});
  UCHANGE u;
  u.off = l.off;
  u.seq = long(c->files.back().changes.size());
  u.msgnum = l.msgnum;
  memcpy(u.before, l.before.data(), REC_NAMELEN);
  memcpy(u.after, l.after.data(), REC_NAMELEN);
  c->files.back().changes.push_back(u);
}

// The changes of the file the pass is in, sorted by offset.
std::vector<UCHANGE>* FILECHANGES;

int UNDOPICK(FOFF off, const unsigned char rec[REC_SIZE]) {
  auto it = std::lower_bound(FILECHANGES->begin(), FILECHANGES->end(), off,
                             [](const UCHANGE& u, FOFF o) { return u.off < o; });
  if (it == FILECHANGES->end() || it->off != off)
    return -2;
  for (; it != FILECHANGES->end() && it->off == off; ++it)
    if (MSGNUM(rec) == it->msgnum && memcmp(rec + REC_TO, it->after, REC_NAMELEN) == 0)
      return int(it - FILECHANGES->begin());
  return -1;
}

void UNDOAPPLY(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  memcpy(rec + REC_TO, (*FILECHANGES)[size_t(e)].before, REC_NAMELEN);
}

int UNDOHOLDS(const unsigned char rec[REC_SIZE], int e) {
  const UCHANGE& u = (*FILECHANGES)[size_t(e)];
  return MSGNUM(rec) == u.msgnum && memcmp(rec + REC_TO, u.before, REC_NAMELEN) == 0;
}

const CHANGER UNDOING = {UNDOPICK, UNDOAPPLY, UNDOHOLDS, 0};

// Looks at every change of f (open as fh) after its pass: one whose record
// holds the old name again is done; any other is named and left. Returns
// the number left.
long LEFTOVERS(SYSFILE fh, const UFILE& f) {
  long left = 0;
  for (const UCHANGE& u : f.changes) {
    unsigned char rec[REC_SIZE];
    ssize_t n = READAT(fh, rec, REC_SIZE, u.off);
    long recno = long(u.off / REC_SIZE) + 1;
    if (n == REC_SIZE && MSGNUM(rec) == u.msgnum && memcmp(rec + REC_TO, u.before, REC_NAMELEN) == 0)
      continue;
    // In test mode a record still to be put back is what the report showed.
    if (TESTMODE && n == REC_SIZE && MSGNUM(rec) == u.msgnum && memcmp(rec + REC_TO, u.after, REC_NAMELEN) == 0)
      continue;
    left++;
    if (n < 0)
      OUTPATH("** WARNING **: ", f.path.c_str(), ": record %ld cannot be read (%s): left as it is\n", recno,
              ERRTEXT(errno));
    else if (n < REC_SIZE)
      OUTPATH("** WARNING **: ", f.path.c_str(), ": record %ld is past the file's end: left as it is\n", recno);
    else
      OUTPATH("** WARNING **: ", f.path.c_str(), ": message %05d (record %ld) changed since: left as it is\n",
              u.msgnum, recno);
  }
  return left;
}

// Puts back one file's changes. Returns the number left.
long UNDOFILE(UFILE& f) {
  OUT("\n  %3d:  ", f.area);
  OUTSAFES(f.path.c_str());
  OUT("\n");
  OUTPROGRESS();
  SYSFILE fh;
  char drive;
  int o = OPENDOS(f.path.c_str(), DOS_RDWR, &fh, &drive);
  if (o != OPEN_OK) {
    if (o == OPEN_NODRIVE)
      OUTPATH("** WARNING **: ", f.path.c_str(), ": the drive %c: is not there: left as it is\n", drive);
    else
      OUTPATH("** WARNING **: ", f.path.c_str(), ": %s: left as it is\n", OPENWHY(o, errno));
    return long(f.changes.size());
  }
  std::sort(f.changes.begin(), f.changes.end(),
            [](const UCHANGE& a, const UCHANGE& b) { return a.off != b.off ? a.off < b.off : a.seq < b.seq; });
  FILECHANGES = &f.changes;
  JOURNALAREA = f.area;
  fh = HDRPASS(fh, f.path.c_str());
  long left = STOPSIG || REPORTFAILED ? 0 : LEFTOVERS(fh, f);
  FS.close(fh);
  return left;
}

// Marks run as undone at the journal's end.
int MARKUNDONE(SYSFILE jf, long run, FOFF end) {
  JLINE u;
  u.kind = 'U';
  u.run = run;
  char when[20];
  NOWTEXT(when);
  u.when = when;
  std::string line = JFORMAT(u);
  size_t done;
  if (WRITEAT(jf, line.data(), line.size(), end, &done) != 0)
    return -1;
  int r;
  while ((r = FS.fdatasync(jf)) != 0 && ERRINTR(errno)) {
  }
  return r;
}

}  // namespace

int UNDO() {
  if (!JOURNALPATH[0]) {
    OUT("** ERROR **: nothing to undo: no journal is kept (set TOSWAP_JOURNAL to keep one)\n");
    return EXIT_STOPPED;
  }
  SYSFILE jf;
  char drive;
  int o = OPENDOS(JOURNALPATH, DOS_RDWR, &jf, &drive);
  if (o != OPEN_OK) {
    if (o == OPEN_FAILED && ERRMISSING(errno))
      OUTPATH("** ERROR **: nothing to undo: the journal ", JOURNALPATH, " does not exist\n");
    else
      OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", o == OPEN_NODRIVE ? "its drive is not there" : OPENWHY(o, errno));
    return EXIT_STOPPED;
  }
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
  for (long r : runs.seen)
    if (r > runs.newest && std::find(runs.undone.begin(), runs.undone.end(), r) == runs.undone.end())
      runs.newest = r;
  if (runs.newest == 0) {
    OUTPATH("** ERROR **: nothing to undo: every run in the journal ", JOURNALPATH, " has been undone\n");
    FS.close(jf);
    return EXIT_STOPPED;
  }
  COLLECT c;
  c.run = runs.newest;
  if (JSCAN(jf, TAKECHANGES, &c, &end) != 0) {
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s\n", ERRTEXT(errno));
    FS.close(jf);
    return EXIT_STOPPED;
  }
  OUT("Undoing run %ld of the journal\n", c.run);
  CHANGE = &UNDOING;
  long left = 0;
  // Newest first: the file changed last is put back first.
  for (size_t i = c.files.size(); i-- > 0 && !STOPSIG && !REPORTFAILED;)
    left += UNDOFILE(c.files[i]);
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
