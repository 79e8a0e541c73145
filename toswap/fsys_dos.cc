// DOS: BBS files are DOS handles, opened deny-none through int 21h. Paths
// are DOS paths, opened as they stand: DOS finds names in any case.
#include "toswap/fsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/int21.h"
#include "toswap/dospath.h"
#include "toswap/layout.h"

// Fails the call in hand with DOS's extended error.
static int FAIL() {
  errno = DOSEXTERR();
  return -1;
}

// Where each handle's file position is known to stand, or -1: the pass
// reads one record after the other, and a seek for each would cost as
// much again as the read. Only this program moves its handles' positions.
enum { HANDLES = 64 };
static int32_t AT[HANDLES];

static void KNOW(SYSFILE f, int32_t at) {
  if (f >= 0 && f < HANDLES)
    AT[f] = at;
}

// Sets the file position of f to off. Returns 0, or -1 with errno set.
static int SEEK(SYSFILE f, FOFF off) {
  if (off < 0 || off > 0x7fffffffLL) {
    errno = 25;  // seek error
    return -1;
  }
  uint32_t o = uint32_t(off);
  if (f >= 0 && f < HANDLES && AT[f] == int32_t(o))
    return 0;
  DOSREGS r = {0x4200, uint16_t(f), uint16_t(o >> 16), uint16_t(o & 0xffff), 0, 0};
  if (INT21(&r)) {
    KNOW(f, -1);
    return FAIL();
  }
  KNOW(f, int32_t(o));
  return 0;
}

// Opens name with access mode rw (a DOS_ value), sharing everything (deny
// none) but the journal, which is opened deny-write: while one run has it
// open, another's open fails with a sharing violation (where SHARE or a
// network keeps share modes).
static SYSFILE SYSOPEN(SYSFILE, const char* name, int rw) {
  uint16_t open = rw == DOS_CREATE || rw == DOS_HOLD ? 0x3D22 : rw == DOS_RDWR ? 0x3D42 : 0x3D40;
  DOSREGS r = {open, 0, 0, OFS(name), 0, 0};
  int failed = INT21(&r);
  if (failed && rw == DOS_CREATE && r.ax == 2) {
    // Made new (5Bh; one another program made meanwhile is taken as it is),
    // then opened again deny-write.
    DOSWRITES++;
    DOSREGS c = {0x5B00, 0, 0, OFS(name), 0, 0};
    if (!INT21(&c)) {
      DOSREGS x = {0x3E00, c.ax, 0, 0, 0, 0};
      INT21(&x);
    } else if (c.ax != 80) {
      return FAIL();
    }
    r = {open, 0, 0, OFS(name), 0, 0};
    failed = INT21(&r);
  }
  if (failed)
    return FAIL();
  KNOW(SYSFILE(r.ax), 0);
  return SYSFILE(r.ax);
}

// One call reads or writes at most 32 KiB, well inside a segment.
static uint16_t PART(size_t n) { return uint16_t(n > 0x8000 ? 0x8000 : n); }

// Reads (ah 3Fh) or writes (40h) at the handle's position, which moves on.
static ssize_t MOVE(uint16_t ah, SYSFILE f, const void* buf, size_t n) {
  DOSREGS r = {uint16_t(ah << 8), uint16_t(f), PART(n), OFS(buf), 0, 0};
  DOSWRITES += ah == 0x40;
  if (INT21(&r)) {
    KNOW(f, -1);
    return FAIL();
  }
  if (f >= 0 && f < HANDLES && AT[f] >= 0)
    AT[f] += r.ax;
  return ssize_t(r.ax);
}

static ssize_t SYSREAD(SYSFILE f, void* buf, size_t n) { return MOVE(0x3F, f, buf, n); }

static ssize_t SYSPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  return SEEK(f, off) != 0 ? -1 : MOVE(0x3F, f, buf, n);
}

