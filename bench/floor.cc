// The least the readdressing run's I/O can cost: the same system calls as
// toswap makes on the header files of a genboard board, and nothing else.
//   floor DIR AREAS test|normal
// One 128-byte read per record; in normal mode, for each record marked as a
// target, the whole-file lock that dosemu2 honours, one read again and one
// 128-byte write under it, and a flush per file written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <unistd.h>

static void SLURP(const std::string& path) {
  char buf[4096];
  int fd = open(path.c_str(), O_RDONLY);
  while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
  }
  if (fd >= 0)
    close(fd);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    printf("usage: floor DIR AREAS test|normal\n");
    return 2;
  }
  std::string dir = argv[1];
  long areas = atol(argv[2]);
  bool normal = strcmp(argv[3], "normal") == 0;
  SLURP(dir + "/BBS/TOSWAP.BBS");
  SLURP(dir + "/BBS/GTMDIR.BBS");
  char rec[128], again[128];
  for (long a = 0; a < areas; a++) {
    char path[4096];
    snprintf(path, sizeof path, "%s/MSG/A%0*ld/MESSAGE.CTL", dir.c_str(), areas > 1000 ? 4 : 3, a);
    int fd = open(path, O_RDWR);
    if (fd < 0)
      continue;
    int wrote = 0;
    for (off_t off = 0; pread(fd, rec, 128, off) == 128; off += 128) {
      if (normal && rec[0] == 1) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || pread(fd, again, 128, off) != 128 ||
            pwrite(fd, again, 128, off) != 128 || flock(fd, LOCK_UN) != 0)
          return 1;
        wrote = 1;
      }
    }
    if (wrote && fdatasync(fd) != 0)
      return 1;
    close(fd);
  }
  return 0;
}
