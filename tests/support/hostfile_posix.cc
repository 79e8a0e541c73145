/*
 * Opens test files with plain POSIX calls, so a SYSFILE here is an ordinary descriptor; HOSTFILE
 * writes the bytes first and then reopens, hence the position at the start.
 */
#include "tests/support/hostfile.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/board.h"

SYSFILE HOSTFILE(const std::string& path, const std::string& bytes) {
  WRITEFILE(path, bytes);
  return OPENHOST(path);
}

SYSFILE OPENHOST(const std::string& path) { return open(path.c_str(), O_RDWR | O_CLOEXEC); }

int REPORTFD(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void CLOSEREPORT(int fd) { close(fd); }

const int HOSTEIO = EIO, HOSTENOSPC = ENOSPC, HOSTEINTR = EINTR;
