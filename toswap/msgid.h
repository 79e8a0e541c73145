// Which message a header record holds, whatever became of its place in
// the file: a board that sorts or packs its file moves messages, and a
// change is proven only where its own message holds it.
#ifndef TOSWAP_MSGID_H_
#define TOSWAP_MSGID_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "toswap/fsys.h"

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

#endif  // TOSWAP_MSGID_H_
