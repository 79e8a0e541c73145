// What DOSBox cannot provoke, made through the file-system seam with DOS's
// own error codes: a locked record, read and write faults, a critical
// error told as DOS tells it, a read that fails halfway, a sharing
// violation on open. Runs under DOSBox as TSEAM.EXE and prints a line
// "ok NAME" or "FAIL NAME: why" a check; the host's tests read them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/int21.h"
#include "dos/libc.h"
#include "toswap/areas.h"
#include "toswap/dostext.h"
#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/pass.h"
#include "toswap/rdlist.h"
#include "toswap/report.h"
#include "toswap/state.h"

namespace {

int FAILED = 0;

// Writes text on standard output (the report goes elsewhere meanwhile).
void SAY(const char* a, const char* b = "", const char* c = "") {
  char line[300];
  int n = snprintf(line, sizeof line, "%s%s%s\r\n", a, b, c);
  DOSREGS r = {0x4000, 1, uint16_t(n), OFS(line), 0, 0};
  INT21(&r);
}

void CHECK(int ok, const char* name, const char* why = "") {
  SAY(ok ? "ok " : "FAIL ", name, ok ? "" : why);
  FAILED |= !ok;
}

// Makes file path hold n bytes of data (created or emptied first).
void MAKE(const char* path, const void* data, uint16_t n) {
  DOSREGS r = {0x3C00, 0, 0, OFS(path), 0, 0};
  if (INT21(&r)) {
    SAY("FAIL cannot create ", path);
    return;
  }
  uint16_t h = r.ax;
  DOSREGS w = {0x4000, h, n, OFS(data), 0, 0};
  INT21(&w);
  DOSREGS c = {0x3E00, h, 0, 0, 0, 0};
  INT21(&c);
}

// What file path holds (up to 2 KiB), as a string.
char TEXT[2048];
const char* READ(const char* path) {
  TEXT[0] = '\0';
  SYSFILE f;
  char drive;
  if (OPENDOS(path, DOS_READ, &f, &drive) != OPEN_OK)
    return TEXT;
  ssize_t n = READAT(f, TEXT, sizeof TEXT - 1, 0);
  TEXT[n > 0 ? n : 0] = '\0';
  FS.close(f);
  return TEXT;
}

// Three records addressed to A, numbered 1 to 3.
unsigned char RECS[3 * REC_SIZE];
void BOARD() {
  memset(RECS, 0, sizeof RECS);
  for (int i = 0; i < 3; i++) {
    RECS[i * REC_SIZE + REC_MSGNUM] = uint8_t(i + 1);
    RECS[i * REC_SIZE + REC_TO] = 'A';
  }
  MAKE("C:\\M\\MESSAGE.CTL", RECS, sizeof RECS);
}

// The faults: at which call, with which DOS error.
int CALLS, AT, ERR;
ssize_t FAILPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  if (++CALLS == AT)
    return errno = ERR, -1;
  return SYSFS.pread(f, buf, n, off);
}
ssize_t LOCKEDPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  if (off == REC_SIZE)
    return errno = 33, -1;
  return SYSFS.pread(f, buf, n, off);
}
// A read that returns half a record, then fails.
ssize_t HALFPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  if (off == REC_SIZE && n == REC_SIZE)
    return SYSFS.pread(f, buf, 64, off);
  if (off == REC_SIZE + 64)
    return errno = 30, -1;
  return SYSFS.pread(f, buf, n, off);
}
ssize_t FAILPWRITE(SYSFILE, const void*, size_t, FOFF) { return errno = ERR, -1; }
SYSFILE FAILOPEN(SYSFILE, const char*, int) { return errno = ERR, -1; }

