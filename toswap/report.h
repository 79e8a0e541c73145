// The report on standard output, written as DOS text through one buffer.
#ifndef TOSWAP_REPORT_H_
#define TOSWAP_REPORT_H_

#include <cstddef>

// Nonzero once the report could not be written: a write failed, or a stop
// signal came while the output would take nothing. The run then stops at
// the next record; later output is dropped.
extern int REPORTFAILED;

// Formats like printf into the report; every line feed goes out as CR LF.
void OUT(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Adds n bytes to the report, every line feed as CR LF.
void OUTBYTES(const char* s, size_t n);

// Adds n bytes already in the report's form: line ends as CR LF, nothing to
// translate.
void OUTRAW(const char* s, size_t n);

// Room for n bytes in the report's form (n no more than the report's
// buffer holds) at its end, the buffer written first when they do not fit
// behind what it holds; the caller fills all n. Null once the report has
// failed: nothing is to be added.
char* OUTROOM(size_t n);

// Adds n bytes that came from outside (names, subjects, paths). On a
// terminal they are shown in a form that cannot drive it (see SHOWBYTE);
// to a file or pipe they go as OUTBYTES sends them.
void OUTSAFE(const char* s, size_t n);
void OUTSAFES(const char* s);

// Adds lead, then the path (from outside, as OUTSAFE), then the text fmt
// formats: the shape of every message that names a file.
void OUTPATH(const char* lead, const char* path, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// True when the report goes to a terminal.
int OUTISTTY();

// Writes what the buffer holds to standard output, waiting while a
// non-blocking output is full. Returns 0, or -1 when the report could not
// be written (REPORTFAILED is then set).
int OUTFLUSH();

// Flushes when standard output is a terminal, so a sysop watching sees each
// area as it starts; a file or pipe is written only when the buffer fills.
void OUTPROGRESS();

// Sends the report to fd instead of standard output (tests); -1 restores it.
// Also forgets REPORTFAILED and anything still buffered.
void OUTTARGET(int fd);

#endif  // TOSWAP_REPORT_H_
