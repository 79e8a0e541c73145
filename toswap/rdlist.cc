#include "toswap/rdlist.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toswap/fsys.h"
#include "toswap/report.h"
#include "toswap/state.h"

RDIRENT* RDIR[MAXRDIRS];
void* (*RDALLOC)(size_t) = malloc;

const char* const LISTWHY[] = {
    "",           "",           "line too long",    "no old name",
    "missing >",  "no new name", "name too long",   "NUL byte in line",
};

// Index from old name to its first entry: open addressing, entry number + 1
// in each used slot. Twice the table's size keeps the probes short.
enum { HASHSLOTS = 1024 };
static int16_t HASHTAB[HASHSLOTS];

// FNV-1a over the len bytes of a name.
static uint32_t HASHNAME(const char* s, size_t len) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; i++)
    h = (h ^ uint8_t(s[i])) * 16777619u;
  return h;
}

int FINDRDIR(const char* name, size_t len) {
  if (len > NAMEMAX)
    return -1;
  for (uint32_t i = HASHNAME(name, len) & (HASHSLOTS - 1);; i = (i + 1) & (HASHSLOTS - 1)) {
    int e = HASHTAB[i] - 1;
    if (e < 0)
      return -1;
    if (memcmp(RDIR[e]->old_name, name, len + 1) == 0)
      return e;
  }
}

// Indexes entry e unless an earlier entry has the same old name.
static void HASHADD(int e) {
  const char* name = RDIR[e]->old_name;
  uint32_t i = HASHNAME(name, strlen(name)) & (HASHSLOTS - 1);
  while (HASHTAB[i] != 0) {
    if (strcmp(RDIR[HASHTAB[i] - 1]->old_name, name) == 0)
      return;
    i = (i + 1) & (HASHSLOTS - 1);
  }
  HASHTAB[i] = int16_t(e + 1);
}

void CLEARLIST() {
  for (int i = 0; i < TOTALRDIRS; i++)
    free(RDIR[i]);
  memset(RDIR, 0, sizeof RDIR);
  memset(HASHTAB, 0, sizeof HASHTAB);
  TOTALRDIRS = 0;
}

static int ISWHITE(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void CAPNAME(char* s) {
  for (char* p = s; *p; p++)
    if (*p >= 'A' && *p <= 'Z')
      *p = char(*p - 'A' + 'a');
  if (*s >= 'a' && *s <= 'z')
    *s = char(*s - 'a' + 'A');
  for (char* p = s; *p; p++)
    if (p[0] == ' ' && p[1] >= 'a' && p[1] <= 'z')
      p[1] = char(p[1] - 'a' + 'A');
}

int PARSELIST(const char* line, long full, char L1[NAMESIZE], char R1[NAMESIZE]) {
  const char* p = line;
  while (ISWHITE(*p))
    p++;
  if (full > LINEMAX)
    return LIST_TOOLONG;
  if (*p == '\0')
    return LIST_BLANK;
  while (*p == '>')
    p++;
  const char* old = p;
  while (*p && *p != '>')
    p++;
  const char* oldend = p;
  while (oldend > old && oldend[-1] == ' ')
    oldend--;
  if (oldend == old)
    return LIST_NOOLD;
  if (*p != '>')
    return LIST_NOGT;
  const char* nw = p + 1;
  while (*nw == ' ')
    nw++;
  const char* nwend = nw + strlen(nw);
  while (nwend > nw && nwend[-1] == ' ')
    nwend--;
  if (nwend == nw)
    return LIST_NONEW;
  if (oldend - old > NAMEMAX || nwend - nw > NAMEMAX)
    return LIST_NAMELONG;
  memcpy(L1, old, size_t(oldend - old));
  L1[oldend - old] = '\0';
  memcpy(R1, nw, size_t(nwend - nw));
  R1[nwend - nw] = '\0';
  CAPNAME(L1);
  CAPNAME(R1);
  return LIST_ENTRY;
}

int LOADLIST(DOSTEXT* t) {
  char L1[NAMESIZE], R1[NAMESIZE];
  long full;
  int r;
  for (int lineno = 1; (r = DOSLINE(t, LINE, &full)) > 0; lineno++) {
    int why = full > LINEMAX ? LIST_TOOLONG : t->nul ? LIST_NUL : PARSELIST(LINE, full, L1, R1);
    if (why == LIST_BLANK)
      continue;
    if (why != LIST_ENTRY) {
      OUT("\n** WARNING **: Line %d ignored: %s\n", lineno, LISTWHY[why]);
      continue;
    }
    RDIRENT* e = static_cast<RDIRENT*>(RDALLOC(sizeof(RDIRENT)));
    if (e == nullptr) {
      OUT("** ERROR **: out of memory for readdressing entry %d\n", TOTALRDIRS + 1);
      return 1;
    }
    memset(e, 0, sizeof *e);
    memcpy(e->old_name, L1, strlen(L1) + 1);
    memcpy(e->new_name, R1, strlen(R1) + 1);
    RDIR[TOTALRDIRS] = e;
    HASHADD(TOTALRDIRS);
    TOTALRDIRS++;
    if (TOTALRDIRS == MAXRDIRS) {
      OUT("\n** WARNING **: Maximum redirections exceeded\n");
      return 0;
    }
  }
  if (r < 0) {
    OUTPATH("\n** ERROR **: ", GTUSER, ": read error: %s\n", ERRTEXT(errno));
    RUNSTATUS = 2;
  }
  return 0;
}
