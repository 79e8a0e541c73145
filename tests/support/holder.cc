// A stand-in for an emulator that buffers the files it has open, as DOSBox
// does: it opens FILE, takes a copy of it, says "open" on standard output,
// holds the file for MS milliseconds, then writes what the modes say and
// closes it.
//   holder FILE MS [MODE...]
// Modes:
//   stale     writes its copy back over the file, as a board's stale buffer would
//   reversed  writes its copy back with the records in the reverse order (a
//             board or tool that sorts)
//   cut       cuts the file to its first record
//   hidden    is not dumpable, so that /proc hides its descriptors
//   thread    holds the file in a second thread while the main one has exited
//   mapped    holds only a shared mapping of the file (the descriptor closed)
// Run under a name starting with "dosbox", so that toswap takes it for one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

int FD = -1;
long MS = 0;
bool STALE = false, REVERSED = false, CUT = false, MAPPED = false;
std::string COPY;
void* MAP = nullptr;

// The copy with its records in the reverse order.
std::string REVERSE(const std::string& s) {
  std::string r;
  for (size_t at = s.size() / 128; at-- > 0;)
    r += s.substr(at * 128, 128);
  return r;
}

// Holds the file, writes what the modes say, lets go of it. Returns the
// exit status.
int HOLD() {
  std::this_thread::sleep_for(std::chrono::milliseconds(MS));
  std::string back = REVERSED ? REVERSE(COPY) : COPY;
  if (MAPPED) {
    if (STALE || REVERSED)
      memcpy(MAP, back.data(), back.size());
    munmap(MAP, COPY.size());
    return 0;
  }
  if ((STALE || REVERSED) && pwrite(FD, back.data(), back.size(), 0) != ssize_t(back.size()))
    return 1;
  if (CUT && ftruncate(FD, 128) != 0)
    return 1;
  close(FD);
  return 0;
}

void* HOLDING(void*) { exit(HOLD()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    printf("usage: holder FILE MS [stale|reversed|cut|hidden|thread|mapped]...\n");
    return 2;
  }
  bool thread = false;
  for (int i = 3; i < argc; i++) {
    STALE |= strcmp(argv[i], "stale") == 0;
    REVERSED |= strcmp(argv[i], "reversed") == 0;
    CUT |= strcmp(argv[i], "cut") == 0;
    MAPPED |= strcmp(argv[i], "mapped") == 0;
    thread |= strcmp(argv[i], "thread") == 0;
    if (strcmp(argv[i], "hidden") == 0)
      prctl(PR_SET_DUMPABLE, 0);
  }
  MS = atol(argv[2]);
  FD = open(argv[1], O_RDWR);
  if (FD < 0) {
    perror(argv[1]);
    return 2;
  }
  char buf[65536];
  for (ssize_t n; (n = pread(FD, buf, sizeof buf, off_t(COPY.size()))) > 0;)
    COPY.append(buf, size_t(n));
  if (MAPPED) {
    MAP = mmap(nullptr, COPY.size(), PROT_READ | PROT_WRITE, MAP_SHARED, FD, 0);
    if (MAP == MAP_FAILED) {
      perror("mmap");
      return 2;
    }
    close(FD);
  }
  printf("open\n");
  fflush(stdout);
  if (thread) {
    pthread_t t;
    if (pthread_create(&t, nullptr, HOLDING, nullptr) != 0)
      return 2;
    pthread_exit(nullptr);
  }
  return HOLD();
}
