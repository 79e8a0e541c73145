// The report on standard output, written as DOS text through one buffer.
#ifndef TOSWAP_REPORT_H_
#define TOSWAP_REPORT_H_

#include <cstddef>

// Nonzero once a write to standard output failed; the run then stops at the
// next record and ends with exit status 2. Later output is dropped.
extern int REPORTFAILED;

// Formats like printf into the report; every line feed goes out as CR LF.
void OUT(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Adds n bytes to the report, every line feed as CR LF.
void OUTBYTES(const char* s, size_t n);

// Writes what the buffer holds to standard output. Returns 0, or -1 when the
// write failed (REPORTFAILED is then set).
int OUTFLUSH();

// Flushes when standard output is a terminal, so a sysop watching sees each
// area as it starts; a file or pipe is written only when the buffer fills.
void OUTPROGRESS();

// Sends the report to fd instead of standard output (tests); -1 restores it.
// Also forgets REPORTFAILED and anything still buffered.
void OUTTARGET(int fd);

#endif  // TOSWAP_REPORT_H_
