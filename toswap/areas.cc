#include "toswap/areas.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/pass.h"
#include "toswap/report.h"
#include "toswap/state.h"

static int ISWHITE(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int ISALNUM(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int ISAREALINE(const char* line) {
  unsigned char c = static_cast<unsigned char>(line[0]);
  return c >= 0x21 && c <= 0x7e;
}

void STRLFT(char* s) {
  if (*s)
    memmove(s, s + 1, strlen(s));
}

// The end of line's second word, the words split at spaces only (as the
// area's name is found behind them).
static char* SECONDEND(char* q) {
  for (int word = 0; word < 2; word++) {
    while (*q == ' ')
      q++;
    while (*q && *q != ' ')
      q++;
  }
  return q;
}

// The area's name behind q, the end of the line's second word: one space,
// then any white space, are not part of it.
static char* NAMEAFTER(char* q) {
  if (*q == ' ')
    q++;
  while (ISWHITE(*q))
    q++;
  return q;
}

// PARSEAREA, with mdir's length in *len.
static int PARSEAREALEN(char* line, char level[LEVELSIZE], char mdir[LINESIZE], char** name, size_t* len) {
  // The first two words, any white space between them.
  const char* p = line;
  while (ISWHITE(*p))
    p++;
  int n = 0;
  for (; *p && !ISWHITE(*p); p++)
    if (n < LEVELSIZE - 1)
      level[n++] = *p;
  level[n] = '\0';
  while (ISWHITE(*p))
    p++;
  n = 0;
  for (; *p && !ISWHITE(*p) && n < LINEMAX; p++)
    mdir[n++] = *p;
  mdir[n] = '\0';

  // The name: the rest behind the second word, the words split at spaces only.
  *name = NAMEAFTER(SECONDEND(line));

  while (mdir[0] && !ISALNUM(mdir[0])) {
    STRLFT(mdir);
    n--;
  }
  *len = size_t(n);
  if (mdir[0] == '\0')
    return AREA_NODIR;
  if (mdir[n - 1] != '\\') {
    if (n + 1 > LINEMAX)
      return AREA_TOOLONG;
    mdir[n] = '\\';
    mdir[n + 1] = '\0';
    ++*len;
  }
  return AREA_OK;
}

int PARSEAREA(char* line, char level[LEVELSIZE], char mdir[LINESIZE], char** name) {
  size_t len;
  return PARSEAREALEN(line, level, mdir, name, &len);
}

int DIRCUT(const char* line, long full, char over) {
  if (full <= LINEMAX)
    return 0;
  const char* p = line;
  for (int word = 0; word < 2; word++) {
    while (ISWHITE(*p))
      p++;
    if (*p == '\0')
      return 1;
    while (*p && !ISWHITE(*p))
      p++;
  }
  return *p == '\0' && !ISWHITE(over);
}

// Whether a header file that could not be opened (outcome o, errno err) is
// to be told, and whether it fails the run. A missing file is an area with
// no messages yet; a refusal that lies in the file's own settings may be
// the sysop's way of protecting an area.
static void CANNOTOPEN(const char* gtmail, int o, int err) {
  if (o == OPEN_FAILED && ERRMISSING(err))
    return;
  OUTPATH("** WARNING **: Area skipped: ", gtmail, ": %s\n", OPENWHY(o, err));
  if (o == OPEN_NOTREG || (o == OPEN_FAILED && ERRREFUSED(err)))
    return;
  RUNSTATUS = 2;
}

// The first two words of line, split at white space: *dir gets the start
// of the second, and the end of it is returned. *spaced is cleared when
// white space other than a space came before the second word.
static const char* TWOWORDS(const char* line, const char** dir, int* spaced) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  const unsigned char* d = p;
  for (int word = 0; word < 2; word++) {
    for (;; p++) {
      unsigned char c = *p;
      if (c == ' ')
        continue;
      if (c < '\t' || c > '\r')
        break;
      *spaced = 0;
    }
    d = p;
    // Most of a word's bytes are above the space: one test each.
    for (;; p++) {
      unsigned char c = *p;
      if (c > ' ')
        continue;
      if (c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'))
        break;
    }
  }
  *dir = reinterpret_cast<const char*>(d);
  return reinterpret_cast<const char*>(p);
}

// Out of line: the walk and the undo share one copy. The words as
// PARSEAREA takes them, read once: the directory is copied straight into
// gtmail, and the name is found behind the second word without a second
// scan when only spaces stand between the words.
[[gnu::noinline]] int AREAFILE(const DOSTEXT* t, long full, char gtmail[GTMAILSIZE], char** name) {
  const char* dir;
  int spaced = 1;
  const char* end = TWOWORDS(LINE, &dir, &spaced);
#ifdef TOSWAP_DOS
  // The lengths are taken from the end once the scan is over, not kept
  // in step with it in the loop (four counters a byte).
  asm("" : "+r"(end));
#endif
  char* q = LINE + (end - LINE);
  if (!spaced || (*end != ' ' && *end != '\0'))
    q = SECONDEND(LINE);
  *name = NAMEAFTER(q);
  if (DIRCUT(LINE, full, t->over))
    return AREA_CUT;
  if (t->nul)
    return AREA_NUL;
  while (dir < end && !ISALNUM(*dir))
    dir++;
  if (dir == end)
    return AREA_NODIR;
  // The line holds at most LINEMAX bytes: the directory fits the buffer.
  size_t n = size_t(end - dir);
  memcpy(gtmail, dir, n);
  if (gtmail[n - 1] != '\\')
    gtmail[n++] = '\\';
  if (n + 11 > LINEMAX)
    return AREA_TOOLONG;
  memcpy(gtmail + n, "MESSAGE.CTL", 12);
  return AREA_OK;
}

// An area's number as its heading leads with it, "\n  %3d:  " with the
// line feed as CR LF, counted up in its digits from one area to the next
// (a division a digit is dear on every area's way).
struct AREANUM {
  char text[17];  // "\r\n  ", the number right-aligned in 3 to 10 places, ":  "
  int first;      // where its first digit stands; the digits end at text[13]
  void START() {
    memset(text, ' ', sizeof text);
    memcpy(text + 7, "\r\n", 2);
    text[13] = '1';
    text[14] = ':';
    first = 13;
  }
  void NEXT() {
    int i = 13;
    while (text[i] == '9' && i > 4)
      text[i--] = '0';
    if (text[i] != ' ') {
      text[i]++;
      return;
    }
    text[i] = '1';
    first = i;
    if (i < 11)
      memcpy(text + i - 4, "\r\n  ", 4);
  }
  const char* LEAD() const { return text + (first < 11 ? first : 11) - 4; }
  size_t LEADLEN() const { return size_t(text + 17 - LEAD()); }
};

// Writes an area's heading, its lead and the area's name (n bytes) on a
// line of its own, without the formatter (it is on every area's way). Into
// a file or a pipe the name goes as it stands (it holds no line feed), the
// whole heading made in the report's buffer; a terminal is shown the name
// through OUTSAFE, and the heading at once (OUTPROGRESS).
[[gnu::noinline, gnu::cold]] static void HEADING(const AREANUM& num, const char* name, size_t n) {
  const char* h = num.LEAD();
  size_t lead = num.LEADLEN();
  if (OUTISTTY()) {
    // Its line feeds as OUTBYTES makes them CR LF.
    OUTBYTES(h + 1, lead - 1);
    OUTSAFE(name, n);
    OUTBYTES("\n", 1);
    OUTPROGRESS();
    return;
  }
  // name lies in LINE: at most LINEMAX bytes.
  char* o = OUTROOM(lead + n + 2);
  if (o == nullptr)
    return;
  memcpy(o, h, lead);
  memcpy(o + lead, name, n);
  memcpy(o + lead + n, "\r\n", 2);
}

void WALKAREAS(DOSTEXT* t) {
  static const char* const SKIPPED[] = {"", "no message directory", "path too long", "line too long",
                                        "NUL byte in line"};
  char gtmail[GTMAILSIZE];
  long full;
  int r = 0;
  int area = 1;
  AREANUM num;
  num.START();
  while (!STOPSIG && !REPORTFAILED && !JOURNALFAILED && (r = DOSLINE(t, LINE, &full)) > 0) {
    if (!ISAREALINE(LINE))
      continue;
    char* name;
    int why = AREAFILE(t, full, gtmail, &name);
    // The name runs to the line's end: the line's length less what stands
    // before it, as DOSLINE measured it where no NUL cuts the line short.
    size_t kept = t->nul ? strlen(LINE) : size_t(full < long(LINEMAX) ? full : long(LINEMAX));
    HEADING(num, name, kept - size_t(name - LINE));
    area++;
    num.NEXT();
    if (why != AREA_OK) {
      OUT("** WARNING **: Area skipped: %s\n", SKIPPED[why]);
      continue;
    }
    SYSFILE fh;
    char drive;
    int o = OPENDOS(gtmail, DOS_RDWR, &fh, &drive);
    if (o == OPEN_NODRIVE) {
#ifdef TOSWAP_DOS
      OUT("** WARNING **: Area skipped: drive %c: is not there\n", drive);
#else
      OUT("** WARNING **: Area skipped: drive %c: has no host directory (set TOSWAP_DRIVE_%c)\n",
          drive, drive);
#endif
      continue;
    }
    if (o != OPEN_OK) {
      CANNOTOPEN(gtmail, o, errno);
      continue;
    }
    fh = HDRPASS(fh, gtmail, area - 1, READDRESSING);
    FS.close(fh);
  }
  if (r < 0 && !STOPSIG && !REPORTFAILED) {
    OUTPATH("\n** ERROR **: ", GTMDIR, ": read error: %s\n", ERRTEXT(errno));
    RUNSTATUS = 2;
  }
}
