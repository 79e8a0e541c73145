#include "toswap/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

static int ISPLAIN(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '"' && c != '%'; }

std::string JQUOTE(const std::string& s) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string q = "\"";
  for (unsigned char c : s)
    if (ISPLAIN(c)) {
      q += char(c);
    } else {
      q += '%';
      q += HEX[c >> 4];
      q += HEX[c & 15];
    }
  return q + "\"";
}

static int HEXVAL(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int JUNQUOTE(const char** p, std::string* out) {
  const char* s = *p;
  if (*s != '"')
    return -1;
  out->clear();
  for (s++; *s != '"'; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '%') {
      int h = HEXVAL(s[1]), l = h < 0 ? -1 : HEXVAL(s[2]);
      if (l < 0)
        return -1;
      *out += char(h * 16 + l);
      s += 2;
    } else if (ISPLAIN(c)) {
      *out += char(c);
    } else {
      return -1;
    }
  }
  *p = s + 1;
  return 0;
}

// A To name's 31 bytes without the NULs at their end, and back.
static std::string TRIMNAME(const unsigned char* to) {
  size_t n = REC_NAMELEN;
  while (n > 0 && to[n - 1] == 0)
    n--;
  return std::string(reinterpret_cast<const char*>(to), n);
}

std::string JFORMAT(const JLINE& l) {
  char head[96];
  if (l.kind == 'R') {
    snprintf(head, sizeof head, "RUN %ld %s ", l.run, l.when.c_str());
    return head + JQUOTE(l.path) + "\r\n";
  }
  if (l.kind == 'U') {
    snprintf(head, sizeof head, "UNDONE %ld %s\r\n", l.run, l.when.c_str());
    return head;
  }
  snprintf(head, sizeof head, "CHG %ld %d %lld %d ", l.run, l.area, static_cast<long long>(l.off), l.msgnum);
  return head + JQUOTE(l.path) + " " + JQUOTE(TRIMNAME(reinterpret_cast<const unsigned char*>(l.before.data()))) +
         " " + JQUOTE(TRIMNAME(reinterpret_cast<const unsigned char*>(l.after.data()))) + "\r\n";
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
static int WHEN(const char** p, std::string* out) {
  static const char FORM[] = "0000-00-00 00:00:00";
  const char* s = *p;
  for (int i = 0; FORM[i]; i++)
    if (FORM[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != FORM[i])
      return -1;
  out->assign(s, sizeof FORM - 1);
  *p = s + sizeof FORM - 1;
  return 0;
}

// A To name read back: its bytes, then NULs up to 31.
static int NAME(const char** p, std::string* out) {
  if (JUNQUOTE(p, out) != 0 || out->size() > REC_NAMELEN)
    return -1;
  out->resize(REC_NAMELEN, '\0');
  return 0;
}

int JPARSE(const std::string& text, JLINE* l) {
  const char* p = text.c_str();
  if (text.find('\0') != std::string::npos)
    return -1;
  long long run, area, off, msg;
  if (!strncmp(p, "RUN ", 4)) {
    p += 4;
    l->kind = 'R';
    if (NUMBER(&p, &run, 0, 0) || WHEN(&p, &l->when) || *p++ != ' ' || JUNQUOTE(&p, &l->path) || *p)
      return -1;
  } else if (!strncmp(p, "UNDONE ", 7)) {
    p += 7;
    l->kind = 'U';
    if (NUMBER(&p, &run, 0, 0) || WHEN(&p, &l->when) || *p)
      return -1;
  } else if (!strncmp(p, "CHG ", 4)) {
    p += 4;
    l->kind = 'C';
    if (NUMBER(&p, &run, 0, 0) || NUMBER(&p, &area, 0, 0) || NUMBER(&p, &off, 0, 0) || NUMBER(&p, &msg, 1, 0) ||
        JUNQUOTE(&p, &l->path) || *p++ != ' ' || NAME(&p, &l->before) || *p++ != ' ' || NAME(&p, &l->after) || *p)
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

int JSCAN(SYSFILE f, void (*each)(void* ctx, long number, const JLINE& l, int ok), void* ctx, FOFF* end) {
  static char buf[4096];
  std::string line;
  FOFF at = 0;
  long number = 0;
  *end = 0;
  for (;;) {
    ssize_t n = READAT(f, buf, sizeof buf, at);
    if (n < 0)
      return -1;
    if (n == 0)
      return 0;
    for (ssize_t i = 0; i < n;) {
      const char* lf = static_cast<const char*>(memchr(buf + i, '\n', size_t(n - i)));
      size_t take = lf ? size_t(lf - (buf + i)) : size_t(n - i);
      // A line longer than any this program writes is taken whole all the
      // same, then found to be none of the forms.
      line.append(buf + i, take);
      i += ssize_t(take);
      if (!lf)
        break;
      i++;
      number++;
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      JLINE l;
      int ok = JPARSE(line, &l) == 0;
      each(ctx, number, l, ok);
      line.clear();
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

// The highest run number a scanned line names.
static void LASTRUN(void* ctx, long, const JLINE& l, int ok) {
  long* last = static_cast<long*>(ctx);
  if (ok && l.run > *last)
    *last = l.run;
}

// Writes line at the journal's end. Returns 0, or -1 with errno set.
static int JAPPEND(const std::string& line) {
  size_t done;
  if (WRITEAT(JFD, line.data(), line.size(), JEND, &done) != 0)
    return -1;
  JEND += FOFF(line.size());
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
  long last = 0;
  if (JSCAN(JFD, LASTRUN, &last, &JEND) != 0)
    return JFAIL(ERRTEXT(errno));
  JLINE r;
  r.kind = 'R';
  r.run = last + 1;
  char when[20];
  NOWTEXT(when);
  r.when = when;
  r.path = GTUSER;
  if (JAPPEND(JFORMAT(r)) != 0)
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
  JLINE c;
  c.kind = 'C';
  c.run = JRUN;
  c.area = area;
  c.off = off;
  c.msgnum = int16_t(uint16_t(before[REC_MSGNUM] | before[REC_MSGNUM + 1] << 8));
  c.path = gtmail;
  c.before.assign(reinterpret_cast<const char*>(before + REC_TO), REC_NAMELEN);
  c.after.assign(reinterpret_cast<const char*>(after + REC_TO), REC_NAMELEN);
  if (JAPPEND(JFORMAT(c)) != 0)
    return JFAIL(ERRTEXT(errno));
  JCHANGES++;
  return 0;
}

int JOURNALSYNC() {
  if (JFD < 0 || JOURNALFAILED)
    return JOURNALFAILED ? -1 : 0;
  int r;
  while ((r = FS.fdatasync(JFD)) != 0 && ERRINTR(errno)) {
  }
  return r == 0 ? 0 : JFAIL(ERRTEXT(errno));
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
