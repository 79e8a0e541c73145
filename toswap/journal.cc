#include "toswap/journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <vector>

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
static long JCHANGES = 0;  // change lines this run wrote
int JOURNALAREA = 0;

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
  // Four bits a step through a table of 16: small code, for the DOS build.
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
}

uint32_t JMSGKEY(const unsigned char rec[REC_SIZE]) {
  return JCRC(rec + REC_SUBJECT, REC_SUBJLEN, JCRC(rec + REC_MSGNUM, REC_TO - REC_MSGNUM));
}

static int ISPLAIN(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '"' && c != '%'; }

static const char HEX[] = "0123456789ABCDEF";

char* JQUOTE(const unsigned char* s, size_t n, char* out) {
  *out++ = '"';
  for (size_t i = 0; i < n; i++)
    if (ISPLAIN(s[i])) {
      *out++ = char(s[i]);
    } else {
      *out++ = '%';
      *out++ = HEX[s[i] >> 4];
      *out++ = HEX[s[i] & 15];
    }
  *out++ = '"';
  return out;
}

static int HEXVAL(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int JUNQUOTE(const char** p, unsigned char* out, size_t cap, size_t* n) {
  const char* s = *p;
  if (*s != '"')
    return -1;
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
}

// A To name's bytes without the NULs at its end.
static size_t NAMELEN(const unsigned char* to) {
  size_t n = REC_NAMELEN;
  while (n > 0 && to[n - 1] == 0)
    n--;
  return n;
}

// Writes v in decimal at p; returns its end. By subtracting powers of ten:
// DOS's build has no 64-bit division, and a line's numbers take few steps.
static char* PUTDEC(char* p, uint64_t v) {
  static const uint64_t TEN[20] = {
      10000000000000000000ULL, 1000000000000000000ULL, 100000000000000000ULL, 10000000000000000ULL,
      1000000000000000ULL,     100000000000000ULL,     10000000000000ULL,     1000000000000ULL,
      100000000000ULL,         10000000000ULL,         1000000000ULL,         100000000ULL,
      10000000ULL,             1000000ULL,             100000ULL,             10000ULL,
      1000ULL,                 100ULL,                 10ULL,                 1ULL};
  int i = 0;
  while (i < 19 && v < TEN[i])
    i++;
  for (; i < 20; i++) {
    char d = '0';
    for (; v >= TEN[i]; v -= TEN[i])
      d++;
    *p++ = d;
  }
  return p;
}

// A signed number, then the byte after (a space, or none when after is 0).
static char* PUTNUM(char* p, long long v, char after = ' ') {
  if (v < 0)
    *p++ = '-';
  p = PUTDEC(p, v < 0 ? 0 - uint64_t(v) : uint64_t(v));
  if (after)
    *p++ = after;
  return p;
}

// v as 8 upper-case hex digits.
static char* PUTHEX(char* p, uint32_t v) {
  for (int sh = 28; sh >= 0; sh -= 4)
    *p++ = HEX[(v >> sh) & 15];
  return p;
}

// A date and time (19 characters) and a space.
static char* PUTWHEN(char* p, const char* when) {
  memcpy(p, when, 19);
  p[19] = ' ';
  return p + 20;
}

size_t JFORMAT(const JLINE& l, char out[JLINEMAX]) {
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
    memcpy(p, "CHG ", 4);
    p = PUTNUM(p + 4, l.run);
    p = PUTNUM(p, l.area);
    p = PUTNUM(p, l.off);
    p = PUTNUM(p, l.msgnum);
    p = PUTHEX(p, l.id);
    *p++ = ' ';
    p = JQUOTE(path, strlen(l.path), p);
    *p++ = ' ';
    p = JQUOTE(l.before, NAMELEN(l.before), p);
    *p++ = ' ';
    p = JQUOTE(l.after, NAMELEN(l.after), p);
  }
  uint32_t crc = JCRC(out, size_t(p - out));
  *p++ = ' ';
  p = PUTHEX(p, crc);
  *p++ = '\r';
  *p++ = '\n';
  return size_t(p - out);
}

