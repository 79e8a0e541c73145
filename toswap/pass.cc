#include "toswap/pass.h"

#include <cerrno>
#include <cstring>

#include "toswap/fsys.h"
#include "toswap/rdlist.h"
#include "toswap/report.h"
#include "toswap/state.h"

static int MSGNUM(const unsigned char* rec) {
  return int16_t(uint16_t(rec[REC_MSGNUM] | rec[REC_MSGNUM + 1] << 8));
}

int SKIPREC(const unsigned char rec[REC_SIZE]) {
  return rec[REC_TO + 1] >= 'A' && rec[REC_TO + 1] <= 'Z';
}

int PICKRDIR(const unsigned char rec[REC_SIZE]) {
  if (rec[REC_FLAG1] | rec[REC_FLAG1 + 1] | rec[REC_FLAG2] | rec[REC_FLAG2 + 1])
    return -1;
  const char* to = reinterpret_cast<const char*>(rec + REC_TO);
  const char* end = static_cast<const char*>(memchr(to, '\0', REC_NAMELEN));
  if (end == nullptr)
    return -1;
  return FINDRDIR(to, size_t(end - to));
}

// Appends at most max bytes of the NUL-terminated field s, then spaces up
// to pad bytes in all (printf's %-pad.maxs).
static char* PUTFIELD(char* out, const char* s, size_t max, size_t pad) {
  const char* end = static_cast<const char*>(memchr(s, '\0', max));
  size_t n = end ? size_t(end - s) : max;
  memcpy(out, s, n);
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

// The two report lines of a readdressed record, was being the old To name:
//   "%05d from %-30.30s subj: %s\n" and "       was %-30.30s   now %s\n"
// with the subject kept inside its field. Built by hand: one record in ten
// may be reported, and printf would be most of the run's own work.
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

static void REPORTREC(const unsigned char* rec, const char* was) {
  if (OUTISTTY()) {
    REPORTRECTTY(rec, was);
    return;
  }
  char line[256];
  char* p = PUTNUM(line, MSGNUM(rec));
  memcpy(p, " from ", 6);
  p = PUTFIELD(p + 6, reinterpret_cast<const char*>(rec + REC_FROM), 30, 30);
  memcpy(p, " subj: ", 7);
  p = PUTFIELD(p + 7, reinterpret_cast<const char*>(rec + REC_SUBJECT), REC_SUBJLEN, 0);
  memcpy(p, "\n       was ", 12);
  p = PUTFIELD(p + 12, was, 30, 30);
  memcpy(p, "   now ", 7);
  p = PUTFIELD(p + 7, reinterpret_cast<const char*>(rec + REC_TO), REC_NAMELEN, 0);
  *p++ = '\n';
  OUTBYTES(line, size_t(p - line));
}

// Puts the entry's new name over the record's To name.
static void NEWNAME(unsigned char* rec, int e, char was[32]) {
  memcpy(was, rec + REC_TO, REC_NAMELEN);
  was[REC_NAMELEN] = '\0';
  const char* nw = RDIR[e]->new_name;
  memcpy(rec + REC_TO, nw, strlen(nw) + 1);
}

// Readdresses the record at off of the file gtmail, first read as rec,
// which entry e matches. Returns 1 when a write was made.
static int READDRESS(int fh, const char* gtmail, off_t off, const unsigned char* rec, int e) {
  unsigned char cur[REC_SIZE], again[REC_SIZE];
  char was[32];
  memcpy(cur, rec, REC_SIZE);
  if (TESTMODE) {
    NEWNAME(cur, e, was);
    TOTALDONE++;
    REPORTREC(cur, was);
    return 0;
  }
  // The board may be writing this record: write only from a copy that two
  // reads in a row agree on, and decide again on every fresh copy.
  int tries = 0;
  for (;;) {
    ssize_t n = READAT(fh, again, REC_SIZE, off);
    if (n < 0) {
      OUTPATH("** ERROR **: ", gtmail, ": read error: %s; message %05d not rewritten\n",
              strerror(errno), MSGNUM(cur));
      RUNSTATUS = 2;
      return 0;
    }
    if (n < REC_SIZE) {
      OUT("** WARNING **: message %05d not rewritten: the file shrank while it was read\n",
          MSGNUM(cur));
      RUNSTATUS = 2;
      return 0;
    }
    if (memcmp(again, cur, REC_SIZE) == 0)
      break;
    memcpy(cur, again, REC_SIZE);
    if (SKIPREC(cur) || (e = PICKRDIR(cur)) < 0)
      return 0;
    if (++tries == REREADS) {
      OUT("** WARNING **: message %05d changed while being read: left as it is\n", MSGNUM(cur));
      RUNSTATUS = 2;
      return 0;
    }
  }
  unsigned char orig[REC_SIZE];
  memcpy(orig, cur, REC_SIZE);
  NEWNAME(cur, e, was);
  size_t done;
  if (WRITEAT(fh, cur, REC_SIZE, off, &done) == 0) {
    TOTALDONE++;
    REPORTREC(cur, was);
    return 1;
  }
  int err = errno;
  REPORTREC(cur, was);
  RUNSTATUS = 2;
  if (done == 0) {
    OUT("** ERROR **: message %05d not rewritten: %s\n", MSGNUM(cur), strerror(err));
    return 1;
  }
  // Part of the record reached the file: put those bytes back as they were.
  size_t back;
  if (WRITEAT(fh, orig, done, off, &back) == 0)
    OUT("** ERROR **: message %05d not rewritten: %s (original record put back)\n", MSGNUM(cur),
        strerror(err));
  else
    OUT("** ERROR **: message %05d not rewritten: %s (original record NOT put back: %s)\n",
        MSGNUM(cur), strerror(err), strerror(errno));
  return 1;
}

void HDRPASS(int fh, const char* gtmail) {
  unsigned char P[REC_SIZE];
  int wrote = 0;
  for (off_t off = 0; !STOPSIG && !REPORTFAILED; off += REC_SIZE) {
    ssize_t n = READAT(fh, P, REC_SIZE, off);
    if (n < 0) {
      OUTPATH("** ERROR **: ", gtmail, ": read error: %s\n", strerror(errno));
      RUNSTATUS = 2;
      break;
    }
    if (n < REC_SIZE)
      break;
    if (SKIPREC(P))
      continue;
    TOTALSCANNED++;
    int e = PICKRDIR(P);
    if (e >= 0)
      wrote |= READDRESS(fh, gtmail, off, P, e);
  }
  int r = 0;
  // An interrupted flush has not failed and is asked for again; any other
  // failure is final, since a second try could report success falsely.
  while (wrote && (r = FS.fdatasync(fh)) != 0 && errno == EINTR) {
  }
  if (wrote && r != 0) {
    OUTPATH("** ERROR **: ", gtmail, ": changes to this file may be lost: %s\n", strerror(errno));
    RUNSTATUS = 2;
  }
}
