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
  fh = HDRPASS(fh, "C:\\M\\MESSAGE.CTL");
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

}  // namespace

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
  CHECK(strstr(r, "cannot be opened again") == nullptr && RUNSTATUS == 0 && TOTALDONE == 3,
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

  CHECK(ERRREFUSED(5) && ERRREFUSED(19) && !ERRREFUSED(32) && !ERRREFUSED(21), "own settings: access denied, write protect");
  CHECK(ERRMISSING(2) && ERRMISSING(3) && !ERRMISSING(5), "missing: file and path not found");
  CHECK(!ERRINTR(4), "too many open files is no interrupted call");
  SAY(FAILED ? "some checks failed" : "all checks passed");
  return FAILED;
}
