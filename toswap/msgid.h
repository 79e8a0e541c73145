// Which message a header record holds, whatever became of its place in
// the file: a board that sorts or packs its file moves messages, and a
// change is proven only where its own message holds it.
#ifndef TOSWAP_MSGID_H_
#define TOSWAP_MSGID_H_

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/layout.h"

// A message is told by its number, sender and subject: the bytes the
// board gives it when it is stored. Its To name is ours to change, and
// the board sets flag words and bytes of its own as callers read it, so
// those say nothing of which message it is.
int SAMEMSG(const unsigned char* a, const unsigned char* b);

// A 64-bit digest of those bytes, equal for records SAMEMSG calls the same.
uint64_t MSGID(const unsigned char* rec);

// Where each message of the file f stands: (MSGID, offset) for every whole
// record, sorted. Returns 0, or -1 when a read failed (errno says why).
int MSGINDEX(SYSFILE f, std::vector<std::pair<uint64_t, FOFF>>* index);

// Finds in the file f, through its index, a record of message id that
// test accepts and that no earlier call took: reads it into rec, takes it
// (one message carries one change) and returns its offset; -1 when there
// is none.
template <class TEST>
FOFF TAKEMSG(SYSFILE f, std::vector<std::pair<uint64_t, FOFF>>* index, uint64_t id, unsigned char* rec,
             TEST test) {
  auto at = std::lower_bound(index->begin(), index->end(), std::make_pair(id, FOFF(-1)));
  for (; at != index->end() && at->first == id; ++at)
    if (at->second >= 0 && READAT(f, rec, REC_SIZE, at->second) == REC_SIZE && test(rec)) {
      FOFF off = at->second;
      at->second = -1;
      return off;
    }
  return -1;
}

#endif  // TOSWAP_MSGID_H_
