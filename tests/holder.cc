// A stand-in for an emulator that buffers the files it has open, as DOSBox
// does: it opens FILE, takes a copy of it, says "open" on standard output,
// holds the file for MS milliseconds, then (with "stale") writes its copy
// back over the file, as a board's stale buffer would, and closes it.
//   holder FILE MS [stale]
// Run under a name starting with "dosbox", so that toswap takes it for one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    printf("usage: holder FILE MS [stale]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  std::string copy;
  char buf[65536];
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, off_t(copy.size()))) > 0;)
    copy.append(buf, size_t(n));
  printf("open\n");
  fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(atol(argv[2])));
  if (argc > 3 && strcmp(argv[3], "stale") == 0 &&
      pwrite(fd, copy.data(), copy.size(), 0) != ssize_t(copy.size()))
    return 1;
  close(fd);
  return 0;
}