// Out of line: called through FS, and by SYSTRUNCATE, which need not copy it.
[[gnu::noinline]] static ssize_t SYSPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  return SEEK(f, off) != 0 ? -1 : MOVE(0x40, f, buf, n);
}

// Commit (DOS 3.3): what a flush is elsewhere.
static int SYSSYNC(SYSFILE f) {
  DOSREGS r = {0x6800, uint16_t(f), 0, 0, 0, 0};
  return INT21(&r) ? FAIL() : 0;
}

static int SYSCLOSE(SYSFILE f) {
  KNOW(f, -1);
  DOSREGS r = {0x3E00, uint16_t(f), 0, 0, 0, 0};
  return INT21(&r) ? FAIL() : 0;
}

// DOS has no whole-file advisory lock; LOCKWANTED keeps this unused.
static int SYSFLOCK(SYSFILE, int) {
  errno = 1;  // invalid function
  return -1;
}

[[gnu::noinline]] static int64_t SYSNOW();
static void SYSSLEEP(int ms);
// A write of no bytes at a position cuts the file there.
static int SYSTRUNCATE(SYSFILE f, FOFF size) { return SYSPWRITE(f, "", 0, size) < 0 ? -1 : 0; }
// Rename (56h), which fails where a file has the new name; delete (41h).
static int SYSRENAME(SYSFILE, const char* from, const char* to) {
  DOSWRITES++;
  DOSREGS r = {0x5600, 0, 0, OFS(from), 0, OFS(to)};
  return INT21(&r) ? FAIL() : 0;
}
static int SYSREMOVE(SYSFILE, const char* name) {
  DOSWRITES++;
  DOSREGS r = {0x4100, 0, 0, OFS(name), 0, 0};
  return INT21(&r) ? FAIL() : 0;
}
const FSOPS SYSFS = {SYSOPEN,  SYSREAD, SYSPREAD, SYSPWRITE,   SYSSYNC,   SYSCLOSE,
                     SYSFLOCK, SYSNOW,  SYSSLEEP, SYSTRUNCATE, SYSRENAME, SYSREMOVE};
FSOPS FS = SYSFS;

// A file where a directory of the path should be: DOS has no code of its
// own for it (it says "path not found"), so this program keeps one.
enum { ERR_NOTDIR = 0x100 };

// The attributes of the first n bytes of dos (int 21h, 43h), a closing
// backslash aside, or -1 when nothing stands there.
static int ATTRS(const char* dos, size_t n) {
  char path[LINESIZE + 16];
  if (n >= sizeof path)
    return -1;
  memcpy(path, dos, n);
  path[n] = '\0';
  if (n > 1 && path[n - 1] == '\\' && path[n - 2] != ':')
    path[n - 1] = '\0';
  DOSREGS r = {0x4300, 0, 0, OFS(path), 0, 0};
  return INT21(&r) ? -1 : int(r.cx);
}

static int ISDIR(const char* dos) {
  int a = ATTRS(dos, strlen(dos));
  return a >= 0 && (a & 0x10);
}

// Whether drive d (A = 1) is there: int 21h, 36h answers FFFFh for none.
static int DRIVETHERE(char d) {
  DOSREGS r = {0x3600, 0, 0, uint16_t(d - 'A' + 1), 0, 0};
  INT21(&r);
  return r.ax != 0xFFFF;
}

uint32_t DOSWRITES = 0;

[[gnu::cold]] uint32_t DISKROOM(const char* dos, FOFF end) {
  // 36h leaves the carry flag as it finds it: clear, it says the call was
  // made (a DOS that knows no 36h sets it).
  char d = DOSDRIVE(dos);
  uint32_t a = 0x3600, b = 0, c = 0, dx = d ? uint32_t(d - 'A' + 1) : 0;
  int cf;
  asm volatile("clc\n\tint $0x21" : "+a"(a), "+b"(b), "+c"(c), "+d"(dx), "=@ccc"(cf) : : "memory", "cc");
  uint32_t cluster = uint16_t(a) * uint16_t(c);
  if (cf || uint16_t(a) == 0xFFFF || cluster == 0)
    return 0xFFFFFFFF;
  uint32_t tail = uint32_t(end) % cluster;
  return cluster * uint16_t(b) + (tail ? cluster - tail : 0);
}

