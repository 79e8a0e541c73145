// The program-wide run state: one of each, living from start to exit.
#ifndef TOSWAP_STATE_H_
#define TOSWAP_STATE_H_

#include <csignal>
#include <cstdint>

#include "toswap/layout.h"

// 0: normal run; -1: report only, write nothing.
extern int16_t TESTMODE;
// Base directory (DOS form, ends in a backslash) and the two text files.
extern char GTPATH[LINESIZE];
extern char GTUSER[LINESIZE];
extern char GTMDIR[LINESIZE];
// Switch values, then the line buffer of both text files.
extern char LINE[LINESIZE];

// Entries loaded, headers checked, and headers changed: readdressed by a
// run, or by /U given their old names back. Wide enough for any board: the
// count must not wrap at 32,767.
extern int TOTALRDIRS;
extern long TOTALSCANNED;
extern long TOTALCHANGED;

// Set to 2 when something went wrong that the run went on past (a failed
// read, write or flush); it becomes the exit status.
extern int RUNSTATUS;

// What is left, in milliseconds, of the time the run may wait in all for
// an emulator to close a header file (TOSWAP_WAIT, in seconds; default 60).
extern long WAITLEFT;
enum { WAITDEFAULT_S = 60 };

// The signal that asked the run to stop, or 0. Tested between records.
extern volatile sig_atomic_t STOPSIG;

// Puts the run state back as at program start (for tests that run MAIN twice).
void RESETSTATE();

#endif  // TOSWAP_STATE_H_
