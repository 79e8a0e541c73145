#include "toswap/journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#ifdef TOSWAP_DOS
#include "dos/int21.h"
#endif
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"

char JOURNALPATH[LINESIZE];
int JOURNALFAILED = 0;

// The open journal, where its next line goes, and this run's number (0
// until its first change).
static SYSFILE JFD = -1;
static FOFF JEND = 0;
static long JRUN = 0;
static long JCHANGES = 0;  // change lines this run has on disk, read back
static int JDIRTY = 0;     // lines appended since the last flush

// The last line appended, kept to be read back after the flush; where the
// lines not yet flushed start (the end of those read back); the change
// lines among them.
static char JLINEBUF[JLINEMAX];
static size_t JLINELEN = 0;
static FOFF JSYNCED = 0;
static long JNEWCHANGES = 0;

// READAT in one place: under DOS it is written out in each caller, and the
// journal's reads are few.
[[gnu::noinline]] static ssize_t JREAD(SYSFILE f, void* buf, size_t n, FOFF at) { return READAT(f, buf, n, at); }

int JOURNALSETUP() {
  const char* v = getenv("TOSWAP_JOURNAL");
  JOURNALPATH[0] = '\0';
  if (v == nullptr || *v == '\0')
    return 0;
  if (strlen(v) > LINEMAX) {
    OUT("** ERROR **: TOSWAP_JOURNAL is too long (more than %d characters)\n", int(LINEMAX));
    return 1;
  }
  strcpy(JOURNALPATH, v);
  return 0;
}

uint32_t JCRC(const void* p, size_t n, uint32_t crc) {
#ifdef TOSWAP_DOS
  return ~DOSCRC(p, n, ~crc);
#else
  // Four bits a step through a table of 16.
  static const uint32_t T[16] = {0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4,
                                 0x4db26158, 0x5005713c, 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c,
                                 0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c};
  const unsigned char* b = static_cast<const unsigned char*>(p);
  crc = ~crc;
  for (size_t i = 0; i < n; i++) {
    crc ^= b[i];
    crc = (crc >> 4) ^ T[crc & 15];
    crc = (crc >> 4) ^ T[crc & 15];
  }
  return ~crc;
#endif
}

// Out of line: the journal and the undo call it in several places.
[[gnu::noinline]] uint32_t JMSGKEY(const unsigned char rec[REC_SIZE]) {
#ifdef TOSWAP_DOS
  static_assert(REC_MSGNUM == 1 && REC_TO == 34 && REC_SUBJECT == 65 && REC_SUBJLEN == 40);
  return ~DOSCRCKEY(rec);
#endif
  return JCRC(rec + REC_SUBJECT, REC_SUBJLEN, JCRC(rec + REC_MSGNUM, REC_TO - REC_MSGNUM));
}

#ifndef TOSWAP_DOS
// Most bytes (letters, digits, a path's) are above '%': two tests for them.
// (DOS's quoting, JPLAIN and the reading back do the same tests in their
// own code.)
static int ISPLAIN(unsigned char c) { return c > '%' ? c != 0x7f : c >= 0x20 && c != '"' && c != '%'; }
#endif