// Why an open of dos that DOS says is missing (err) failed, as the host
// builds tell it: a drive that is not there (0, and *drive set); a file
// where a directory of the path should be (ERR_NOTDIR); a file that is
// there but cannot be opened, as an emulator may say of a host file it may
// not read (access denied); else err itself.
static int MISSINGWHY(const char* dos, int err, char* drive) {
  if (char d = DOSDRIVE(dos); d && !DRIVETHERE(d)) {
    *drive = d;
    return 0;
  }
  size_t n = strlen(dos);
  for (size_t i = DOSDRIVE(dos) ? 3 : 1; i < n; i++)
    if (dos[i] == '\\' || dos[i] == '/') {
      int a = ATTRS(dos, i);
      if (a < 0)
        return err;  // the rest of the path is not there either
      if (!(a & 0x10))
        return ERR_NOTDIR;
    }
  int a = ATTRS(dos, n);
  return a >= 0 && !(a & 0x10) ? 5 : err;
}

int OPENDOS(const char* dos, int rw, SYSFILE* fd, char* drive) {
  *drive = 0;
  const char* p = dos + (DOSDRIVE(dos) ? 2 : 0);
  p += DOSGOODSPAN(p);
  if (*p) {
    errno = 2;  // file not found
    return OPEN_FAILED;
  }
  // A file whose attribute says read-only is one that cannot be written,
  // whatever the emulator would let through.
  if (rw != DOS_READ && rw != DOS_LOOK) {
    int a = ATTRS(dos, size_t(p - dos));
    if (a >= 0 && !(a & 0x10) && (a & 0x01)) {
      errno = 5;  // access denied
      return OPEN_FAILED;
    }
  }
  SYSFILE f = FS.open(-1, dos, rw);
  if (f == -1) {
    int err = errno;
    // DOS refuses to open a directory as a file; say what stands there.
    if (ISDIR(dos))
      return OPEN_NOTREG;
    if (ERRMISSING(err)) {
      err = MISSINGWHY(dos, err, drive);
      if (err == 0)
        return OPEN_NODRIVE;
    }
    errno = err;
    return OPEN_FAILED;
  }
  // NUL, CON, AUX, PRN, COMn, LPTn and CLOCK$ open by name as well.
  DOSREGS r = {0x4400, uint16_t(f), 0, 0, 0, 0};
  if (!INT21(&r) && (r.dx & 0x80)) {
    FS.close(f);
    return OPEN_NOTREG;
  }
  *fd = f;
  return OPEN_OK;
}

// DOS keeps no file identity to compare; no other program runs beside this
// one to replace a file, either.
int SAMEFILE(SYSFILE, SYSFILE) { return 1; }

[[gnu::noinline]] const char* ERRTEXT(int err) {
  // Each text led by its code's byte, in one string: a switch of as many
  // cases is dear in code.
  static char TEXTS[] =
    "\x01" "Invalid function\0"
    "\x02" "File not found\0"
    "\x03" "Path not found\0"
    "\x04" "Too many open files\0"
    "\x05" "Access denied\0"
    "\x06" "Invalid handle\0"
    "\x08" "Not enough memory\0"
    "\x0C" "Invalid access code\0"
    "\x0F" "Invalid drive\0"
    "\x13" "Write protect error\0"
    "\x14" "Unknown unit\0"
    "\x15" "Drive not ready\0"
    "\x16" "Unknown command\0"
    "\x17" "Data error (CRC)\0"
    "\x19" "Seek error\0"
    "\x1A" "Unknown media type\0"
    "\x1B" "Sector not found\0"
    "\x1D" "Write fault\0"
    "\x1E" "Read fault\0"
    "\x1F" "General failure\0"
    "\x20" "Sharing violation\0"
    "\x21" "Lock violation\0"
    "\x22" "Invalid disk change\0"
    "\x24" "Sharing buffer overflow\0"
    "\x27" "Insufficient disk space\0"
    "\x32" "Network request not supported\0"
    "\x41" "Network access denied\0"
    "\x53" "Fail on INT 24\0";
  if (err == ERR_NOTDIR)
    return "Not a directory";
  for (const char* t = TEXTS; *t; t += strlen(t) + 1)
    if (static_cast<unsigned char>(*t) == err)
      return t + 1;
  static char text[24];
  snprintf(text, sizeof text, "DOS error %d", err);
  return text;
}

