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

// Catches the host's stop requests so the run stops between two records:
// SIGINT, SIGTERM and SIGHUP, or on Windows Ctrl-C and Ctrl-Break (as
// SIGINT) and a closed console (as SIGHUP). On POSIX hosts also ignores
// SIGPIPE and SIGXFSZ, so failed writes are told, not fatal.
void SETSIGNALS();

#endif  // TOSWAP_RUN_H_
