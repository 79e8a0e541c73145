// A stand-in for a running board: for a few seconds it rewrites the file's
// first records as fast as it can, each with one 128-byte write, and now and
// then appends a record.
//   liveboard FILE SECONDS SEED [flock]
// With "flock" it takes flock(LOCK_EX) around each of its reads and writes,
// as dosemu2 does around a DOS program's.
// Before each rewrite it checks that the record it replaces is whole. Prints
// the number of records appended; exits 1 if it found a torn record or the
// file ever shrank.
// A test that needs the board still for a while (its file held open, no
// write in flight) makes FILE.pause: the board then makes FILE.paused and
// writes nothing until FILE.pause is gone, then removes FILE.paused and
// goes on for SECONDS of writing, the time it stood still not counted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/board.h"

namespace {

bool LOCKING;

// Holds dosemu2's lock on fd for one read or write, when the board takes it.
struct Lock {
  int fd;
  explicit Lock(int f) : fd(f) {
    if (LOCKING)
      flock(fd, LOCK_EX);
  }
  ~Lock() {
    if (LOCKING)
      flock(fd, LOCK_UN);
  }
};

// Versions a hot record cycles through, each to either name.
const int VERSIONS = 8;

// Every image a hot record may legally hold.
struct Pool {
  std::vector<std::string> recs;
  explicit Pool(int i) {
    for (int v = 0; v < VERSIONS; v++) {
      recs.push_back(LIVEREC(i, v, true));
      recs.push_back(LIVEREC(i, v, false));
      recs.push_back(READDRESSED(LIVEREC(i, v, true), "New Name"));
    }
  }
  bool Whole(const char* r) const {
    for (auto& p : recs)
      if (memcmp(p.data(), r, 128) == 0)
        return true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && strcmp(argv[4], "flock") == 0)) {
    printf("usage: liveboard FILE SECONDS SEED [flock]\n");
    return 2;
  }
  LOCKING = argc == 5;
  int rw = open(argv[1], O_RDWR);
  int app = open(argv[1], O_WRONLY | O_APPEND);
  struct stat st;
  if (rw < 0 || app < 0 || fstat(rw, &st) != 0) {
    perror(argv[1]);
    return 2;
  }
  const long hot = st.st_size / 128;
  long n = hot, appended = 0;
  std::vector<Pool> pools;
  for (long i = 0; i < hot; i++)
    pools.emplace_back(int(i));
  std::mt19937 rng(unsigned(atoi(argv[3])));
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(atof(argv[2]) * 1000));
  int status = 0;
  char old[128], again[128];
  const std::string pause = std::string(argv[1]) + ".pause", paused = std::string(argv[1]) + ".paused";
  for (long k = 0; (k & 1023) != 0 || std::chrono::steady_clock::now() < end; k++) {
    if ((k & 1023) == 0 && access(pause.c_str(), F_OK) == 0) {
      int made = open(paused.c_str(), O_WRONLY | O_CREAT, 0644);
      if (made < 0) {
        perror(paused.c_str());
        return 2;
      }
      close(made);
      auto still = std::chrono::steady_clock::now();
      while (access(pause.c_str(), F_OK) == 0)
        usleep(1000);
      unlink(paused.c_str());
      // The time it stood still is not taken from the time it writes.
      end += std::chrono::steady_clock::now() - still;
    }
    if (rng() % 5000 == 0) {
      std::string r = LIVEREC(int(n), 0, rng() % 2);
      Lock l(app);
      if (write(app, r.data(), 128) != 128) {
        perror("append");
        return 2;
      }
      n++;
      appended++;
      if (fstat(rw, &st) != 0 || st.st_size < n * 128) {
        printf("file shrank to %lld bytes\n", (long long)st.st_size);
        status = 1;
      }
      continue;
    }
    long i = long(rng() % uint32_t(hot));
    // A read can itself be torn by a write in flight, so a torn copy is read again.
    auto readrec = [&](char* buf) {
      Lock l(rw);
      return pread(rw, buf, 128, off_t(i) * 128);
    };
    if (readrec(old) == 128 && !pools[size_t(i)].Whole(old) && readrec(again) == 128 &&
        memcmp(old, again, 128) == 0) {
      printf("torn record %ld\n", i);
      status = 1;
    }
    const std::string& r = pools[size_t(i)].recs[(rng() % VERSIONS) * 3 + rng() % 2];
    Lock l(rw);
    if (pwrite(rw, r.data(), 128, off_t(i) * 128) != 128) {
      perror("rewrite");
      return 2;
    }
  }
  printf("%ld\n", appended);
  return status;
}