int ERRINTR(int) { return 0; }
const int ERR_WROTENOTHING = 39;
int ERRMISSING(int err) { return err == 2 || err == 3; }
int ERRREFUSED(int err) { return err == 5 || err == 19; }
int ERRLOCKED(int err) { return err == 33; }

int LOCKWANTED(SYSFILE) { return 0; }
int LOCKFILE(SYSFILE) { return -1; }
void UNLOCKFILE(SYSFILE) {}

// Sharing violation: the journal open deny-write elsewhere.
int ERRHELD(int err) { return err == 32; }
// DOS has no owners; the deny-write open holds the journal.
int TRUSTFILE(SYSFILE, char*) { return 1; }
int HOLDFILE(SYSFILE) { return 0; }

int REMOVEDOS(const char* dos) { return FS.remove(-1, dos); }
int RENAMEDOS(const char* from, const char* to) { return FS.rename(-1, from, to); }
// DOS writes a directory's sectors as it changes them.
int SYNCDIRDOS(const char*) { return 0; }

// Milliseconds since midnight, by DOS's clock (hundredths of a second).
static int64_t SYSNOW() {
  static int64_t days = 0, last = 0;
  DOSREGS r = {0x2C00, 0, 0, 0, 0, 0};
  INT21(&r);
  int64_t now = ((int64_t(r.cx >> 8) * 60 + (r.cx & 0xff)) * 60 + (r.dx >> 8)) * 1000 + (r.dx & 0xff) * 10;
  if (now + days < last)
    days += 86400000;  // past midnight
  last = now + days;
  return last;
}

static void SYSSLEEP(int ms) {
  int64_t end = SYSNOW() + ms;
  while (SYSNOW() < end) {
  }
}

void NOWTEXT(char out[20]) {
  DOSREGS d = {0x2A00, 0, 0, 0, 0, 0};
  INT21(&d);
  DOSREGS t = {0x2C00, 0, 0, 0, 0, 0};
  INT21(&t);
  snprintf(out, 20, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(d.cx) % 10000, unsigned(d.dx >> 8) % 100,
           unsigned(d.dx & 0xff) % 100, unsigned(t.cx >> 8) % 100, unsigned(t.cx & 0xff) % 100,
           unsigned(t.dx >> 8) % 100);
}

// The segment of the CRC tables, 0 until the first CRC asks DOS for them;
// FFFFh once DOS had no room (a bit a step then: slow, but the same CRC).
// CRCSLICE: the segment holds four tables of 256 (4 KiB: entry i of table
// k is byte i through 8 + 8k steps), four bytes a lookup each; else one.
static uint16_t CRCSEG = 0;
static uint8_t CRCSLICE = 0;

// The CRC through its four tables (FS: their segment), the running CRC in
// EAX: four bytes at ESI into EDX (CRCSTEP4), and eight into EAX
// (CRCSTEP8, those four and the next); the _AT forms from a byte offset
// o from ESI (o4 = o + 4). Shared by DOSCRC and DOSCRCKEY.
#define CRCSTEP4_AT(o) \
  "xorl " #o "(%%esi), %%eax\n\t" \
  "movzbl %%al, %%ebx\n\tmovl %%fs:3072(,%%ebx,4), %%edx\n\t" \
  "movzbl %%ah, %%ebx\n\txorl %%fs:2048(,%%ebx,4), %%edx\n\t" \
  "shrl $16, %%eax\n\t" \
  "movzbl %%al, %%ebx\n\txorl %%fs:1024(,%%ebx,4), %%edx\n\t" \
  "movzbl %%ah, %%ebx\n\txorl %%fs:(,%%ebx,4), %%edx\n\t"
