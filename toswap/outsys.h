// The host's side of the report: what standard output is, and writing it.
#ifndef TOSWAP_OUTSYS_H_
#define TOSWAP_OUTSYS_H_

#include <cstddef>

// The report's buffer: large where memory is plenty, small in the 64 KiB
// data segment of DOS.
#ifdef TOSWAP_DOS
enum { OUTBUFSIZE = 2048 };
#else
enum { OUTBUFSIZE = 1 << 16 };
#endif

// 1 when fd is a terminal (*utf8 then says whether it shows UTF-8), else 0.
int OUTSYSTTY(int fd, int* utf8);

// Writes all n bytes to fd, waiting while a non-blocking output is full;
// a stop that comes while it is full ends the wait (see out_posix.cc).
// Returns 0, or -1 when the bytes could not all be written.
int OUTSYSWRITE(int fd, const char* buf, size_t n);

#endif  // TOSWAP_OUTSYS_H_