// Runs the pass over a fresh board with the calls in fs; the report goes
// to C:\REPORT.TXT and is returned.
const char* PASSWITH(const FSOPS& fs) {
  RESETSTATE();
  BOARD();
  MAKE("C:\\REPORT.TXT", "", 0);
  SYSFILE out, fh;
  char drive;
  OPENDOS("C:\\REPORT.TXT", DOS_RDWR, &out, &drive);
  OUTTARGET(int(out));
  CALLS = 0;
  OPENDOS("C:\\M\\MESSAGE.CTL", DOS_RDWR, &fh, &drive);
  FS = fs;
  fh = HDRPASS(fh, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  FS = SYSFS;
  FS.close(fh);
  OUTFLUSH();
  OUTTARGET(-1);
  FS.close(out);
  return READ("C:\\REPORT.TXT");
}

void EXPECTIN(const char* report, const char* want, const char* name) {
  CHECK(strstr(report, want) != nullptr && RUNSTATUS == 2, name, report);
}

// The journal's trim under DOS's rule, stopped at each step that makes,
// commits, cuts, removes or renames a file: from STOPAT on, every call fails
// and does nothing, as after the machine stopped.
int NAMING, STOPAT;
int STOPNOW() { return ++NAMING >= STOPAT; }
int STOPPED() { return NAMING >= STOPAT; }
SYSFILE SOPEN(SYSFILE d, const char* n, int m) {
  return (m == DOS_CREATE ? STOPNOW() : STOPPED()) ? (errno = 29, -1) : SYSFS.open(d, n, m);
}
ssize_t SPREAD(SYSFILE f, void* b, size_t n, FOFF o) { return STOPPED() ? (errno = 30, -1) : SYSFS.pread(f, b, n, o); }
ssize_t SPWRITE(SYSFILE f, const void* b, size_t n, FOFF o) {
  return STOPPED() ? (errno = 29, -1) : SYSFS.pwrite(f, b, n, o);
}
int SSYNC(SYSFILE f) { return STOPNOW() ? (errno = 29, -1) : SYSFS.fdatasync(f); }
int STRUNC(SYSFILE f, FOFF n) { return STOPNOW() ? (errno = 29, -1) : SYSFS.truncate(f, n); }
int SRENAME(SYSFILE d, const char* a, const char* b) { return STOPNOW() ? (errno = 29, -1) : SYSFS.rename(d, a, b); }
int SREMOVE(SYSFILE d, const char* a) { return STOPNOW() ? (errno = 29, -1) : SYSFS.remove(d, a); }

// The old journal, past its bound: the first line, run 1, 300 lines of
// 2 KiB, run 2, 250 more; the trim keeps the first line and run 2 on. The
// runs' lines carry their checks, or they would be no runs.
const char RUN1[] = "RUN 1 2026-01-01 00:00:00 \"X\" D3851B1B\r\n";
const char RUN2[] = "RUN 2 2026-01-01 00:00:00 \"X\" E668AD48\r\n";
constexpr int RUNLEN = sizeof RUN1 - 1;
char FILLER[2048], CHUNK[2048];
void MAKEJOURNAL() {
  memset(FILLER, 'x', sizeof FILLER);
  FILLER[0] = '#';
  FILLER[sizeof FILLER - 2] = '\r';
  FILLER[sizeof FILLER - 1] = '\n';
  SYSFILE f;
  char drive;
  MAKE("C:\\J\\TOSWAP.UND", JHEADER, JHEADERLEN);
  OPENDOS("C:\\J\\TOSWAP.UND", DOS_RDWR, &f, &drive);
  FOFF at = JHEADERLEN;
  size_t done;
  for (int i = 0; i < 552; i++) {
    const char* p = i == 0 ? RUN1 : i == 301 ? RUN2 : FILLER;
    size_t n = i == 0 || i == 301 ? RUNLEN : sizeof FILLER;
    WRITEAT(f, p, n, at, &done);
    at += FOFF(n);
  }
  FS.close(f);
}

// What the journal C:\J\TOSWAP.UND is: 1 the old one, 2 the new one, each
// whole (its size, its first line, its run's line, its last line); 0 when
// it is not there; -1 neither.
int JOURNALIS() {
  SYSFILE f;
  char drive;
  if (OPENDOS("C:\\J\\TOSWAP.UND", DOS_READ, &f, &drive) != OPEN_OK)
    return 0;
  int is = -1;
  for (int k = 1; k <= 2; k++) {
    FOFF size = JHEADERLEN + RUNLEN * (k == 1 ? 2 : 1) + FOFF(sizeof FILLER) * (k == 1 ? 550 : 250);
    int head = READAT(f, CHUNK, JHEADERLEN + RUNLEN, 0) == JHEADERLEN + RUNLEN && !memcmp(CHUNK, JHEADER, JHEADERLEN) &&
               !memcmp(CHUNK + JHEADERLEN, k == 1 ? RUN1 : RUN2, RUNLEN);
    int tail = READAT(f, CHUNK, sizeof FILLER, size - FOFF(sizeof FILLER)) == ssize_t(sizeof FILLER) &&
               !memcmp(CHUNK, FILLER, sizeof FILLER) && READAT(f, CHUNK, 1, size) == 0;
    if (head && tail)
      is = k;
  }
  FS.close(f);
  return is;
}

}  // namespace

