/*
 * Opens test files through SYSFS.open, while reports go to a C runtime descriptor.
 */
#include "tests/support/hostfile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "tests/support/board.h"

SYSFILE HOSTFILE(const std::string& path, const std::string& bytes) {
  WRITEFILE(path, bytes);
  return OPENHOST(path);
}

SYSFILE OPENHOST(const std::string& path) { return SYSFS.open(-1, path.c_str(), DOS_RDWR); }

int REPORTFD(const std::string& path) {
  // Without _O_BINARY the runtime would turn each LF written into CR LF, and the bytes read back
  // would differ.
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

void CLOSEREPORT(int fd) { _close(fd); }

const int HOSTEIO = ERROR_IO_DEVICE, HOSTENOSPC = ERROR_DISK_FULL, HOSTEINTR = 0;
