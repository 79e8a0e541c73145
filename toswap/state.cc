/*
 * Defines the run's shared globals; RESETSTATE repeats their starting values, so both must change
 * together.
 */
#include "toswap/state.h"

#include <cstring>

int16_t TESTMODE = 0;
char GTPATH[LINESIZE];
char GTUSER[LINESIZE];
char GTMDIR[LINESIZE];
char LINE[LINESIZE];
int TOTALRDIRS = 0;
long TOTALSCANNED = 0;
long TOTALCHANGED = 0;
int RUNSTATUS = 0;
// 60 * 1000L gives 60000 ms; the long factor prevents overflow where int is 16 bits.
long WAITLEFT = WAITDEFAULT_S * 1000L;
volatile sig_atomic_t STOPSIG = 0;

void RESETSTATE() {
  TESTMODE = 0;
  memset(GTPATH, 0, sizeof GTPATH);
  memset(GTUSER, 0, sizeof GTUSER);
  memset(GTMDIR, 0, sizeof GTMDIR);
  memset(LINE, 0, sizeof LINE);
  TOTALRDIRS = 0;
  TOTALSCANNED = 0;
  TOTALCHANGED = 0;
  RUNSTATUS = 0;
  WAITLEFT = WAITDEFAULT_S * 1000L;
  // Left set, it would make the next ENDRUN return 128 + the old signal.
  STOPSIG = 0;
}
