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
// in the low bits of each used slot and, above them, bits of the name's
// hash, which tell nearly every other name apart without comparing the
// two. Twice the table's size keeps the probes short.
enum { HASHBITS = 10, HASHSLOTS = 1 << HASHBITS, ENTRYBITS = 9, TAGBITS = 16 - ENTRYBITS };
static_assert(MAXRDIRS < (1 << ENTRYBITS), "an entry number + 1 must fit below the tag");
static uint16_t HASHTAB[HASHSLOTS];

// A first look that rules out most names not in the list at a few
// instructions' cost (every record's name is looked up, and under DOS each
// instruction is an emulated cycle): one bit for each old name's length and
// first, middle and last four bytes. A name whose bit is clear is in no
// entry; one whose bit is set is looked up in full.
enum { QUICKBITS = 13 };
static uint8_t QUICKSET[1 << (QUICKBITS - 3)];

static uint32_t LOAD4(const unsigned char* u) {
  return u[0] | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

static uint32_t QUICKBIT(const unsigned char* u, size_t len) {
  uint32_t a = 0, b = 0, c = 0;
  if (len >= 4) {
    a = LOAD4(u);
    b = LOAD4(u + (len - 4) / 2);
    c = LOAD4(u + len - 4);
  } else {
    for (size_t i = 0; i < len; i++)
      a |= uint32_t(u[i]) << (8 * i);
  }
  return ((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du) ^ uint32_t(len)) * 0x27D4EB2Fu >>
         (32 - QUICKBITS);
}

// A multiplicative hash of the len bytes of a name, four at a time (the
// names of every record are hashed, and under DOS each instruction is an
// emulated cycle). Its top bits pick the slot; the next ones are the tag.
static uint32_t HASHNAME(const char* s, size_t len) {
  const uint32_t K = 0x9E3779B1u;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  uint32_t h = uint32_t(len) * K;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    h = (((h << 5) | (h >> 27)) ^ LOAD4(u + i)) * K;
  }
  uint32_t w = 0;
  switch (len - i) {
    case 3:
      w = uint32_t(u[i + 2]) << 16;
      [[fallthrough]];
    case 2:
      w |= uint32_t(u[i + 1]) << 8;
      [[fallthrough]];
    case 1:
      w |= u[i];
      h = (((h << 5) | (h >> 27)) ^ w) * K;
  }
  return h;
}

static uint32_t SLOT(uint32_t h) { return h >> (32 - HASHBITS); }
static uint16_t TAG(uint32_t h) { return uint16_t((h >> (32 - HASHBITS - TAGBITS)) << ENTRYBITS); }

// FINDRDIR past the first look.
[[gnu::noinline]] static int FINDFULL(const char* name, size_t len) {
  uint32_t h = HASHNAME(name, len);
  uint16_t tag = TAG(h);
  for (uint32_t i = SLOT(h);; i = (i + 1) & (HASHSLOTS - 1)) {
    uint16_t v = HASHTAB[i];
    if (v == 0)
      return -1;
    int e = (v & ((1 << ENTRYBITS) - 1)) - 1;
    if ((v & ~((1 << ENTRYBITS) - 1)) == tag && memcmp(RDIR[e]->old_name, name, len + 1) == 0)
      return e;
  }
}

#ifdef TOSWAP_DOS
// Under DOS the call alone would cost a tenth of a record's instructions:
// the first look goes into the pass (across files at link time).
[[gnu::always_inline]]
#endif
int FINDRDIR(const char* name, size_t len) {
  if (len > NAMEMAX)
    return -1;
  uint32_t q = QUICKBIT(reinterpret_cast<const unsigned char*>(name), len);
  if (!(QUICKSET[q >> 3] & (1 << (q & 7))))
    return -1;
  return FINDFULL(name, len);
}

