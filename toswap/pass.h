// The pass over one area's message header file.
#ifndef TOSWAP_PASS_H_
#define TOSWAP_PASS_H_

#include "toswap/fsys.h"
#include "toswap/layout.h"

// How many times a record is read again when it keeps changing under us.
enum { REREADS = 5 };

// The readdressing entry for a record (steps after the count: the flag
// words and the table lookup), or -1 when it is to stay as it is.
int PICKRDIR(const unsigned char rec[REC_SIZE]);

// True when the record is passed over without being counted: its To name's
// second character is an upper-case letter (ALL, SYSOP).
int SKIPREC(const unsigned char rec[REC_SIZE]);

// Reads the header file fh record by record, readdressing (or in test mode
// only reporting) every record addressed to an old name; gtmail is its DOS
// path for the report. Stops between records when the run is to stop.
// Beside a DOSBox process the changes are read again once it lets go. When
// another file takes the path's place during the pass, fh is closed and
// the pass starts again in that one. Returns the file left open, for the
// caller to close.
SYSFILE HDRPASS(SYSFILE fh, const char* gtmail);

#endif  // TOSWAP_PASS_H_
