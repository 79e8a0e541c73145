#include "toswap/recline.h"

#include <cstdint>
#include <cstring>

#include "toswap/layout.h"
#include "toswap/report.h"

int MSGNUM(const unsigned char* rec) {
  return int16_t(uint16_t(rec[REC_MSGNUM] | rec[REC_MSGNUM + 1] << 8));
}

// Appends at most max bytes of the NUL-terminated field s, then spaces up
// to pad bytes in all (printf's %-pad.maxs). Sets *lf when the bytes
// appended hold a line feed.
static char* PUTFIELD(char* out, const char* s, size_t max, size_t pad, int* lf) {
  const char* end = static_cast<const char*>(memchr(s, '\0', max));
  size_t n = end ? size_t(end - s) : max;
  memcpy(out, s, n);
  if (memchr(s, '\n', n))
    *lf = 1;
  if (n < pad) {
    memset(out + n, ' ', pad - n);
    n = pad;
  }
  return out + n;
}

// The message number as printf's %05d gives it.
static char* PUTNUM(char* out, int v) {
  char digits[8];
  int n = 0;
  unsigned u = v < 0 ? unsigned(-v) : unsigned(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0)
    *out++ = '-';
  for (int width = v < 0 ? 4 : 5; n < width; width--)
    *out++ = '0';
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

// A field as PUTFIELD lays it out, its bytes shown as a terminal may see them.
static void OUTFIELD(const char* s, size_t max, size_t pad) {
  const char* end = static_cast<const char*>(memchr(s, '\0', max));
  size_t n = end ? size_t(end - s) : max;
  OUTSAFE(s, n);
  static const char SPACES[] = "                              ";
  if (n < pad)
    OUTBYTES(SPACES, pad - n);
}

// REPORTREC for a terminal: the callers' text shown safely, field by field.
static void REPORTRECTTY(const unsigned char* rec, const char* was) {
  char num[8];
  char* p = PUTNUM(num, MSGNUM(rec));
  OUTBYTES(num, size_t(p - num));
  OUTBYTES(" from ", 6);
  OUTFIELD(reinterpret_cast<const char*>(rec + REC_FROM), 30, 30);
  OUTBYTES(" subj: ", 7);
  OUTFIELD(reinterpret_cast<const char*>(rec + REC_SUBJECT), REC_SUBJLEN, 0);
  OUTBYTES("\n       was ", 12);
  OUTFIELD(was, 30, 30);
  OUTBYTES("   now ", 7);
  OUTFIELD(reinterpret_cast<const char*>(rec + REC_TO), REC_NAMELEN, 0);
  OUTBYTES("\n", 1);
}

// The two lines of a readdressed record, each ended by nl, into line;
// returns the bytes. *lf is set when a field holds a line feed.
static size_t RECLINES(char* line, const unsigned char* rec, const char* was, const char* nl, int* lf) {
  size_t nlen = strlen(nl);
  char* p = PUTNUM(line, MSGNUM(rec));
  memcpy(p, " from ", 6);
  p = PUTFIELD(p + 6, reinterpret_cast<const char*>(rec + REC_FROM), 30, 30, lf);
  memcpy(p, " subj: ", 7);
  p = PUTFIELD(p + 7, reinterpret_cast<const char*>(rec + REC_SUBJECT), REC_SUBJLEN, 0, lf);
  memcpy(p, nl, nlen);
  memcpy(p + nlen, "       was ", 11);
  p = PUTFIELD(p + nlen + 11, was, 30, 30, lf);
  memcpy(p, "   now ", 7);
  p = PUTFIELD(p + 7, reinterpret_cast<const char*>(rec + REC_TO), REC_NAMELEN, 0, lf);
  memcpy(p, nl, nlen);
  return size_t(p + nlen - line);
}

// Built by hand: one record in ten may be reported, and printf would be
// most of the run's own work. Nearly every record's fields hold no line
// feed: its lines are then made with CR LF and go out as they are.
void REPORTREC(const unsigned char* rec, const char* was) {
  if (OUTISTTY()) {
    REPORTRECTTY(rec, was);
    return;
  }
  char line[256];
  int lf = 0;
  size_t n = RECLINES(line, rec, was, "\r\n", &lf);
  if (!lf) {
    OUTRAW(line, n);
    return;
  }
  OUTBYTES(line, RECLINES(line, rec, was, "\n", &lf));
}