#define CRCSTEP8_AT(o, o4) CRCSTEP4_AT(o) \
  "xorl " #o4 "(%%esi), %%edx\n\t" \
  "movzbl %%dl, %%ebx\n\tmovl %%fs:3072(,%%ebx,4), %%eax\n\t" \
  "movzbl %%dh, %%ebx\n\txorl %%fs:2048(,%%ebx,4), %%eax\n\t" \
  "shrl $16, %%edx\n\t" \
  "movzbl %%dl, %%ebx\n\txorl %%fs:1024(,%%ebx,4), %%eax\n\t" \
  "movzbl %%dh, %%ebx\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
#define CRCSTEP4 CRCSTEP4_AT(0)
#define CRCSTEP8 CRCSTEP8_AT(0, 4)

[[gnu::noinline]] uint32_t DOSCRC(const void* p, size_t n, uint32_t crc) {
  uint32_t s = OFS(p), c = n, t, u, z;
  asm volatile(
      "cmpw $0, %[seg]\n\t"
      "jne 5f\n\t"
      // The tables, four when DOS has the room, else one: entry i of the
      // first is the byte i through eight steps (9: below).
      "pushl %%eax\n\t"
      "pushl %%ecx\n\t"
      "movb $1, %[slice]\n\t"
      "movw $256, %%bx\n"
      "20:\n\t"
      "movb $0x48, %%ah\n\t"
      "int $0x21\n\t"
      "jnc 6f\n\t"
      // Refused (BX is then the most DOS has): one table, once.
      "cmpb $0, %[slice]\n\t"
      "movb $0, %[slice]\n\t"
      "movw $64, %%bx\n\t"
      "jne 20b\n\t"
      "movw $-1, %%ax\n\t"
      "stc\n"
      "6:\n\t"
      "movw %%ax, %[seg]\n\t"
      "jc 8f\n\t"
      "movw %%ax, %%fs\n\t"
      "xorl %%ecx, %%ecx\n"
      "7:\n\t"
      "movl %%ecx, %%eax\n\t"
      "call 9f\n\t"
      "movl %%eax, %%fs:(,%%ecx,4)\n\t"
      "incb %%cl\n\t"
      "jnz 7b\n\t"
      "cmpb $0, %[slice]\n\t"
      "je 8f\n"
      // Table k + 1 from table k: a byte's eight steps more.
      "21:\n\t"
      "movl %%fs:(,%%ecx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      "movl %%eax, %%fs:1024(,%%ecx,4)\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      "movl %%eax, %%fs:2048(,%%ecx,4)\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      "movl %%eax, %%fs:3072(,%%ecx,4)\n\t"
      "incb %%cl\n\t"
      "jnz 21b\n"
      "8:\n\t"
      "popl %%ecx\n\t"
      "popl %%eax\n"
      "5:\n\t"
      "cmpw $-1, %[seg]\n\t"
      "jne 10f\n\t"
      // No table: a bit a step.
      "testl %%ecx, %%ecx\n\t"
      "jz 12f\n"
      "11:\n\t"
      "xorb (%%esi), %%al\n\t"
      "incl %%esi\n\t"
      "call 9f\n\t"
      "loop 11b\n\t"
      "jmp 12f\n"
      // The low byte of eax through eight steps of the polynomial.
      "9:\n\t"
      "movb $8, %%dl\n"
      "13:\n\t"
      "shrl $1, %%eax\n\t"
      "jnc 14f\n\t"
      "xorl $0xEDB88320, %%eax\n"
      "14:\n\t"
      "decb %%dl\n\t"
      "jnz 13b\n\t"
      "ret\n"
      "10:\n\t"
      "movw %[seg], %%fs\n\t"
      "movl %%ecx, %%edi\n\t"
      "shrl $3, %%ecx\n\t"
      "cmpb $0, %[slice]\n\t"
      "je 22f\n\t"
      // Four tables: sixteen bytes a step (ten instructions for four, the
      // step three more), then eight, four, and the rest through the first
      // table.
      "shrw $1, %%cx\n\t"
      "jz 25f\n"
      "15:\n\t"
      CRCSTEP8_AT(0, 4)
      CRCSTEP8_AT(8, 12)
      "addl $16, %%esi\n\t"
      "decw %%cx\n\t"
      "jnz 15b\n"
      "25:\n\t"
      "testl $8, %%edi\n\t"
      "jz 16f\n\t"
      CRCSTEP8
      "addl $8, %%esi\n"
      "16:\n\t"
      "testl $4, %%edi\n\t"
      "jz 17f\n\t"
      CRCSTEP4
      "movl %%edx, %%eax\n\t"
      "addl $4, %%esi\n\t"
      "jmp 17f\n"
      // One table: eight bytes a step (a byte costs three instructions and
      // the step five), then four, two and one as the length has them.
      "22:\n\t"
      "xorl %%edx, %%edx\n\t"
      "testw %%cx, %%cx\n\t"
      "jz 24f\n"
      "23:\n\t"
      "xorl (%%esi), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "xorl 4(%%esi), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "addl $8, %%esi\n\t"
      "loop 23b\n"
      "24:\n\t"
      "testl $4, %%edi\n\t"
      "jz 17f\n\t"
      "xorl (%%esi), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(%%edx,%%ebx,4), %%eax\n\t"
      "addl $4, %%esi\n"
      "17:\n\t"
      "testl $2, %%edi\n\t"
      "jz 18f\n\t"
      "xorw (%%esi), %%ax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      "addl $2, %%esi\n"
      "18:\n\t"
      "testl $1, %%edi\n\t"
      "jz 12f\n\t"
      "xorb (%%esi), %%al\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n"
      "12:"
      : "+a"(crc), "+S"(s), "+c"(c), "=&d"(t), "=&b"(u), "=&D"(z), [seg] "+m"(CRCSEG), [slice] "+m"(CRCSLICE)
      :
      : "memory", "cc");
  return crc;
}

