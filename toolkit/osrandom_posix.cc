// POSIX hosts: getrandom(2), else /dev/urandom.
#include "toolkit/osrandom.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

uint32_t OSRANDOM() {
  uint32_t v;
  for (;;) {
    ssize_t n = getrandom(&v, sizeof v, 0);
    if (n == ssize_t(sizeof v))
      return v;
    // A signal can interrupt the call before it delivers bytes, so it is tried again; other
    // failures and a short count go on to the device file.
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, &v, sizeof v);
    close(fd);
    if (n == ssize_t(sizeof v))
      return v;
  }
  abort();
}
