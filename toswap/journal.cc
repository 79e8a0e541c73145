#include "toswap/journal.h"

#include <cerrno>
#include <cstdio>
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
static int JDIRTY = 0;     // lines written since the last flush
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

char* JQUOTE(const unsigned char* s, size_t n, char* out) {
  static const char HEX[] = "0123456789ABCDEF";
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

size_t JFORMAT(const JLINE& l, char out[JLINEMAX]) {
  char* p = out;
  const unsigned char* path = reinterpret_cast<const unsigned char*>(l.path);
  if (l.kind == 'R') {
    p += snprintf(p, 64, "RUN %ld %s ", l.run, l.when);
    p = JQUOTE(path, strlen(l.path), p);
  } else if (l.kind == 'U') {
    p += snprintf(p, 64, "UNDONE %ld %s %ld", l.run, l.when, l.left);
  } else {
    p += snprintf(p, 80, "CHG %ld %d %lld %d %08lX ", l.run, l.area, static_cast<long long>(l.off), l.msgnum,
                  static_cast<unsigned long>(l.id));
    p = JQUOTE(path, strlen(l.path), p);
    *p++ = ' ';
    p = JQUOTE(l.before, NAMELEN(l.before), p);
    *p++ = ' ';
    p = JQUOTE(l.after, NAMELEN(l.after), p);
  }
  *p++ = '\r';
  *p++ = '\n';
  return size_t(p - out);
}

// Reads a decimal number (a '-' first allowed when sign) and the one space
// after it, unless last.
static int NUMBER(const char** p, long long* v, int sign, int last) {
  const char* s = *p;
  int neg = sign && *s == '-';
  s += neg;
  if (*s < '0' || *s > '9')
    return -1;
  long long n = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    if (n > 100000000000000LL)
      return -1;
    n = n * 10 + (*s - '0');
  }
  if (!last && *s++ != ' ')
    return -1;
  *v = neg ? -n : n;
  *p = s;
  return 0;
}

// A date and time as NOWTEXT writes them.
static int WHEN(const char** p, char out[20]) {
  static const char FORM[] = "0000-00-00 00:00:00";
  const char* s = *p;
  for (int i = 0; FORM[i]; i++)
    if (FORM[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != FORM[i])
      return -1;
  memcpy(out, s, sizeof FORM);
  out[sizeof FORM - 1] = '\0';
  *p = s + sizeof FORM - 1;
  return 0;
}

// A message key: 8 upper-case hex digits and a space.
static int KEY(const char** p, uint32_t* v) {
  uint32_t k = 0;
  for (int i = 0; i < 8; i++) {
    int h = HEXVAL((*p)[i]);
    if (h < 0)
      return -1;
    k = k * 16 + uint32_t(h);
  }
  if ((*p)[8] != ' ')
    return -1;
  *v = k;
  *p += 9;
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

int JPARSE(const char* p, JLINE* l) {
  long long run, area, off, msg;
  if (!strncmp(p, "RUN ", 4)) {
    p += 4;
    l->kind = 'R';
    if (NUMBER(&p, &run, 0, 0) || WHEN(&p, l->when) || *p++ != ' ' || PATH(&p, l->path) || *p)
      return -1;
  } else if (!strncmp(p, "UNDONE ", 7)) {
    p += 7;
    l->kind = 'U';
    long long left;
    if (NUMBER(&p, &run, 0, 0) || WHEN(&p, l->when) || *p++ != ' ' || NUMBER(&p, &left, 0, 1) || *p)
      return -1;
    l->left = long(left);
  } else if (!strncmp(p, "CHG ", 4)) {
    p += 4;
    l->kind = 'C';
    if (NUMBER(&p, &run, 0, 0) || NUMBER(&p, &area, 0, 0) || NUMBER(&p, &off, 0, 0) || NUMBER(&p, &msg, 1, 0) ||
        KEY(&p, &l->id) || PATH(&p, l->path) || *p++ != ' ' || NAME(&p, l->before) || *p++ != ' ' || NAME(&p, l->after) || *p)
      return -1;
    if (off % REC_SIZE != 0 || area > 1000000 || msg < -32768 || msg > 32767)
      return -1;
    l->area = int(area);
    l->off = FOFF(off);
    l->msgnum = int(msg);
  } else {
    return -1;
  }
  l->run = long(run);
  return 0;
}

int JSCAN(SYSFILE f, void (*each)(void* ctx, long number, FOFF at, const JLINE& l, int ok), void* ctx,
          FOFF* end, FOFF from) {
  static char buf[512], line[JLINEMAX + 1];
  static JLINE l;
  size_t len = 0;
  int over = 0;  // the line is longer than any this program writes
  FOFF at = from;
  long number = 0;
  *end = from;
  for (;;) {
    ssize_t n = READAT(f, buf, sizeof buf, at);
    if (n < 0)
      return -1;
    if (n == 0)
      return 0;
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
      if (len > 0 && line[len - 1] == '\r')
        len--;
      line[len] = '\0';
      int ok = !over && !memchr(line, '\0', len) && JPARSE(line, &l) == 0;
      each(ctx, number, *end, l, ok);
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
// newest: what is kept is copied to the front, then the file is cut. A
// stop during the copy leaves lines twice over and a broken line between,
// which /U names and passes over; nothing kept is lost.
static int JTRIM(const JSTATE& s) {
  if (JEND <= JOURNALMAX || s.starts.empty())
    return 0;
  FOFF from = s.starts.back();
  for (FOFF at : s.starts)
    if (JEND - at <= JOURNALKEEP) {
      from = std::min(at, from);
      break;
    }
  if (from == 0)
    return 0;
  static char buf[512];
  for (FOFF at = from; at < JEND;) {
    ssize_t n = READAT(JFD, buf, size_t(std::min<FOFF>(sizeof buf, JEND - at)), at);
    size_t done;
    if (n <= 0 || WRITEAT(JFD, buf, size_t(n), at - from, &done) != 0)
      return -1;
    at += n;
  }
  JEND -= from;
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
  JDIRTY = 1;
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
  JSTATE s;
  if (JSCAN(JFD, LASTRUN, &s, &JEND) != 0 || JTRIM(s) != 0)
    return JFAIL(ERRTEXT(errno));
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
  snprintf(c.path, sizeof c.path, "%s", gtmail);
  memcpy(c.before, before + REC_TO, REC_NAMELEN);
  memcpy(c.after, after + REC_TO, REC_NAMELEN);
  if (JAPPEND(c) != 0)
    return JFAIL(ERRTEXT(errno));
  JCHANGES++;
  return 0;
}

int JOURNALSYNC() {
  if (JFD < 0 || JOURNALFAILED || !JDIRTY)
    return JOURNALFAILED ? -1 : 0;
  if (FLUSHFILE(JFD) != 0)
    return JFAIL(ERRTEXT(errno));
  JDIRTY = 0;
  return 0;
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
  JDIRTY = 0;
  JOURNALFAILED = 0;
}
