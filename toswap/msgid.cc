/*
 * Compares or digests a message's identifying bytes in two runs, leaving out the To name, and
 * sorts a file's digests for lookup.
 */
#include "toswap/msgid.h"

#include <algorithm>
#include <cstring>

#include "toswap/layout.h"

// The message number and sender, then the subject.
enum { ID_HEAD = REC_MSGNUM, ID_HEADLEN = REC_TO - REC_MSGNUM };

int SAMEMSG(const unsigned char* a, const unsigned char* b) {
  return memcmp(a + ID_HEAD, b + ID_HEAD, ID_HEADLEN) == 0 &&
         memcmp(a + REC_SUBJECT, b + REC_SUBJECT, REC_SUBJLEN) == 0;
}

// FNV-1a over n bytes, carried on from h.
static uint64_t FNV(uint64_t h, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

uint64_t MSGID(const unsigned char* rec) {
  uint64_t h = FNV(0xcbf29ce484222325ull, rec + ID_HEAD, ID_HEADLEN);
  return FNV(h, rec + REC_SUBJECT, REC_SUBJLEN);
}

int MSGINDEX(SYSFILE f, std::vector<std::pair<uint64_t, FOFF>>* index) {
  index->clear();
  unsigned char rec[REC_SIZE];
  for (FOFF off = 0;; off += REC_SIZE) {
    ssize_t n = READAT(f, rec, REC_SIZE, off);
    // Entries gathered so far stay in the index unsorted, so the caller must discard them.
    if (n < 0)
      return -1;
    // A partial last record gets no entry: 300 bytes give offsets 0 and 128.
    if (n < REC_SIZE)
      break;
    index->push_back({MSGID(rec), off});
  }
  // TAKEMSG's binary search needs this order; equal digests stand by rising offset.
  std::sort(index->begin(), index->end());
  return 0;
}
