// The readdressing list: old name > new name, one pair a line.
#ifndef TOSWAP_RDLIST_H_
#define TOSWAP_RDLIST_H_

#include <cstddef>

#include "toswap/dostext.h"
#include "toswap/layout.h"

// One readdressing entry, 60 bytes, obtained from the heap when stored.
struct RDIRENT {
  char old_name[NAMESIZE];
  char new_name[NAMESIZE];
};

// The entries in file order; TOTALRDIRS of them are filled.
extern RDIRENT* RDIR[MAXRDIRS];

// Where entries come from; tests put a failing allocator here.
extern void* (*RDALLOC)(size_t);

// What a list line gives.
enum {
  LIST_ENTRY = 0,     // an entry, in L1 and R1
  LIST_BLANK,         // empty or white space only: skipped silently
  LIST_TOOLONG,       // the rest are skipped with a warning
  LIST_NOOLD,
  LIST_NOGT,
  LIST_NONEW,
  LIST_NAMELONG,
  LIST_NUL,           // a NUL byte would hide the rest of the line
};

// The warning's reason for each of the LIST_ codes above.
extern const char* const LISTWHY[];

// Capitalises a name word by word: all lower case, then an upper-case first
// character and an upper-case letter after every space (0x20 only).
void CAPNAME(char* s);

// Parses one list line (without its line feed; full is its whole length)
// into the normalised old name L1 and new name R1. Returns a LIST_ code.
int PARSELIST(const char* line, long full, char L1[NAMESIZE], char R1[NAMESIZE]);

// Loads the list from t into RDIR, printing a warning for each line that
// gives no entry and when the table fills. Returns 0, or 1 when memory for
// an entry could not be had (the error line has been printed).
int LOADLIST(DOSTEXT* t);

// The first entry whose old name equals name (len bytes, then a NUL) byte
// for byte, or -1.
int FINDRDIR(const char* name, size_t len);

// Two bits for entry e, where a journaled run notes whether the entry's
// names need quoting in its lines: 0 until it sets a note (1 to 3), and
// again when another entry is stored in its place. 125 bytes in all: a
// 500-entry list leaves DOS's data segment little more.
int RDIRNOTE(int e);
void SETRDIRNOTE(int e, int note);

// Empties the table (tests only; a run keeps its entries to the end).
void CLEARLIST();

#endif  // TOSWAP_RDLIST_H_
