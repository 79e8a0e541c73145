// Files for the unit tests that go through the file-system seam, made the
// same way on every host.
#ifndef TESTS_SUPPORT_HOSTFILE_H_
#define TESTS_SUPPORT_HOSTFILE_H_

#include <string>

#include "toswap/fsys.h"

// Creates (or empties) the host file path with bytes in it and opens it
// read-write, positioned at the start; close it with SYSFS.close.
SYSFILE HOSTFILE(const std::string& path, const std::string& bytes);

// Opens the existing host file path read-write (-1 when it cannot).
SYSFILE OPENHOST(const std::string& path);

// A C library descriptor writing the new file path in binary, for
// OUTTARGET; close it with CLOSEREPORT, read the file with READFILE.
int REPORTFD(const std::string& path);
void CLOSEREPORT(int fd);

// The host's own error numbers for faults the tests inject through the
// seam: an I/O error, a full disk, and an interrupted call (0 where the
// host's calls are never interrupted).
extern const int HOSTEIO, HOSTENOSPC, HOSTEINTR;

#endif  // TESTS_SUPPORT_HOSTFILE_H_
