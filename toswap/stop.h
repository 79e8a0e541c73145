// Stop requests: how the host's are caught, and what the host-specific
// parts of the report share about them.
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

// Catches the host's stop requests so the run stops between two records:
// SIGINT, SIGTERM and SIGHUP, or on Windows Ctrl-C and Ctrl-Break (as
// SIGINT) and a closed console (as SIGHUP), or in DOS Ctrl-C and
// Ctrl-Break. On POSIX hosts also ignores SIGPIPE and SIGXFSZ, so failed
// writes are told, not fatal.
void SETSIGNALS();

#endif  // TOSWAP_STOP_H_
