// The run frame: switches, banner, list, areas, totals, exit status.
#ifndef TOSWAP_RUN_H_
#define TOSWAP_RUN_H_

// Exit statuses. A stop by signal gives 128 + the signal's number.
enum {
  EXIT_DONE = 0,      // the run went through
  EXIT_STOPPED = 1,   // stopped before any area was touched
  EXIT_FAILED = 2,    // went through, but a read, write or flush failed
};

// The whole run over the arguments kept by SETARGS. Returns the exit status;
// the report has been flushed.
int MAIN();

// The words that end a run or an undo: what it is ("run"), what its count
// counts ("readdressed"), and what finishes it after a stop.
struct ENDWORDS {
  const char* what;
  const char* done;
  const char* again;
};
extern const ENDWORDS RUNWORDS;

// How a run and an undo end: the interrupted line, the totals, the
// test-mode line; then, once all that was written and no stop came,
// last(ctx) (the undo's mark), whose lines are flushed too. A report that
// could not be written is said on standard error. Returns the exit status:
// 128 + the signal after a stop, EXIT_FAILED for a lost report, else
// RUNSTATUS.
int ENDRUN(const ENDWORDS& w, void (*last)(void*), void* ctx);

// Catches the host's stop requests so the run stops between two records:
// SIGINT, SIGTERM and SIGHUP, or on Windows Ctrl-C and Ctrl-Break (as
// SIGINT) and a closed console (as SIGHUP). On POSIX hosts also ignores
// SIGPIPE and SIGXFSZ, so failed writes are told, not fatal.
void SETSIGNALS();

#endif  // TOSWAP_RUN_H_