#ifdef TOSWAP_DOS
// The bytes JQUOTE quotes, a bit each (BT with a register, a byte's value,
// as its bit): the control bytes, '"', '%' and DEL.
static const uint8_t QUOTED[32] = {0xff, 0xff, 0xff, 0xff, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
#endif

[[gnu::noinline]] int JPLAIN(const char* s) {
#ifdef TOSWAP_DOS
  // Three instructions a byte: the NUL at the end is one of the quoted.
  uint32_t si = OFS(s), r = 0;
  asm volatile("1:\n\t"
      "lodsb\n\t"
      "btw %%ax, %[map]\n\t"
      "jnc 1b\n\t"
      "testb %%al, %%al\n\t"
      "setz %%al"
      : "+S"(si), "+a"(r)
      : [map] "m"(QUOTED)
      : "memory", "cc");
  return int(r);
#else
  for (; *s; s++)
    if (!ISPLAIN(static_cast<unsigned char>(*s)))
      return 0;
  return 1;
#endif
}

static constexpr char HEX[] = "0123456789ABCDEF";

[[gnu::noinline]] char* JQUOTE(const unsigned char* s, size_t n, char* out, size_t plain) {
  *out++ = '"';
#ifdef TOSWAP_DOS
  // The plain bytes in one string copy; then a byte in five instructions,
  // looked up in QUOTED.
  uint32_t si = OFS(s), di = OFS(out), c = plain >> 2, b = plain & 3;
  asm volatile(
      "rep movsl\n\t"
      "movl %%ebx, %%ecx\n\t"
      "rep movsb\n\t"
      "movl %[rest], %%ecx\n\t"
      "jcxz 9f\n\t"
      "xorl %%eax, %%eax\n"
      "1:\n\t"
      "lodsb\n\t"
      "btw %%ax, %[map]\n\t"
      "jc 4f\n\t"
      "stosb\n\t"
      "loop 1b\n\t"
      "jmp 9f\n"
      // %XX (AH stays 0)
      "4:\n\t"
      "movzbl %%al, %%ebx\n\t"
      "movb $0x25, %%al\n\t"
      "stosb\n\t"
      "shrb $4, %%bl\n\t"
      "movb (%%edx,%%ebx), %%al\n\t"
      "stosb\n\t"
      "movb -1(%%esi), %%bl\n\t"
      "andb $15, %%bl\n\t"
      "movb (%%edx,%%ebx), %%al\n\t"
      "stosb\n\t"
      "loop 1b\n"
      "9:"
      : "+S"(si), "+D"(di), "+c"(c), "+b"(b)
      : "d"(OFS(HEX)), [map] "m"(QUOTED), [rest] "g"(uint32_t(n - plain))
      : "eax", "memory", "cc");
  out += di - OFS(out);
#else
  memcpy(out, s, plain);
  out += plain;
  for (size_t i = plain; i < n; i++)
    if (ISPLAIN(s[i])) {
      *out++ = char(s[i]);
    } else {
      *out++ = '%';
      *out++ = HEX[s[i] >> 4];
      *out++ = HEX[s[i] & 15];
    }
#endif
  *out++ = '"';
  return out;
}

#ifndef TOSWAP_DOS
static int HEXVAL(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
#endif

int JUNQUOTE(const char** p, unsigned char* out, size_t cap, size_t* n) {
  const char* s = *p;
  if (*s != '"')
    return -1;
#ifdef TOSWAP_DOS
  // A plain byte in seven instructions, not twenty: every line /U reads
  // has its three quoted fields read back. The field's text ends at its
  // NUL at the latest (a control byte, and so none of the field's).
  if (cap == 0)
    return s[1] == '"' ? (*n = 0, *p = s + 2, 0) : -1;
  uint32_t si = OFS(s + 1), di = OFS(out), c = cap, bad;
  asm volatile(
      "1:\n\t"
      "lodsb\n\t"
      "cmpb $0x26, %%al\n\t"
      "jb 3f\n\t"
      "cmpb $0x7f, %%al\n\t"
      "je 8f\n"
      "2:\n\t"
      "stosb\n\t"
      "loop 1b\n\t"
      // Room for no more: only the closing quote may follow.
      "lodsb\n\t"
      "cmpb $0x22, %%al\n\t"
      "je 7f\n\t"
      "jmp 8f\n"
      "3:\n\t"
      "cmpb $0x22, %%al\n\t"
      "je 7f\n\t"
      "cmpb $0x25, %%al\n\t"
      "je 4f\n\t"
      "cmpb $0x20, %%al\n\t"
      "jb 8f\n\t"
      "jmp 2b\n"
      // %XX: two upper-case hex digits.
      "4:\n\t"
      "lodsb\n\t"
      "subb $0x30, %%al\n\t"
      "cmpb $9, %%al\n\t"
      "jbe 5f\n\t"
      "subb $0x11, %%al\n\t"
      "cmpb $5, %%al\n\t"
      "ja 8f\n\t"
      "addb $10, %%al\n"
      "5:\n\t"
      "movb %%al, %%ah\n\t"
      "shlb $4, %%ah\n\t"
      "lodsb\n\t"
      "subb $0x30, %%al\n\t"
      "cmpb $9, %%al\n\t"
      "jbe 6f\n\t"
      "subb $0x11, %%al\n\t"
      "cmpb $5, %%al\n\t"
      "ja 8f\n\t"
      "addb $10, %%al\n"
      "6:\n\t"
      "orb %%ah, %%al\n\t"
      "jmp 2b\n"
      "7:\n\t"
      "xorl %3, %3\n\t"
      "jmp 9f\n"
      "8:\n\t"
      "movl $1, %3\n"
      "9:"
      : "+S"(si), "+D"(di), "+c"(c), "=r"(bad)
      :
      : "eax", "memory", "cc");
  if (bad)
    return -1;
  *n = di - OFS(out);
  *p = s + (si - OFS(s));
  return 0;
#else
  size_t k = 0;
  for (s++; *s != '"'; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    int v = c;
    if (c == '%') {
      int h = HEXVAL(s[1]), l = h < 0 ? -1 : HEXVAL(s[2]);
      if (l < 0)
        return -1;
      v = h * 16 + l;
      s += 2;
    } else if (!ISPLAIN(c)) {
      return -1;
    }
    if (k == cap)
      return -1;
    out[k++] = uint8_t(v);
  }
  *n = k;
  *p = s + 1;
  return 0;
#endif
}

// A To name's bytes without the NULs at its end.
static size_t NAMELEN(const unsigned char* to) {
#ifdef TOSWAP_DOS
  // From the field's end back four bytes a repetition (the seven at 27, 23,
  // ... 3), then bytes 0-2 as the top three of the four at -1; the highest
  // byte not NUL of the four that are not all NUL ends the name (BSR).
  static_assert(REC_NAMELEN == 31);
  uint32_t di = OFS(to + 27), c = 7, a = 0;
  asm volatile(
      "std\n\t"
      "repe scasl\n\t"
      "cld\n\t"
      "jne 1f\n\t"
      "movl -1(%%ebx), %%eax\n\t"
      "leal -5(%%ebx), %%edi\n\t"
      "xorb %%al, %%al\n\t"
      "testl %%eax, %%eax\n\t"
      "jz 2f\n\t"
      "jmp 3f\n"
      "1:\n\t"
      "movl 4(%%edi), %%eax\n"
      "3:\n\t"
      "bsrl %%eax, %%eax\n\t"
      "shrl $3, %%eax\n\t"
      "leal 5(%%edi,%%eax), %%eax\n\t"
      "subl %%ebx, %%eax\n"
      "2:"
      : "+D"(di), "+c"(c), "+a"(a)
      : "b"(OFS(to))
      : "memory", "cc");
  return a;
#else
  size_t n = REC_NAMELEN;
  while (n > 0 && to[n - 1] == 0)
    n--;
  return n;
#endif
}

#ifdef TOSWAP_DOS
// Two digits of a byte's value in hex, or of 0 to 99 in decimal, a word
// each: in the code segment (the data segment has no room to spare with a
// list of 500), read through CS only.
template <int N>
struct PAIRTABLE {
  char c[2 * N];
};
template <int N>
static constexpr PAIRTABLE<N> MAKEPAIRS(int base) {
  PAIRTABLE<N> t{};
  for (int i = 0; i < N; i++) {
    t.c[2 * i] = HEX[i / base];
    t.c[2 * i + 1] = HEX[i % base];
  }
  return t;
}
[[gnu::section(".text.hexpairs"), gnu::used]] static constexpr PAIRTABLE<256> HEXPAIRS = MAKEPAIRS<256>(16);
[[gnu::section(".text.decpairs"), gnu::used]] static constexpr PAIRTABLE<100> DECPAIRS = MAKEPAIRS<100>(10);
#endif

// Writes v in decimal at p; returns its end. What fits 32 bits (on DOS,
// whose seeks stop at 2 GiB, every number) by the CPU's own division, a
// digit a step; past that by subtracting powers of ten (no 64-bit division
// on DOS).
static char* PUTDEC(char* p, uint64_t v) {
#ifndef TOSWAP_DOS
  if (v >> 32 != 0) {
    static const uint64_t TEN[20] = {
        10000000000000000000ULL, 1000000000000000000ULL, 100000000000000000ULL, 10000000000000000ULL,
        1000000000000000ULL,     100000000000000ULL,     10000000000000ULL,     1000000000000ULL,
        100000000000ULL,         10000000000ULL,         1000000000ULL,         100000000ULL,
        10000000ULL,             1000000ULL,             100000ULL,             10000ULL,
        1000ULL,                 100ULL,                 10ULL,                 1ULL};
    int i = 0;
    while (v < TEN[i])
      i++;
    for (; i < 20; i++) {
      char d = '0';
      for (; v >= TEN[i]; v -= TEN[i])
        d++;
      *p++ = d;
    }
    return p;
  }
#endif
  char d[10];
#ifdef TOSWAP_DOS
  // Two digits a step from the last back, by DIV by 100 (an instruction as
  // cheap as any other under an emulator's count) and a word of DECPAIRS;
  // a leading zero dropped, then one string copy.
  uint32_t w = uint32_t(v), end = OFS(d + sizeof d), e = end, n = 100, t, di = OFS(p), b;
  asm volatile(
      "1:\n\t"
      "xorl %%edx, %%edx\n\t"
      "divl %%ecx\n\t"
      "movw %%cs:%c[t](,%%edx,2), %%bx\n\t"
      "subl $2, %%esi\n\t"
      "movw %%bx, (%%esi)\n\t"
      "testl %%eax, %%eax\n\t"
      "jnz 1b\n\t"
      // EAX is 0: 1 where the first of the digits is a 0.
      "cmpb $0x30, (%%esi)\n\t"
      "sete %%al\n\t"
      "addl %%eax, %%esi\n\t"
      "movl %[end], %%ecx\n\t"
      "subl %%esi, %%ecx\n\t"
      "rep movsb"
      : "+a"(w), "+S"(e), "+c"(n), "=&d"(t), "+D"(di), "=&b"(b)
      : [end] "m"(end), [t] "i"(DECPAIRS.c)
      : "memory", "cc");
  return p + (di - OFS(p));
#else
  int k = 0;
  for (uint32_t w = uint32_t(v); k == 0 || w != 0; w /= 10)
    d[k++] = char('0' + w % 10);
  while (k > 0)
    *p++ = d[--k];
  return p;
#endif
}

// A signed number, then the byte after (a space, or none when after is 0).
// On DOS every number a line holds fits 32 bits (its seeks stop at 2 GiB):
// no 64-bit arithmetic in the code segment for it.
#ifdef TOSWAP_DOS
using JNUM = long;
#else
using JNUM = long long;
#endif
[[gnu::always_inline]] static inline char* PUTNUMIN(char* p, JNUM v, char after = ' ') {
  if (v < 0)
    *p++ = '-';
  p = PUTDEC(p, v < 0 ? 0 - uint64_t(v) : uint64_t(v));
  if (after)
    *p++ = after;
  return p;
}
// PUTNUMIN once in the code on DOS, not at each of its calls (a change
// line's own two numbers, a change's most, have it in line).
#ifdef TOSWAP_DOS
[[gnu::noinline]]
#endif
static char* PUTNUM(char* p, JNUM v, char after = ' ') {
  return PUTNUMIN(p, v, after);
}

// v as 8 upper-case hex digits.
#ifdef TOSWAP_DOS
// A byte's two digits in four instructions, not seven (AAM 16 and XLAT):
// out of line, for its room.
[[gnu::noinline]] static char* PUTHEX(char* p, uint32_t v) {
  uint32_t di = OFS(p), b;
  asm volatile(".rept 4\n\t"
               "roll $8, %%edx\n\t"
               "movzbl %%dl, %%ebx\n\t"
               "movw %%cs:%c[t](,%%ebx,2), %%ax\n\t"
               "stosw\n\t"
               ".endr"
               : "+D"(di), "+d"(v), "=&b"(b)
               : [t] "i"(HEXPAIRS.c)
               : "eax", "memory", "cc");
  return p + 8;
}
#else
static char* PUTHEX(char* p, uint32_t v) {
  for (int sh = 28; sh >= 0; sh -= 4)
    *p++ = HEX[(v >> sh) & 15];
  return p;
}
#endif

// A date and time (19 characters) and a space.
static char* PUTWHEN(char* p, const char* when) {
  memcpy(p, when, 19);
  p[19] = ' ';
  return p + 20;
}

// The line being appended (a run's or a change's). Once the run's line is
// out, a change line's path holds the path's field of area JPATHAREA,
// quoted (JPATHN bytes): made once an area, not for each change.
static JLINE JL;
static int JPATHAREA = 0;
static size_t JPATHN = 0;

// A change line's head ("CHG run area "): JLINEBUF starts with that of
// area JPATHAREA (JHEADN bytes, CRC JHEADCRC) while it is not 0;
// JFORMATQ leaves the length and CRC of each head it makes here, and
// JFORMAT's lines (any other's) set JPATHAREA to 0.
static size_t JHEADN = 0;
static uint32_t JHEADCRC = 0;

// A line's end after its last field (at p): a space, the CRC of the line
// from out + head (c0 the CRC of out's first head bytes), CR LF. Returns
// the line's length.
[[gnu::always_inline]] static inline size_t JTAIL(char* out, char* p, size_t head, uint32_t c0) {
  uint32_t crc = JCRC(out + head, size_t(p - out) - head, c0);
  *p++ = ' ';
  p = PUTHEX(p, crc);
  *p++ = '\r';
  *p++ = '\n';
  return size_t(p - out);
}

// A change line's head ("CHG run area ") at out; its length and CRC kept
// in JHEADN and JHEADCRC.
static size_t JHEAD(char* out, long run, int area) {
  memcpy(out, "CHG ", 4);
  char* p = PUTNUM(PUTNUM(out + 4, run), area);
  JHEADN = size_t(p - out);
  JHEADCRC = JCRC(out, JHEADN);
  return JHEADN;
}

// A change line whose first head bytes at out are its head (CRC JHEADCRC):
// its other fields from the values given (field, n bytes, its path's field
// already quoted; oldname and plainafter as JOURNALCHANGETO takes them),
// not from a JLINE. Returns its length. Once in the code.
[[gnu::noinline]] static size_t JCHG(char* out, size_t head, JNUM off, JNUM msgnum, uint32_t id,
                                                 const char* field, size_t n, const unsigned char* before,
                                                 const unsigned char* after, const char* oldname,
                                                 size_t plainafter) {
  char* p = out + head;
  p = PUTNUMIN(p, off);
  p = PUTNUMIN(p, msgnum);
  p = PUTHEX(p, id);
  *p++ = ' ';
  memcpy(p, field, n);
  p += n;
  *p++ = ' ';
  // The field holds the old name alone where that name ends where the
  // field's bytes do (its bytes past its end are NULs).
  size_t nb = NAMELEN(before), na = NAMELEN(after);
  int whole = oldname != nullptr && nb > 0 && nb < NAMESIZE && oldname[nb] == '\0' && oldname[nb - 1] != '\0';
  p = JQUOTE(before, nb, p, whole ? nb : 0);
  *p++ = ' ';
  p = JQUOTE(after, na, p, std::min(plainafter, na));
  return JTAIL(out, p, head, JHEADCRC);
}

// JFORMAT's work.
static size_t JFORMATQ(const JLINE& l, char* out) {
  char* p = out;
  const unsigned char* path = reinterpret_cast<const unsigned char*>(l.path);
  if (l.kind == 'R') {
    memcpy(p, "RUN ", 4);
    p = PUTWHEN(PUTNUM(p + 4, l.run), l.when);
    p = JQUOTE(path, strlen(l.path), p);
  } else if (l.kind == 'U') {
    memcpy(p, "UNDONE ", 7);
    p = PUTWHEN(PUTNUM(p + 7, l.run), l.when);
    p = PUTNUM(p, l.left, 0);
  } else {
    char q[3 * LINESIZE];
    size_t n = size_t(JQUOTE(path, strlen(l.path), q) - q);
    return JCHG(out, JHEAD(out, l.run, l.area), JNUM(l.off), l.msgnum, l.id, q, n, l.before, l.after, nullptr, 0);
  }
  return JTAIL(out, p, 0, 0);
}

size_t JFORMAT(const JLINE& l, char out[JLINEMAX]) {
  JPATHAREA = 0;
  return JFORMATQ(l, out);
}

// Reads a decimal number of at most max (or, when sign, from -max - 1 on),
// without leading zeros, and the one space after it unless last. A number
// past its field's bounds is none: nothing wraps. Every field fits 31
// bits, so the digits are added up in 32, which DOS's build does in one
// instruction each.
static int NUMBER(const char** p, uint32_t max, int sign, long* v, int last) {
  const char* s = *p;
  int neg = sign && *s == '-';
  s += neg;
  if (*s < '0' || *s > '9' || (*s == '0' && (neg || (s[1] >= '0' && s[1] <= '9'))))
    return -1;
  uint32_t n = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    if (n > 429496728)  // ten times it, and a digit, would not fit 32 bits
      return -1;
    n = n * 10 + uint32_t(*s - '0');
  }
  if (n > max + uint32_t(neg))
    return -1;
  if (!last && *s++ != ' ')
    return -1;
  *v = neg ? -long(n - 1) - 1 : long(n);
  *p = s;
  return 0;
}

// 8 upper-case hex digits at s.
static int HEX8(const char* s, uint32_t* v) {
#ifdef TOSWAP_DOS
  // Two of them on every line /U reads, twice: a digit in nine
  // instructions, not fourteen.
  uint32_t si = OFS(s), c = 8, n = 0;
  asm volatile(
      "1:\n\t"
      "lodsb\n\t"
      "subb $0x30, %%al\n\t"
      "cmpb $9, %%al\n\t"
      "jbe 2f\n\t"
      "subb $0x11, %%al\n\t"
      "cmpb $5, %%al\n\t"
      "ja 3f\n\t"
      "addb $10, %%al\n"
      "2:\n\t"
      "shll $4, %2\n\t"
      "orb %%al, %b2\n\t"
      "loop 1b\n"
      "3:"
      : "+S"(si), "+c"(c), "+q"(n)
      :
      : "eax", "memory", "cc");
  *v = n;
  return c == 0 ? 0 : -1;
#else
  uint32_t n = 0;
  for (int i = 0; i < 8; i++) {
    int d = HEXVAL(s[i]);
    if (d < 0)
      return -1;
    n = n << 4 | uint32_t(d);
  }
  *v = n;
  return 0;
#endif
}

// A date and time as NOWTEXT writes them, and the space after it.
static int WHEN(const char** p, char out[20]) {
  static const char FORM[] = "0000-00-00 00:00:00 ";
  const char* s = *p;
  for (int i = 0; FORM[i]; i++)
    if (FORM[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != FORM[i])
      return -1;
  memcpy(out, s, 19);
  out[19] = '\0';
  *p = s + sizeof FORM - 1;
  return 0;
}

// A quoted path, as a C string.
static int PATH(const char** p, char out[LINESIZE]) {
  size_t n;
  if (JUNQUOTE(p, reinterpret_cast<unsigned char*>(out), LINEMAX, &n) != 0 || memchr(out, '\0', n))
    return -1;
  out[n] = '\0';
  return 0;
}

// A To name read back: its bytes, then NULs up to 31.
static int NAME(const char** p, unsigned char out[REC_NAMELEN]) {
  size_t n;
  if (JUNQUOTE(p, out, REC_NAMELEN, &n) != 0)
    return -1;
  memset(out + n, 0, REC_NAMELEN - n);
  return 0;
}

// JPARSE of the len bytes at p (a NUL after them).
static int JPARSELEN(const char* p, size_t len, JLINE* l) {
  // The check first: " XXXXXXXX" at the end, the CRC-32 of all before it.
  // The fields then end where it starts.
  uint32_t crc;
  if (len < 10 || p[len - 9] != ' ' || HEX8(p + len - 8, &crc) != 0 || JCRC(p, len - 9) != crc)
    return -1;
  const char* end = p + len - 9;
  long run, area, off, msg, left;
  if (!strncmp(p, "RUN ", 4)) {
    p += 4;
    l->kind = 'R';
    if (NUMBER(&p, JNUMMAX, 0, &run, 0) || WHEN(&p, l->when) || PATH(&p, l->path))
      return -1;
  } else if (!strncmp(p, "UNDONE ", 7)) {
    p += 7;
    l->kind = 'U';
    if (NUMBER(&p, JNUMMAX, 0, &run, 0) || WHEN(&p, l->when) || NUMBER(&p, JNUMMAX, 0, &left, 1))
      return -1;
    l->left = left;
  } else if (!strncmp(p, "CHG ", 4)) {
    p += 4;
    l->kind = 'C';
    if (NUMBER(&p, JNUMMAX, 0, &run, 0) || NUMBER(&p, JNUMMAX, 0, &area, 0) || NUMBER(&p, uint32_t(JOFFMAX), 0, &off, 0) ||
        NUMBER(&p, 32767, 1, &msg, 0) || HEX8(p, &l->id) || p[8] != ' ' || area == 0)
      return -1;
    p += 9;
    if (PATH(&p, l->path) || *p++ != ' ' || NAME(&p, l->before) || *p++ != ' ' || NAME(&p, l->after))
      return -1;
    if (off % REC_SIZE != 0)
      return -1;
    l->area = int(area);
    l->off = FOFF(off);
    l->msgnum = int(msg);
  } else {
    return -1;
  }
  // Runs count from 1.
  if (p != end || run == 0)
    return -1;
  l->run = long(run);
  return 0;
}

int JPARSE(const char* text, JLINE* l) { return JPARSELEN(text, strlen(text), l); }

// Whether the file open as f begins with the journal's first line: 1; 0
// when it does not; 2 when all it holds is a start of that line (empty, or
// cut short as it was written); -1 with errno set when it cannot be read.
static int JHEADED(SYSFILE f) {
  char head[JHEADERLEN];
  ssize_t n = JREAD(f, head, JHEADERLEN, 0);
  if (n < 0)
    return -1;
  if (memcmp(head, JHEADER, size_t(n)) != 0)
    return 0;
  return n == JHEADERLEN ? 1 : 2;
}

// How much JSCAN reads at a time: in DOS, little, as its data segment
// holds all else too (and not a record's 128 bytes, which the keyboard
// break test counts as the pass's reads).
#ifdef TOSWAP_DOS
enum { JSCANREAD = 192 };
#else
enum { JSCANREAD = 4096 };
#endif

// Whether the len bytes at line (its line feed left out; over: it was
// longer than any line written) are a whole line: its CR LF, then its
// check and its form (a NUL in it is none of its fields' bytes, and fails
// them). l gets it, or kind 0 when it is damaged.
static int JLINEOK(char* line, size_t len, int over, JLINE* l) {
  int ok = !over && len > 0 && line[len - 1] == '\r';
  if (ok) {
    line[len - 1] = '\0';
    ok = JPARSELEN(line, len - 1, l) == 0;
  }
  if (!ok)
    l->kind = 0;
  return ok;
}

int JSCAN(SYSFILE f, void (*each)(void* ctx, long number, FOFF at, const JLINE& l, int ok), void* ctx,
          FOFF* end, FOFF from, FOFF to) {
  static char buf[JSCANREAD], line[JLINEMAX + 1];
  static JLINE l;
  size_t len = 0;
  int over = 0;  // the line is longer than any this program writes
  long number = 0;
  *end = from;
  if (from == 0) {
    int head = JHEADED(f);
    if (head != 1)
      return head == 2 ? 0 : head == 0 ? 1 : -1;
    from = *end = JHEADERLEN;
    number = 1;
  }
  FOFF at = from;
  for (;;) {
    ssize_t n = JREAD(f, buf, sizeof buf, at);
    if (n < 0)
      return -1;
    // A last line without its line feed was cut short as it was written,
    // and is not counted; but one longer than any line is none that was:
    // it is told as a damaged line, ended here.
    int tail = n == 0;
    if (tail && !over)
      return 0;
    if (tail)
      buf[0] = '\n', n = 1;
    for (ssize_t i = 0; i < n;) {
      const char* lf = static_cast<const char*>(memchr(buf + i, '\n', size_t(n - i)));
      size_t take = lf ? size_t(lf - (buf + i)) : size_t(n - i);
      if (len + take > JLINEMAX)
        over = 1;
      else
        memcpy(line + len, buf + i, take), len += take;
      i += ssize_t(take);
      if (!lf)
        break;
      i++;
      number++;
      each(ctx, number, *end, l, JLINEOK(line, len, over, &l));
      if (tail)
        return 0;
      len = 0;
      over = 0;
      *end = at + FOFF(i);
      if (*end == to)
        return 0;
    }
    at += FOFF(n);
  }
}

// Tells why the journal failed; the run stops at this change.
static int JFAIL(const char* why) {
  JOURNALFAILED = 1;
  RUNSTATUS = 2;
  OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s; ", why);
  if (JCHANGES == 0)
    OUT("nothing has been changed\n");
  else
    OUT("the run stopped here (the changes before this one are in the journal)\n");
  return -1;
}

// Tells why the journal cannot be had, before anything is changed; returns
// the exit status.
static int JREFUSE(int status, const char* why) {
  JOURNALFAILED = 1;
  OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s; nothing has been changed\n", why);
  return status;
}

// Closes f keeping errno, and returns r.
static int JDROP(SYSFILE f, int r) {
  int err = errno;
  FS.close(f);
  errno = err;
  return r;
}

static const char INUSE[] = "in use by another run of toswap";

// The side file a trim writes the new journal into, beside the journal:
// its name's extension replaced by $$$ ($$J when it is $$$ already).
static void SIDEPATH(char side[LINESIZE + 4]) {
  strcpy(side, JOURNALPATH);
  char* name = side;
  for (char* p = side; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':')
      name = p + 1;
  char* dot = strrchr(name, '.');
  if (dot == nullptr)
    dot = name + strlen(name);
  strcpy(dot, strcmp(dot, ".$$$") ? ".$$$" : ".$$J");
}


// Where the host cannot replace a file by renaming (DOS), a trim removes
// the old journal and then renames the new one, whole by then, to its
// name: a stop between the two leaves only the side file. Missing, the
// journal is that file, when it begins with the first line (written last).
static void JFINDSIDE() {
  if (REPLACEWAY != 2)
    return;
  SYSFILE f;
  char drive, side[LINESIZE + 4];
  if (OPENDOS(JOURNALPATH, DOS_READ, &f, &drive) == OPEN_OK) {
    FS.close(f);
    return;
  }
  if (!ERRMISSING(errno))
    return;
  SIDEPATH(side);
  if (OPENDOS(side, DOS_READ, &f, &drive) != OPEN_OK)
    return;
  int whole = JHEADED(f) == 1;
  FS.close(f);
  if (whole)
    RENAMEDOS(side, JOURNALPATH);  // when it fails, the open after says why
}

int JOPEN(int create, SYSFILE* out) {
  JFINDSIDE();
  // A run that held it and dropped its oldest runs may have put a new file
  // at the path meanwhile: the file held must be the one the path names.
  for (int tries = 0;; tries++) {
    SYSFILE f;
    char drive;
    int o = OPENDOS(JOURNALPATH, create ? DOS_CREATE : DOS_HOLD, &f, &drive);
    if (o != OPEN_OK) {
      if (o == OPEN_FAILED && !create && ERRMISSING(errno))
        return -1;
      if (o == OPEN_FAILED && ERRHELD(errno))
        return JREFUSE(1, INUSE);
      return JREFUSE(2, o == OPEN_NODRIVE ? "its drive is not there" : OPENWHY(o, errno));
    }
    // /U writes into the board what the journal says: one that anyone but
    // the user running (or root) may have written is not believed.
    static char why[80];
    int t = TRUSTFILE(f, why);
    if (t != 1)
      return JDROP(f, t == 0 ? JREFUSE(1, why) : JREFUSE(2, ERRTEXT(errno)));
    int h = HOLDFILE(f);
    if (h != 0)
      return JDROP(f, h == 1 ? JREFUSE(1, INUSE) : JREFUSE(2, ERRTEXT(errno)));
    if (CANTELLFILES) {
      SYSFILE look;
      int same = OPENDOS(JOURNALPATH, DOS_LOOK, &look, &drive) == OPEN_OK ? JDROP(look, SAMEFILE(f, look)) : 0;
      if (same != 1) {
        FS.close(f);
        if (tries < 8)
          continue;
        return JREFUSE(1, INUSE);
      }
    }
    int head = JHEADED(f);
    if (head < 0)
      return JDROP(f, JREFUSE(2, ERRTEXT(errno)));
    if (head == 0)
      return JDROP(f, JREFUSE(2, "not a toswap journal"));
    if (head == 2 && create) {
      size_t done;
      if (DISKFULL(JOURNALPATH, 0, JHEADERLEN))
        return JDROP(f, JREFUSE(2, "its disk is full"));
      if (WRITEAT(f, JHEADER, JHEADERLEN, 0, &done) != 0 || FLUSHFILE(f) != 0 || SYNCDIRDOS(JOURNALPATH) != 0)
        return JDROP(f, JREFUSE(2, ERRTEXT(errno)));
    }
    *out = f;
    return 0;
  }
}

// What the scan at a run's start finds: the highest run number, and where
// each run's line starts (in the order written).
// What the scan at a run's opening finds, in the same few bytes whatever
// the journal's length (DOS has no room for a list of its runs): the
// highest run number, the newest run line, and, once the trim knows where
// the kept part must begin (cut), the first run line from there on.
struct JSTATE {
  long last = 0;
  FOFF newest = -1;
  FOFF cut = -1;
  FOFF keep = -1;
};

static void LASTRUN(void* ctx, long, FOFF at, const JLINE& l, int ok) {
  JSTATE* s = static_cast<JSTATE*>(ctx);
  if (ok && l.run > s->last)
    s->last = l.run;
  if (ok && l.kind == 'R') {
    s->newest = at;
    if (s->cut >= 0 && s->keep < 0 && at >= s->cut)
      s->keep = at;
  }
}

// How much the trim copies, and a flush reads back, a step.
#ifdef TOSWAP_DOS
enum { JCOPY = 512 };
#else
enum { JCOPY = 32768 };
#endif
static char JCOPYBUF[JCOPY];

// Writes side, beside the journal, to hold the first line and the journal's
// bytes from on (its newest runs), held as the journal is, and on the disk
// with its first line written last: a side file that begins with it is
// whole. Returns 0 with *nf set, or -1 with errno set.
static int JWRITESIDE(const char* side, FOFF from, SYSFILE* nf) {
  // A side file left by a trim cut short goes: the new one is this run's own.
  if (REMOVEDOS(side) != 0 && !ERRMISSING(errno))
    return -1;
  SYSFILE f;
  char drive;
  if (OPENDOS(side, DOS_CREATE, &f, &drive) != OPEN_OK)
    return -1;
  char* buf = JCOPYBUF;
  static char why[80];
  size_t done;
  memset(buf, '-', JHEADERLEN);
  int bad = TRUSTFILE(f, why) != 1 || HOLDFILE(f) != 0 || WRITEAT(f, buf, JHEADERLEN, 0, &done) != 0;
  FOFF to = JHEADERLEN;
  for (FOFF at = from; !bad && at < JEND;) {
    ssize_t n = JREAD(JFD, buf, size_t(std::min<FOFF>(JCOPY, JEND - at)), at);
    bad = n <= 0 || WRITEAT(f, buf, size_t(n), to, &done) != 0;
    at += n;
    to += n;
  }
  if (bad || FS.truncate(f, to) != 0 || FLUSHFILE(f) != 0 || WRITEAT(f, JHEADER, JHEADERLEN, 0, &done) != 0 ||
      FLUSHFILE(f) != 0)
    return JDROP(f, -1);
  *nf = f;
  return 0;
}

// Drops the oldest runs, whole, from a journal past JOURNALMAX, keeping the
// newest, so that a stop at any moment leaves either the whole old journal
// or the whole new one: the kept runs are written to a side file, flushed,
// and then put in the old one's place (REPLACEWAY: on POSIX renamed over
// it while both are held; on Windows and DOS both are closed first and the
// new one opened again, DOS removing the old one before the rename, and
// JOPEN taking a whole side file for a missing journal). The directory is
// flushed after. Returns 0, or the exit status after saying why.
// The runs kept are those from the first run line that leaves at most
// JOURNALKEEP, found by a second scan (a trim is rare; a list of every
// run's place is more than DOS has room for), or the newest run alone.
static int JTRIM(JSTATE& s) {
  if (JEND <= JOURNALMAX || s.newest < 0)
    return 0;
  s.cut = JEND + JHEADERLEN - JOURNALKEEP;
  FOFF end = JEND;
  int scan = JSCAN(JFD, LASTRUN, &s, &end);
  if (scan != 0 || end != JEND) {
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": %s; nothing has been changed\n",
            scan != 0 ? ERRTEXT(errno) : "it changed as it was read");
    JOURNALFAILED = 1;
    return 2;
  }
  FOFF from = s.keep >= 0 ? s.keep : s.newest;
  if (from <= JHEADERLEN)
    return 0;
  static char side[LINESIZE + 4];
  SIDEPATH(side);
  SYSFILE nf = -1;
  int bad = JWRITESIDE(side, from, &nf) != 0;
  if (!bad && REPLACEWAY != 0) {
    FS.close(nf);
    FS.close(JFD);
    nf = JFD = -1;
  }
  bad = bad || (REPLACEWAY == 2 && REMOVEDOS(JOURNALPATH) != 0) || RENAMEDOS(side, JOURNALPATH) != 0 ||
        SYNCDIRDOS(JOURNALPATH) != 0;
  if (bad) {
    int err = errno;
    if (nf >= 0)
      FS.close(nf);
    OUTPATH("** ERROR **: journal ", JOURNALPATH, ": its oldest runs could not be dropped: ");
    OUTPATH("", side, ": %s; nothing has been changed\n", ERRTEXT(err));
    JOURNALFAILED = 1;
    return 2;
  }
  JEND = JHEADERLEN + JEND - from;
  if (nf >= 0) {
    FS.close(JFD);
    JFD = nf;
    return 0;
  }
  return JOPEN(1, &JFD);
}

int JWRITE(SYSFILE f, const JLINE& l, FOFF at, size_t* n) {
  size_t done;
  *n = JFORMAT(l, JLINEBUF);
  return WRITEAT(f, JLINEBUF, *n, at, &done);
}

// An append that failed: the journal is cut back to the end of the lines
// read back after a flush, so that no line is left whose change may not be
// made, nor part of one that a later read could take for one (DOSBox's FAT
// driver may leave a file a byte past its clusters on a full disk); then
// why is told.
static int JCUT(const char* why) {
  FS.truncate(JFD, JSYNCED);
  FLUSHFILE(JFD);
  JEND = JSYNCED;
  JNEWCHANGES = 0;
  JDIRTY = 0;
  return JFAIL(why);
}

// Writes the line in JLINEBUF (a change's when change) at the journal's
// end, where DOS says the disk has room for it. Returns 0, or -1 when the
// journal failed (told).
#ifdef TOSWAP_DOS
// What DOS last said the journal's disk has room for past JEND, less the
// lines written since, while DOSWRITES is JROOMW: no other call has taken
// room or given it back since the journal's last line (a queue's lines go
// out back to back), so DOS is asked once for many lines, and says what it
// would have said for each.
static uint32_t JROOM = 0;
static uint32_t JROOMW = 0;
#endif
static int JPUT(int change) {
  size_t done;
#ifdef TOSWAP_DOS
  if (JROOMW != DOSWRITES || JROOM < JLINELEN) {
    JROOM = DISKROOM(JOURNALPATH, JEND);
    if (JROOM < JLINELEN)
      return JCUT("its disk is full");
  }
  // One write as a rule; WRITEAT's loop for what it left (all of it, from
  // the start, after an error: its retry where a lock is in the way).
  ssize_t r = FS.pwrite(JFD, JLINEBUF, JLINELEN, JEND);
  size_t w = r > 0 ? size_t(r) : 0;
  if (w != JLINELEN && WRITEAT(JFD, JLINEBUF + w, JLINELEN - w, JEND + FOFF(w), &done) != 0)
    return JCUT(ERRTEXT(errno));
  JROOM -= uint32_t(JLINELEN);
  JROOMW = DOSWRITES;
#else
  if (DISKFULL(JOURNALPATH, JEND, JLINELEN))
    return JCUT("its disk is full");
  if (WRITEAT(JFD, JLINEBUF, JLINELEN, JEND, &done) != 0)
    return JCUT(ERRTEXT(errno));
#endif
  JEND += FOFF(JLINELEN);
  JNEWCHANGES += change;
  JDIRTY = 1;
  return 0;
}

// The highest run number in the journal, from the scan at its opening.
static long JLAST = 0;

int JOURNALOPEN() {
  if (JFD >= 0)
    return 0;
  int r = JOPEN(1, &JFD);
  if (r != 0) {
    JFD = -1;
    return r < 0 ? 2 : r;
  }
  JSTATE s;
  int scan = JSCAN(JFD, LASTRUN, &s, &JEND);
  if (scan != 0)
    return JREFUSE(2, scan > 0 ? "not a toswap journal" : ERRTEXT(errno));
  JLAST = s.last;
  r = JTRIM(s);
  JSYNCED = JEND;
  return r;
}

// Writes the run's line, at its first change.
static int JSTART() {
  if (JFD < 0) {
    int r = JOURNALOPEN();
    if (r != 0) {
      RUNSTATUS = r;
      return -1;
    }
  }
  // A run number past its field would make every line of the run damaged.
  if (JLAST >= JNUMMAX)
    return JFAIL("its run numbers are used up");
  JL.kind = 'R';
  JL.run = JLAST + 1;
  NOWTEXT(JL.when);
  strcpy(JL.path, GTUSER);
  JPATHAREA = 0;
  JLINELEN = JFORMAT(JL, JLINEBUF);
  if (JPUT(0) != 0)
    return -1;
  JRUN = JL.run;
  return 0;
}

int JOURNALCHANGE(int area, const char* gtmail, FOFF off, const unsigned char* before,
                  const unsigned char* after) {
  return JOURNALCHANGETO(area, gtmail, off, before, after + REC_TO);
}

int JOURNALCHANGETO(int area, const char* gtmail, FOFF off, const unsigned char* before,
                    const unsigned char* afterto, const char* oldname, size_t plainafter) {
  if (!JOURNALPATH[0] || TESTMODE)
    return 0;
  if (JOURNALFAILED)
    return -1;
  if (JRUN == 0 && JSTART() != 0)
    return -1;
  // A field that does not fit (a path of many quoted bytes) is made again
  // at each change; the head made once an area too: its numbers and CRC
  // cost a change most.
  char q[3 * LINESIZE];
  const char* field = JL.path;
  size_t head = JHEADN;
  if (area != JPATHAREA) {
    JPATHN = size_t(JQUOTE(reinterpret_cast<const unsigned char*>(gtmail), strnlen(gtmail, LINEMAX), q) - q);
    field = q;
    JPATHAREA = 0;
    if (JPATHN <= sizeof JL.path) {
      memcpy(JL.path, q, JPATHN);
      JPATHAREA = area;
    }
    head = JHEAD(JLINEBUF, JRUN, area);
  }
  JLINELEN = JCHG(JLINEBUF, head, JNUM(off), MSGNUM(before), JMSGKEY(before), field, JPATHN, before + REC_TO, afterto,
                  oldname, plainafter);
  return JPUT(1);
}

int JOURNALSYNC() {
  if (JFD < 0 || JOURNALFAILED || !JDIRTY)
    return JOURNALFAILED ? -1 : 0;
  if (FLUSHFILE(JFD) != 0)
    return JCUT(ERRTEXT(errno));
  // The last line read back: what a disk DOS cannot see is full (a host
  // disk under an emulator) drops is the end of what was written.
  ssize_t got = JREAD(JFD, JCOPYBUF, JLINELEN, JEND - FOFF(JLINELEN));
  if (size_t(got) != JLINELEN || memcmp(JCOPYBUF, JLINEBUF, JLINELEN) != 0)
    return JCUT(got < 0 ? ERRTEXT(errno) : "a line written is not there when read back (is its disk full?)");
  JSYNCED = JEND;
  JCHANGES += JNEWCHANGES;
  JNEWCHANGES = 0;
  JDIRTY = 0;
  return 0;
}

void JOURNALEND() {
  if (JFD >= 0) {
    JOURNALSYNC();
    FS.close(JFD);
  }
  JFD = -1;
  JEND = JSYNCED = 0;
  JRUN = 0;
  JPATHAREA = 0;
  JLAST = 0;
  JCHANGES = 0;
  JDIRTY = 0;
  JNEWCHANGES = 0;
  JOURNALFAILED = 0;
#ifdef TOSWAP_DOS
  JROOM = 0;
#endif
}
