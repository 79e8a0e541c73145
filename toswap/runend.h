// How a run and an undo end: the interrupted line, the totals, the
// test-mode line and the exit status.
#ifndef TOSWAP_RUNEND_H_
#define TOSWAP_RUNEND_H_

// The words that end a run or an undo: what it is ("run"), what its count
// counts ("readdressed"), and what finishes it after a stop.
struct ENDWORDS {
  const char* what;
  const char* done;
  const char* again;
};
extern const ENDWORDS RUNWORDS;

// The interrupted line, the totals, the test-mode line; then, once all
// that was written and no stop came, last(ctx) (the undo's mark), whose
// lines are flushed too. A report that could not be written is said on
// standard error. Returns the exit status: 128 + the signal after a stop,
// EXIT_FAILED for a lost report, else RUNSTATUS.
int ENDRUN(const ENDWORDS& w, void (*last)(void*), void* ctx);

// Says on standard error where the run stopped when its report could not
// be written (the reader of a pipe went away): standard output is gone.
void TELLLOST(const ENDWORDS& w);

#endif  // TOSWAP_RUNEND_H_
