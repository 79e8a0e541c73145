// Windows: the report goes out with WriteFile on standard output's handle,
// so the C library's text mode never adds a CR of its own.
#include "toswap/outsys.h"

#include <io.h>
#include <windows.h>

static HANDLE OUTHANDLE(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int OUTSYSTTY(int fd, int* utf8) {
  HANDLE h = OUTHANDLE(fd);
  DWORD mode;
  int tty = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
  *utf8 = tty && GetConsoleOutputCP() == CP_UTF8;
  return tty;
}

int OUTSYSWRITE(int fd, const char* buf, size_t n) {
  HANDLE h = OUTHANDLE(fd);
  if (h == INVALID_HANDLE_VALUE)
    return -1;
  size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    DWORD want = n - done > 0x10000 ? 0x10000 : DWORD(n - done);
    if (!WriteFile(h, buf + done, want, &put, nullptr) || put == 0)
      return -1;
    done += put;
  }
  return 0;
}
