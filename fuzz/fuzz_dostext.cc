// Fuzz target: the DOS text reader over any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "toswap/dostext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz", 0);
  if (fd < 0 || write(fd, data, size) != ssize_t(size))
    abort();
  lseek(fd, 0, SEEK_SET);
  DOSTEXT t;
  DOSOPEN(&t, fd);
  char line[LINESIZE];
  long full, total = 0;
  int r;
  while ((r = DOSLINE(&t, line, &full)) > 0) {
    size_t n = strlen(line);
    // A line never holds a CR or a line feed, nor more than 79 characters.
    if (n > LINEMAX || long(n) > full || memchr(line, '\r', n) || memchr(line, '\n', n))
      abort();
    total += full + 1;
  }
  // Nothing is delivered from behind a Ctrl-Z, and no more than the file holds.
  if (r < 0 || total > long(size) + 1)
    abort();
  close(fd);
  return 0;
}
