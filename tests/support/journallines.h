// Journal lines for the undo's tests, made through JFORMAT (each with its
// check and CR LF), so that a test says what a run did, not how the
// journal writes it down.
#ifndef TESTS_SUPPORT_JOURNALLINES_H_
#define TESTS_SUPPORT_JOURNALLINES_H_

#include <cstdint>
#include <string>

#include "toswap/fsys.h"
#include "toswap/journal.h"

// The line l, as a run writes it.
std::string JTEXT(const JLINE& l);

// The line of run, begun at when with the list C:\BBS\TOSWAP.BBS.
std::string RUNLINE(long run, const char* when = "2026-12-24 10:00:00");

// The line that marks run undone at 2026-12-24 10:00:00, no change left.
std::string UNDONELINE(long run);

// The change line of run: at off of path, in area, the message numbered
// msgnum whose key is id, its To name (up to 31 bytes) before, written as
// after.
std::string CHGLINE(long run, int area, const std::string& path, FOFF off, int msgnum, uint32_t id,
                    const std::string& before, const std::string& after);

// The change line of a run that found rec (its number, key and To name)
// at off of path, in area 1, and wrote the name after.
std::string RECLINE(long run, const std::string& path, FOFF off, const std::string& rec, const std::string& after);

#endif  // TESTS_SUPPORT_JOURNALLINES_H_
