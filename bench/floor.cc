// The least the readdressing run's I/O can cost: the same system calls as
// toswap makes on the header files of a genboard board, and nothing else.
//   floor DIR AREAS test|normal [JOURNAL]
// One 128-byte read per record; in normal mode, for each record marked as a
// target, the whole-file lock that dosemu2 honours, one read again and one
// 128-byte write under it, and a flush per file written. With JOURNAL, what
// a journal adds: before each write, one line appended to that file (the
// area, the offset, the path and the record's To name twice, as a journal's
// change line has them, with a message key and a check of their length),
// and a flush of it before each file's.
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
  if (argc != 4 && argc != 5) {
    printf("usage: floor DIR AREAS test|normal [JOURNAL]\n");
    return 2;
  }
  std::string dir = argv[1];
  long areas = atol(argv[2]);
  bool normal = strcmp(argv[3], "normal") == 0;
  int jfd = argc == 5 ? open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  if (argc == 5 && jfd < 0)
    return 1;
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
        if (jfd >= 0) {
          // The To name: 31 bytes from byte 34, NUL-ended in genboard's records.
          char line[512];
          int n = snprintf(line, sizeof line, "CHG 1 %ld %lld 1 00000000 \"%s\" \"%.31s\" \"%.31s\" 00000000\r\n",
                           a + 1, static_cast<long long>(off), path, rec + 34, rec + 34);
          if (write(jfd, line, size_t(n)) != n)
            return 1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || pread(fd, again, 128, off) != 128 ||
            pwrite(fd, again, 128, off) != 128 || flock(fd, LOCK_UN) != 0)
          return 1;
        wrote = 1;
      }
    }
    if (wrote && jfd >= 0 && fdatasync(jfd) != 0)
      return 1;
    if (wrote && fdatasync(fd) != 0)
      return 1;
    close(fd);
  }
  return 0;
}