// Reads a decimal number of at most max (or, when sign, from -max - 1 on),
// without leading zeros, and the one space after it unless last. A number
// past its field's bounds is none: nothing wraps.
static int NUMBER(const char** p, uint64_t max, int sign, long long* v, int last) {
  const char* s = *p;
  int neg = sign && *s == '-';
  s += neg;
  if (*s < '0' || *s > '9' || (*s == '0' && (neg || (s[1] >= '0' && s[1] <= '9'))))
    return -1;
  // At most 19 digits, which 64 bits hold whatever they are.
  uint64_t n = 0;
  for (int digits = 0; *s >= '0' && *s <= '9'; s++, digits++) {
    if (digits == 19)
      return -1;
    n = n * 10 + uint64_t(*s - '0');
  }
  if (n > max + uint64_t(neg))
    return -1;
  if (!last && *s++ != ' ')
    return -1;
  *v = neg ? -static_cast<long long>(n) : static_cast<long long>(n);
  *p = s;
  return 0;
}

// 8 upper-case hex digits at s.
static int HEX8(const char* s, uint32_t* v) {
  uint32_t n = 0;
  for (int i = 0; i < 8; i++) {
    int d = HEXVAL(s[i]);
    if (d < 0)
      return -1;
    n = n << 4 | uint32_t(d);
  }
  *v = n;
  return 0;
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
  long long run, area, off, msg, left;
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
    l->left = long(left);
  } else if (!strncmp(p, "CHG ", 4)) {
    p += 4;
    l->kind = 'C';
    if (NUMBER(&p, JNUMMAX, 0, &run, 0) || NUMBER(&p, JNUMMAX, 0, &area, 0) || NUMBER(&p, INT64_MAX, 0, &off, 0) ||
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

const char JHEADER[] = "# toswap journal v1\r\n";

int JISHEADER(const char* buf, size_t n) { return n >= JHEADERLEN && memcmp(buf, JHEADER, JHEADERLEN) == 0; }

int JFILEKIND(SYSFILE f) {
  char buf[JHEADERLEN];
  ssize_t n = READAT(f, buf, JHEADERLEN, 0);
  if (n < 0)
    return -1;
  return n == 0 ? JF_EMPTY : JISHEADER(buf, size_t(n)) ? JF_JOURNAL : JF_FOREIGN;
}

int JWRITEHEADER(SYSFILE f) {
  size_t done;
  if (WRITEAT(f, JHEADER, JHEADERLEN, 0, &done) == 0)
    return 0;
  // A part of the line (a full disk) would make the file no journal for
  // good: it is made empty again, as it was.
  int err = errno;
  if (done > 0)
    FS.truncate(f, 0);
  errno = err;
  return -1;
}

int JSCAN(SYSFILE f, void (*each)(void* ctx, long number, FOFF at, const JLINE& l, int ok), void* ctx,
          FOFF* end, FOFF from) {
  static char buf[512], line[JLINEMAX + 1];
  static JLINE l;
  size_t len = 0;
  int over = 0;  // the line is longer than any this program writes
  long number = 0;
  *end = from;
  if (from == 0) {
    int kind = JFILEKIND(f);
    if (kind != JF_JOURNAL)
      return kind == JF_EMPTY ? 0 : kind == JF_FOREIGN ? 1 : -1;
    from = *end = JHEADERLEN;
    number = 1;
  }
  FOFF at = from;
  for (;;) {
    ssize_t n = READAT(f, buf, sizeof buf, at);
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
      // Its CR LF, then no NUL (JPARSE reads a C string), then its check
      // and its form.
      int ok = !over && len > 0 && line[len - 1] == '\r';
      if (ok) {
        line[len - 1] = '\0';
        ok = !memchr(line, '\0', len - 1) && JPARSELEN(line, len - 1, &l) == 0;
      }
      if (!ok)
        l.kind = 0;
      each(ctx, number, *end, l, ok);
      if (tail)
        return 0;
      len = 0;
      over = 0;
      *end = at + FOFF(i);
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

// What the scan at a run's start finds: the highest run number, and where
// each run's line starts (in the order written).
struct JSTATE {
  long last = 0;
  std::vector<FOFF> starts;
};

static void LASTRUN(void* ctx, long, FOFF at, const JLINE& l, int ok) {
  JSTATE* s = static_cast<JSTATE*>(ctx);
  if (ok && l.run > s->last)
    s->last = l.run;
  if (ok && l.kind == 'R')
    s->starts.push_back(at);
}

// Drops the oldest runs, whole, from a journal past JOURNALMAX, keeping the
// newest: what is kept is copied to the front, behind the first line, then
// the file is cut. A stop during the copy leaves lines twice over and a
// broken line between, which /U names and passes over; nothing kept is
// lost.
static int JTRIM(const JSTATE& s) {
  if (JEND <= JOURNALMAX || s.starts.empty())
    return 0;
  FOFF from = s.starts.back();
  for (FOFF at : s.starts)
    if (JHEADERLEN + JEND - at <= JOURNALKEEP) {
      from = std::min(at, from);
      break;
    }
  if (from <= JHEADERLEN)
    return 0;
  static char buf[512];
  for (FOFF at = from; at < JEND;) {
    ssize_t n = READAT(JFD, buf, size_t(std::min<FOFF>(sizeof buf, JEND - at)), at);
    size_t done;
    if (n <= 0 || WRITEAT(JFD, buf, size_t(n), JHEADERLEN + at - from, &done) != 0)
      return -1;
    at += n;
  }
  JEND -= from - JHEADERLEN;
  return FLUSHFILE(JFD) != 0 ? -1 : FS.truncate(JFD, JEND);
}

int JWRITE(SYSFILE f, const JLINE& l, FOFF at, size_t* n) {
  static char line[JLINEMAX];
  size_t done;
  *n = JFORMAT(l, line);
  return WRITEAT(f, line, *n, at, &done);
}

// Writes l's line at the journal's end. Returns 0, or -1 with errno set.
static int JAPPEND(const JLINE& l) {
  size_t n;
  if (JWRITE(JFD, l, JEND, &n) != 0)
    return -1;
  JEND += FOFF(n);
  return 0;
}

// Opens the journal for the run's first change and writes the run's line.
static int JSTART() {
  char drive;
  int o = OPENDOS(JOURNALPATH, DOS_CREATE, &JFD, &drive);
  if (o != OPEN_OK) {
    JFD = -1;
    if (o == OPEN_NODRIVE)
      return JFAIL("its drive is not there");
    return JFAIL(OPENWHY(o, errno));
  }
  // An empty file gets the first line; one that holds something else is
  // not a journal, and nothing is written into it.
  JSTATE s;
  int scan = JSCAN(JFD, LASTRUN, &s, &JEND);
  if (scan == 1)
    return JFAIL("not a toswap journal");
  if (scan != 0 || (JEND == 0 && JWRITEHEADER(JFD) != 0) || JTRIM(s) != 0)
    return JFAIL(ERRTEXT(errno));
  JEND = JEND == 0 ? FOFF(JHEADERLEN) : JEND;
  // A run number past its field would make every line of the run damaged.
  if (s.last >= JNUMMAX)
    return JFAIL("its run numbers are used up");
  static JLINE r;
  r.kind = 'R';
  r.run = s.last + 1;
  NOWTEXT(r.when);
  strcpy(r.path, GTUSER);
  if (JAPPEND(r) != 0)
    return JFAIL(ERRTEXT(errno));
  JRUN = r.run;
  return 0;
}

int JOURNALCHANGE(int area, const char* gtmail, FOFF off, const unsigned char* before,
                  const unsigned char* after) {
  if (!JOURNALPATH[0] || TESTMODE)
    return 0;
  if (JOURNALFAILED)
    return -1;
  if (JRUN == 0 && JSTART() != 0)
    return -1;
  static JLINE c;
  c.kind = 'C';
  c.run = JRUN;
  c.area = area;
  c.off = off;
  c.msgnum = MSGNUM(before);
  c.id = JMSGKEY(before);
  size_t n = strnlen(gtmail, LINEMAX);
  memcpy(c.path, gtmail, n);
  c.path[n] = '\0';
  memcpy(c.before, before + REC_TO, REC_NAMELEN);
  memcpy(c.after, after + REC_TO, REC_NAMELEN);
  if (JAPPEND(c) != 0)
    return JFAIL(ERRTEXT(errno));
  JCHANGES++;
  return 0;
}

int JOURNALSYNC() {
  if (JFD < 0 || JOURNALFAILED)
    return JOURNALFAILED ? -1 : 0;
  return FLUSHFILE(JFD) == 0 ? 0 : JFAIL(ERRTEXT(errno));
}

void JOURNALEND() {
  if (JFD >= 0) {
    JOURNALSYNC();
    FS.close(JFD);
  }
  JFD = -1;
  JEND = 0;
  JRUN = 0;
  JCHANGES = 0;
  JOURNALFAILED = 0;
}