// Indexes entry e unless an earlier entry has the same old name.
static void HASHADD(int e, size_t len) {
  const char* name = RDIR[e]->old_name;
  uint32_t h = HASHNAME(name, len);
  uint32_t i = SLOT(h);
  while (HASHTAB[i] != 0) {
    if (strcmp(RDIR[(HASHTAB[i] & ((1 << ENTRYBITS) - 1)) - 1]->old_name, name) == 0)
      return;
    i = (i + 1) & (HASHSLOTS - 1);
  }
  HASHTAB[i] = uint16_t(TAG(h) | (e + 1));
  uint32_t q = QUICKBIT(reinterpret_cast<const unsigned char*>(name), len);
  QUICKSET[q >> 3] = uint8_t(QUICKSET[q >> 3] | (1 << (q & 7)));
}

// RDIRNOTE's bits, four entries a byte.
static uint8_t NOTES[(MAXRDIRS + 3) / 4];

int RDIRNOTE(int e) { return NOTES[e >> 2] >> ((e & 3) * 2) & 3; }

void SETRDIRNOTE(int e, int note) {
  int sh = (e & 3) * 2;
  NOTES[e >> 2] = uint8_t((NOTES[e >> 2] & ~(3 << sh)) | (note & 3) << sh);
}

void CLEARLIST() {
  for (int i = 0; i < TOTALRDIRS; i++)
    free(RDIR[i]);
  memset(RDIR, 0, sizeof RDIR);
  memset(HASHTAB, 0, sizeof HASHTAB);
  memset(QUICKSET, 0, sizeof QUICKSET);
  memset(NOTES, 0, sizeof NOTES);
  TOTALRDIRS = 0;
}

static int ISWHITE(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// CAPNAME of the n bytes at s.
static void CAPNAMELEN(char* s, size_t n) {
  // In one pass: a letter first or behind a space upper case, others lower.
  char before = ' ';
  for (char *p = s, *e = s + n; p < e; p++) {
    char c = *p;
    if (before == ' ' ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z')
      *p = char(c ^ 0x20);
    before = c;
  }
}

void CAPNAME(char* s) { CAPNAMELEN(s, strlen(s)); }

// PARSELIST of a line len bytes long (its C string's length), giving the
// two names' lengths in *oldlen and *newlen for an entry.
static int PARSELISTLEN(const char* line, size_t len, long full, char L1[NAMESIZE], char R1[NAMESIZE],
                        size_t* oldlen, size_t* newlen) {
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
  // The line's first '>' at its end: a string instruction's scan.
  p = static_cast<const char*>(memchr(p, '>', size_t(line + len - p)));
  if (p == nullptr)
    p = line + len;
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
  const char* nwend = line + len;
  while (nwend > nw && nwend[-1] == ' ')
    nwend--;
  if (nwend == nw)
    return LIST_NONEW;
  if (oldend - old > NAMEMAX || nwend - nw > NAMEMAX)
    return LIST_NAMELONG;
  *oldlen = size_t(oldend - old);
  *newlen = size_t(nwend - nw);
  memcpy(L1, old, *oldlen);
  L1[*oldlen] = '\0';
  memcpy(R1, nw, *newlen);
  R1[*newlen] = '\0';
  CAPNAMELEN(L1, *oldlen);
  CAPNAMELEN(R1, *newlen);
  return LIST_ENTRY;
}

int PARSELIST(const char* line, long full, char L1[NAMESIZE], char R1[NAMESIZE]) {
  size_t oldlen, newlen;
  return PARSELISTLEN(line, strlen(line), full, L1, R1, &oldlen, &newlen);
}

int LOADLIST(DOSTEXT* t) {
  char L1[NAMESIZE], R1[NAMESIZE];
  long full;
  int r;
  for (int lineno = 1; (r = DOSLINE(t, LINE, &full)) > 0; lineno++) {
    // A line of no more than LINEMAX bytes and no NUL is full bytes long.
    size_t oldlen = 0, newlen = 0;
    int why = full > LINEMAX ? LIST_TOOLONG
              : t->nul       ? LIST_NUL
                             : PARSELISTLEN(LINE, size_t(full), full, L1, R1, &oldlen, &newlen);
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
    memcpy(e->old_name, L1, oldlen + 1);
    memcpy(e->new_name, R1, newlen + 1);
    RDIR[TOTALRDIRS] = e;
    SETRDIRNOTE(TOTALRDIRS, 0);
    HASHADD(TOTALRDIRS, oldlen);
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
