#include "toswap/runend.h"

#include <cstdio>
#include <cstring>

#include "toswap/exit_status.h"
#include "toswap/outsys.h"
#include "toswap/report.h"
#include "toswap/state.h"

const ENDWORDS RUNWORDS = {"run", "readdressed", "running it again finishes the job"};

void TELLLOST(const ENDWORDS& w) {
#if defined(_WIN32) || defined(TOSWAP_DOS)
  const char* eol = "\r\n";
#else
  const char* eol = "\n";
#endif
  char line[200];
  snprintf(line, sizeof line, "toswap: the report could not be written, so the %s stopped after %ld messages %s; %s%s",
           w.what, TOTALCHANGED, w.done, w.again, eol);
  OUTSYSWRITE(2, line, strlen(line));
}

int ENDRUN(const ENDWORDS& w, void (*last)(void*), void* ctx) {
  if (STOPSIG)
    OUT("\n** INTERRUPTED **: the %s was stopped before its end; %s\n", w.what, w.again);
  OUT("\nTotal messages checked    : %6ld", TOTALSCANNED);
  OUT("\nTotal messages %-11s: %6ld\n", w.done, TOTALCHANGED);
  if (TESTMODE)
    OUT("\nTEST MODE ONLY: nothing has been changed.\n");
  // What comes last stands on a report the sysop has: after a report that
  // could not be written, or a stop, it is not done.
  if (OUTFLUSH() == 0 && !STOPSIG && last) {
    last(ctx);
    OUTFLUSH();
  }
  if (STOPSIG)
    return 128 + STOPSIG;
  if (REPORTFAILED) {
    TELLLOST(w);
    return EXIT_FAILED;
  }
  return RUNSTATUS;
}
