/*
 * Builds journal lines from zeroed JLINE records: each maker fills the fields for its kind, R, U
 * or C, and JTEXT has JFORMAT turn them into text. RECLINE takes its fields from a raw message
 * record and passes them to CHGLINE.
 */
#include "tests/support/journallines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toswap/layout.h"

std::string JTEXT(const JLINE& l) {
  char text[JLINEMAX];
  return std::string(text, JFORMAT(l, text));
}

std::string RUNLINE(long run, const char* when) {
  JLINE l = {};
  l.kind = 'R';
  l.run = run;
  snprintf(l.when, sizeof l.when, "%s", when);
  strcpy(l.path, "C:\\BBS\\TOSWAP.BBS");
  return JTEXT(l);
}

std::string UNDONELINE(long run) {
  JLINE l = {};
  l.kind = 'U';
  l.run = run;
  strcpy(l.when, "2026-12-24 10:00:00");
  return JTEXT(l);
}

std::string CHGLINE(long run, int area, const std::string& path, FOFF off, int msgnum, uint32_t id,
                    const std::string& before, const std::string& after) {
  JLINE l = {};
  l.kind = 'C';
  l.run = run;
  l.area = area;
  l.off = off;
  l.msgnum = msgnum;
  l.id = id;
  snprintf(l.path, sizeof l.path, "%s", path.c_str());
  // Copies at most REC_NAMELEN bytes; a shorter name leaves the zeros from the initializer after
  // it.
  memcpy(l.before, before.data(), std::min(before.size(), size_t(REC_NAMELEN)));
  memcpy(l.after, after.data(), std::min(after.size(), size_t(REC_NAMELEN)));
  return JTEXT(l);
}

std::string RECLINE(long run, const std::string& path, FOFF off, const std::string& rec, const std::string& after) {
  const unsigned char* r = reinterpret_cast<const unsigned char*>(rec.data());
  // The number is stored low byte first and read as signed: bytes FF FF give -1, not 65535.
  return CHGLINE(run, 1, path, off, int(int16_t(r[REC_MSGNUM] | r[REC_MSGNUM + 1] << 8)), JMSGKEY(r),
                 rec.substr(REC_TO, REC_NAMELEN), after);
}