// The checks in the order the host's test reads their lines, each a few
// lines over one seam: one routine (past 60 lines) so that the list reads
// as the test's own, from the first case to the last.
extern "C" int DOSMAIN(uint32_t) {
  uintptr_t sp;
  asm volatile("mov %%esp, %0" : "=r"(sp));
  DOSSETHEAP(reinterpret_cast<char*>(sp - 8192));
  MAKE("C:\\LIST.TXT", "a > new\r\n", 9);
  SYSFILE lf;
  char drive;
  OPENDOS("C:\\LIST.TXT", DOS_READ, &lf, &drive);
  DOSTEXT t;
  DOSOPEN(&t, lf);
  LOADLIST(&t);
  FS.close(lf);

  FSOPS fs = SYSFS;
  fs.pread = LOCKEDPREAD;
  int64_t t0 = NOWMS();
  const char* r = PASSWITH(fs);
  EXPECTIN(r, "C:\\M\\MESSAGE.CTL: record 2 is locked by another program: left as it is\r\n", "locked record");
  CHECK(NOWMS() - t0 >= LOCKWAIT_MS - 60, "locked record is waited out for a second");
  CHECK(strstr(r, "00003 from") != nullptr, "records after a locked one are still readdressed", r);

  fs = SYSFS;
  fs.pread = FAILPREAD;
  AT = 2, ERR = 30;  // the second read: record 1's check before its write
  r = PASSWITH(fs);
  EXPECTIN(r, "C:\\M\\MESSAGE.CTL: read error: Read fault; message 00001 not rewritten\r\n", "read fault");

  fs = SYSFS;
  fs.pread = HALFPREAD;
  r = PASSWITH(fs);
  EXPECTIN(r, "C:\\M\\MESSAGE.CTL: read error: Read fault\r\n", "read that fails halfway");

  fs = SYSFS;
  fs.pwrite = FAILPWRITE;
  ERR = 29;
  r = PASSWITH(fs);
  EXPECTIN(r, "message 00001 not rewritten: Write fault\r\n", "write fault");
  CHECK(memcmp(READ("C:\\M\\MESSAGE.CTL"), RECS, REC_SIZE) == 0, "a failed write leaves the record");
  // A critical error failed by the INT 24h handler: DOS's extended error tells what it was.
  ERR = 21;
  r = PASSWITH(fs);
  EXPECTIN(r, "message 00001 not rewritten: Drive not ready\r\n", "critical error");

  // No handle left for the look at the file's path (FILES= used up by the
  // caller): on DOS the file at the path is the file worked on, and no
  // loss may be claimed.
  fs = SYSFS;
  fs.open = FAILOPEN;
  ERR = 4;
  r = PASSWITH(fs);
  CHECK(strstr(r, "cannot be opened again") == nullptr && RUNSTATUS == 0 && TOTALCHANGED == 3,
        "no handle for the look at the path is no loss", r);

  // A board (or SHARE) holding the file with write sharing refused; and an
  // emulator that says "file not found" of a host file it may not read,
  // which 4300h finds: told as access denied, the file's own setting.
  static const int ERRS[] = {32, 2};
  for (int err : ERRS) {
    RESETSTATE();
    MAKE("C:\\AREAS.TXT", "1 C:\\M\\ M\r\n", 11);
    MAKE("C:\\REPORT.TXT", "", 0);
    SYSFILE out, af;
    OPENDOS("C:\\REPORT.TXT", DOS_RDWR, &out, &drive);
    OUTTARGET(int(out));
    OPENDOS("C:\\AREAS.TXT", DOS_READ, &af, &drive);
    DOSOPEN(&t, af);
    FS.open = FAILOPEN;
    ERR = err;
    WALKAREAS(&t);
    FS = SYSFS;
    FS.close(af);
    OUTFLUSH();
    OUTTARGET(-1);
    FS.close(out);
    if (err == 32)
      EXPECTIN(READ("C:\\REPORT.TXT"), "** WARNING **: Area skipped: C:\\M\\MESSAGE.CTL: Sharing violation\r\n",
               "sharing violation");
    else
      CHECK(strstr(READ("C:\\REPORT.TXT"), "** WARNING **: Area skipped: C:\\M\\MESSAGE.CTL: Access denied\r\n") &&
                RUNSTATUS == 0,
            "a file that is there but will not open is access denied", TEXT);
  }

  // The journal open deny-write by another run (SHARE's sharing
  // violation): this one stops before it changes anything, and never waits.
  DOSREGS md = {0x3900, 0, 0, OFS("C:\\J"), 0, 0};
  INT21(&md);
  strcpy(JOURNALPATH, "C:\\J\\TOSWAP.UND");
  RESETSTATE();
  MAKE("C:\\REPORT.TXT", "", 0);
  SYSFILE out, jf;
  OPENDOS("C:\\REPORT.TXT", DOS_RDWR, &out, &drive);
  OUTTARGET(int(out));
  FS.open = FAILOPEN;
  ERR = 32;
  int held = JOPEN(1, &jf);
  FS = SYSFS;
  JOURNALEND();
  OUTFLUSH();
  OUTTARGET(-1);
  FS.close(out);
  CHECK(held == 1 && strstr(READ("C:\\REPORT.TXT"), "** ERROR **: journal C:\\J\\TOSWAP.UND: in use by another run of "
                                                   "toswap; nothing has been changed\r\n"),
        "a journal held by another run", TEXT);

  // The trim stopped at each step: the journal found afterwards is the old
  // or the new one, whole; once, between removing the old and renaming
  // the new, only the side file is there, and is taken.
  MAKE("C:\\REPORT.TXT", "", 0);
  OPENDOS("C:\\REPORT.TXT", DOS_RDWR, &out, &drive);
  OUTTARGET(int(out));
  int olds = 0, alone = 0, wrong = 0, steps = 0;
  for (STOPAT = 1; STOPAT < 40; STOPAT++) {
    MAKEJOURNAL();
    NAMING = 0;
    FS = {SOPEN, SYSFS.read, SPREAD, SPWRITE, SSYNC, SYSFS.close, SYSFS.flock, SYSFS.now, SYSFS.sleep, STRUNC,
          SRENAME, SREMOVE};
    int r = JOURNALOPEN();
    FS = SYSFS;
    JOURNALEND();
    if (!STOPPED()) {
      wrong += r != 0 || JOURNALIS() != 2;
      steps = STOPAT - 1;
      break;
    }
    alone += JOURNALIS() == 0;
    wrong += JOPEN(0, &jf) != 0;
    FS.close(jf);
    int now = JOURNALIS();
    wrong += now != 1 && now != 2;
    olds += now == 1;
  }
  OUTFLUSH();
  OUTTARGET(-1);
  FS.close(out);
  CHECK(!wrong && steps > 5 && olds > 3 && alone == 1, "a trim stopped at any step leaves a whole journal",
        READ("C:\\REPORT.TXT"));

  CHECK(ERRREFUSED(5) && ERRREFUSED(19) && !ERRREFUSED(32) && !ERRREFUSED(21), "own settings: access denied, write protect");
  CHECK(ERRMISSING(2) && ERRMISSING(3) && !ERRMISSING(5), "missing: file and path not found");
  CHECK(!ERRINTR(4), "too many open files is no interrupted call");
  SAY(FAILED ? "some checks failed" : "all checks passed");
  return FAILED;
}