[[gnu::noinline]] uint32_t DOSCRCKEY(const unsigned char* rec) {
  if (CRCSEG == 0)
    DOSCRC(rec, 0, 0);  // the tables made
  if (!CRCSLICE)
    return DOSCRC(rec + 65, 40, DOSCRC(rec + 1, 33, 0xFFFFFFFF));
  // Written out, no loop: four eight-byte steps from byte 1, byte 33
  // through the first table, then five steps from byte 65.
  uint32_t crc = 0xFFFFFFFF, s = OFS(rec + 1), t, u;
  asm volatile(
      "movw %[seg], %%fs\n\t"
      CRCSTEP8_AT(0, 4)
      CRCSTEP8_AT(8, 12)
      CRCSTEP8_AT(16, 20)
      CRCSTEP8_AT(24, 28)
      "xorb 32(%%esi), %%al\n\t"
      "movzbl %%al, %%ebx\n\tshrl $8, %%eax\n\txorl %%fs:(,%%ebx,4), %%eax\n\t"
      CRCSTEP8_AT(64, 68)
      CRCSTEP8_AT(72, 76)
      CRCSTEP8_AT(80, 84)
      CRCSTEP8_AT(88, 92)
      CRCSTEP8_AT(96, 100)
      : "+a"(crc), "=&d"(t), "=&b"(u)
      : "S"(s), [seg] "m"(CRCSEG)
      : "memory", "cc");
  return crc;
}
