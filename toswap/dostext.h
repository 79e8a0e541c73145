// Reading DOS text files: CRs dropped, the first Ctrl-Z ends the file.
#ifndef TOSWAP_DOSTEXT_H_
#define TOSWAP_DOSTEXT_H_

#include "toswap/fsys.h"
#include "toswap/layout.h"

struct DOSTEXT {
  SYSFILE fd;
#ifdef TOSWAP_DOS
  char buf[2048];  // DOS's 64 KiB of data are dear
#else
  char buf[4096];
#endif
  int pos, len;
  int end;    // the end of the file or a Ctrl-Z has been seen
  int start;  // nothing read yet: a UTF-8 byte-order mark may follow
  int nul;    // the line last delivered held a NUL byte
  char over;  // its first character past the 79 kept, if it had more
};

// Starts reading the open file fd from its current position. A UTF-8
// byte-order mark (EF BB BF) at that position is skipped.
void DOSOPEN(DOSTEXT* t, SYSFILE fd);

// Reads the next line, without its line feed, keeping its first 79
// characters and a NUL in line; *full gets the line's whole length.
// Returns 1 for a line, 0 at the end, -1 when a read failed (errno set; a
// line cut short by the failure is not delivered). A NUL byte anywhere in
// the line sets t->nul, since the C string in line ends at the first one.
int DOSLINE(DOSTEXT* t, char line[LINESIZE], long* full);

#endif  // TOSWAP_DOSTEXT_H_
