// The run frame: switches, banner, list, areas, totals (runend.h) and the
// exit status (exit_status.h).
#ifndef TOSWAP_RUN_H_
#define TOSWAP_RUN_H_

// The whole run over the arguments kept by SETARGS. Returns the exit status;
// the report has been flushed.
int MAIN();

#endif  // TOSWAP_RUN_H_
