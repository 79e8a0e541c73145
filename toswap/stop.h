// What the host-specific parts of the report share about stopping.
#ifndef TOSWAP_STOP_H_
#define TOSWAP_STOP_H_

#if !defined(_WIN32) && !defined(TOSWAP_DOS)
#include <csignal>

// The stop signals that are caught (SETSIGNALS); held back around a wait
// for the report's output so that a stop cannot slip in before it.
extern sigset_t STOPMASK;
#endif

// The number a stop request is kept as in STOPSIG (the exit status is
// 128 + it): SIGINT's and SIGHUP's, which Windows does not all name.
enum { STOP_INT = 2, STOP_HUP = 1 };

#endif  // TOSWAP_STOP_H_
