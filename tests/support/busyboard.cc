// Stand-ins for a busy board under an emulator that buffers its files, as
// DOSBox does. Run under a name starting with "dosbox", so that toswap
// takes them for one.
//   busyboard cycle FILE HOLD_US CLOSED_US
//     Over and over: opens FILE, reads it whole, holds it HOLD_US
//     microseconds, writes back what it read (a stale buffer), closes it,
//     and waits CLOSED_US. Says "open" after the first open; SIGTERM ends
//     it between two cycles.
//   busyboard pack FILE
//     A packer: opens FILE, reads it, says "open", and holds it until the
//     process that opens FILE next waits for it (in poll(2), its wait for a
//     holder), then writes what it read to FILE.NEW, removes FILE, renames
//     FILE.NEW over it, and only then closes the old file. Held by what the
//     other process does, not by a time, and the old file never seen
//     closed at its path, so a loaded machine changes nothing.
//   busyboard flushpack FILE
//     A packer that strikes during a flush: reads FILE, closes it, says
//     "open", finds the process that opens FILE next and waits until it is
//     in fdatasync(2) (/proc/PID/syscall), then writes what it read to
//     FILE.NEW, removes FILE and renames FILE.NEW over it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t STOP = 0;

void ONTERM(int) { STOP = 1; }

// Reads all of fd from its start.
bool READALL(int fd, std::string* copy) {
  copy->clear();
  char buf[65536];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, off_t(copy->size()))) > 0)
    copy->append(buf, size_t(n));
  return n == 0;
}

void SAY(const char* what) {
  printf("%s\n", what);
  fflush(stdout);
}

int CYCLE(const char* file, long hold_us, long closed_us) {
  signal(SIGTERM, ONTERM);
  std::string copy;
  for (bool first = true; !STOP; first = false) {
    int fd = open(file, O_RDWR);
    if (fd < 0 || !READALL(fd, &copy)) {
      perror(file);
      return 2;
    }
    if (first)
      SAY("open");
    if (hold_us > 0)
      usleep(useconds_t(hold_us));
    if (pwrite(fd, copy.data(), copy.size(), 0) != ssize_t(copy.size()))
      return 1;
    close(fd);
    if (closed_us > 0)
      usleep(useconds_t(closed_us));
  }
  return 0;
}

int OPENER(dev_t dev, ino_t ino);
bool INCALL(int pid, long nr);

// Whether pid is in poll(2), where the machine has that call (aarch64 has
// only ppoll).
bool POLLING(int pid) {
#ifdef SYS_poll
  return INCALL(pid, SYS_poll);
#else
  (void)pid;
  return false;
#endif
}

int PACK(const char* file) {
  int fd = open(file, O_RDWR);
  std::string copy;
  struct stat st;
  if (fd < 0 || !READALL(fd, &copy) || fstat(fd, &st) != 0) {
    perror(file);
    return 2;
  }
  SAY("open");
  // Up to a minute for the other process to open the file and to wait.
  int pid = 0;
  for (int i = 0; i < 60000 && pid == 0; i++, usleep(1000))
    pid = OPENER(st.st_dev, st.st_ino);
  bool waiting = false;
  for (int i = 0; pid != 0 && i < 60000 && !waiting; i++, usleep(1000))
    waiting = INCALL(pid, SYS_ppoll) || POLLING(pid);
  if (!waiting)
    return 3;
  std::string fresh = std::string(file) + ".NEW";
  int nfd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (nfd < 0 || write(nfd, copy.data(), copy.size()) != ssize_t(copy.size()) || close(nfd) != 0)
    return 1;
  if (unlink(file) != 0 || rename(fresh.c_str(), file) != 0)
    return 1;
  close(fd);
  return 0;
}

// The process other than this one that has the file dev:ino open, or 0.
int OPENER(dev_t dev, ino_t ino) {
  DIR* procs = opendir("/proc");
  int found = 0;
  while (struct dirent* p = procs ? readdir(procs) : nullptr) {
    int pid = atoi(p->d_name);
    if (pid <= 0 || pid == getpid())
      continue;
    std::string dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(dir.c_str());
    while (struct dirent* f = fds ? readdir(fds) : nullptr) {
      struct stat st;
      if (fstatat(dirfd(fds), f->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino)
        found = pid;
    }
    if (fds)
      closedir(fds);
    if (found)
      break;
  }
  if (procs)
    closedir(procs);
  return found;
}

// Whether pid is in system call nr now.
bool INCALL(int pid, long nr) {
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  FILE* f = fopen(path.c_str(), "r");
  long now = -1;
  if (f != nullptr) {
    if (fscanf(f, "%ld", &now) != 1)
      now = -1;
    fclose(f);
  }
  return now == nr;
}

int FLUSHPACK(const char* file) {
  int fd = open(file, O_RDONLY);
  std::string copy;
  struct stat st;
  if (fd < 0 || !READALL(fd, &copy) || fstat(fd, &st) != 0) {
    perror(file);
    return 2;
  }
  close(fd);
  SAY("open");
  int pid = 0;
  for (int i = 0; i < 100000 && pid == 0; i++)
    pid = OPENER(st.st_dev, st.st_ino);
  bool flushing = false;
  for (long i = 0; pid != 0 && i < 10000000 && !flushing; i++)
    flushing = INCALL(pid, SYS_fdatasync);
  if (!flushing)
    return 3;
  std::string fresh = std::string(file) + ".NEW";
  int nfd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (nfd < 0 || write(nfd, copy.data(), copy.size()) != ssize_t(copy.size()) || close(nfd) != 0)
    return 1;
  if (unlink(file) != 0 || rename(fresh.c_str(), file) != 0)
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "cycle") == 0)
    return CYCLE(argv[2], atol(argv[3]), atol(argv[4]));
  if (argc == 3 && strcmp(argv[1], "pack") == 0)
    return PACK(argv[2]);
  if (argc == 3 && strcmp(argv[1], "flushpack") == 0)
    return FLUSHPACK(argv[2]);
  printf("usage: busyboard cycle FILE HOLD_US CLOSED_US | pack FILE | flushpack FILE\n");
  return 2;
}
