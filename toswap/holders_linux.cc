// Linux: holders are found through /proc/PID/fd, opens and closes are seen
// through inotify.
#include "toswap/holders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/report.h"
#include "toswap/state.h"

// The watched file's identity, the inotify descriptor and its watch.
static dev_t WDEV;
static ino_t WINO;
static int INFD = -1;
static int WD = -1;
static int WFD = -1;     // the watched file
static int WATCHING = 0;  // the inotify watch is on (only once a DOSBox exists)

// The DOSBox processes found at the last look at the process list, and
// when that was. A new DOSBox takes far longer than REFRESH_MS to start a
// DOS program that could open a file, so the list may be that old.
enum { REFRESH_MS = 100 };
static std::vector<HOLDER> DOSBOXES;
static long LISTED_MS = -1000000;
// Why the last look at the process list failed (an errno value), or 0.
static int LISTFAILED = 0;
// DOSBox processes of other users already told of this run.
static std::vector<int> TOLD;

// Says once a run that pid, a DOSBox process whose open files we may not
// see, is not watched.
static void TELLHIDDEN(int pid, const char* name) {
  for (int t : TOLD)
    if (t == pid)
      return;
  TOLD.push_back(pid);
  OUT("** WARNING **: ");
  OUTSAFES(name);
  OUT(" (pid %d) runs as another user: which files it holds cannot be seen, and it is not waited for\n", pid);
}

// Makes *h stand for a holder we could not rule out: err says why we
// could not look. The file is then treated as held.
static void UNKNOWNHOLDER(HOLDER* h, const char* what, int err) {
  h->pid = -1;
  snprintf(h->name, sizeof h->name, "%s: %s", what, strerror(err));
}

// The name of pid's executable, or "" when we may not look.
static void EXENAME(const char* pid, char* out, size_t n) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/%s/exe", pid);
  ssize_t k = readlink(link, target, sizeof target - 1);
  out[0] = '\0';
  if (k <= 0 && errno == EACCES) {
    // Another user's process: its name, though not its files, is public.
    snprintf(link, sizeof link, "/proc/%s/comm", pid);
    FILE* f = fopen(link, "re");
    if (f != nullptr) {
      if (fgets(out, int(n), f) != nullptr)
        out[strcspn(out, "\n")] = '\0';
      fclose(f);
    }
    return;
  }
  if (k <= 0)
    return;
  target[k] = '\0';
  // A replaced executable reads "path (deleted)".
  if (char* del = strstr(target, " (deleted)"))
    *del = '\0';
  const char* base = strrchr(target, '/');
  base = base ? base + 1 : target;
  size_t len = strnlen(base, n - 1);
  memcpy(out, base, len);
  out[len] = '\0';
}

static void LISTDOSBOXES() {
  long now = NOWMS();
  if (now - LISTED_MS < REFRESH_MS)
    return;
  LISTED_MS = now;
  DOSBOXES.clear();
  LISTFAILED = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) {
    LISTFAILED = errno;
    return;
  }
  int self = int(getpid());
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || atoi(e->d_name) == self)
      continue;
    HOLDER h;
    EXENAME(e->d_name, h.name, sizeof h.name);
    if (ISDOSBOX(h.name)) {
      h.pid = atoi(e->d_name);
      DOSBOXES.push_back(h);
    }
  }
  closedir(d);
}

// Whether process b has the watched file open: 1 or 0; -1 when we could
// not look (errno says why), which is not the same as "no".
static int HOLDS(const HOLDER& b) {
  char dir[64];
  snprintf(dir, sizeof dir, "/proc/%d/fd", b.pid);
  DIR* d = opendir(dir);
  if (d == nullptr) {
    if (errno == ENOENT || errno == ESRCH)
      return 0;  // it is gone
    if (errno == EACCES || errno == EPERM) {
      TELLHIDDEN(b.pid, b.name);
      return 0;
    }
    return -1;
  }
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    struct stat st;
    if (e->d_name[0] != '.' && fstatat(dirfd(d), e->d_name, &st, 0) == 0 && st.st_dev == WDEV &&
        st.st_ino == WINO) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

static void FINDHOLDER(HOLDER* h) {
  h->pid = 0;
  h->name[0] = '\0';
  LISTDOSBOXES();
  if (LISTFAILED) {
    UNKNOWNHOLDER(h, "/proc", LISTFAILED);
    return;
  }
  for (const HOLDER& b : DOSBOXES) {
    int held = HOLDS(b);
    if (held < 0) {
      char what[32];
      snprintf(what, sizeof what, "/proc/%d/fd", b.pid);
      UNKNOWNHOLDER(h, what, errno);
      return;
    }
    if (held) {
      *h = b;
      return;
    }
  }
}

// Events since TOUCHED last asked, and whether anyone opened the file
// since WATCHFILE.
static unsigned SINCE = 0;
static int OPENED = 0;

// What inotify has for us now, without blocking (see DRAIN).
static unsigned DRAINED() {
  if (INFD < 0 || WD < 0)
    return IN_OPEN;
  unsigned mask = 0;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(INFD, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return mask;
    for (char* p = buf; p < buf + n;) {
      struct inotify_event* ev = reinterpret_cast<struct inotify_event*>(p);
      mask |= ev->mask;
      p += sizeof *ev + ev->len;
    }
  }
}

// Reads what inotify has for us without blocking. Returns a mask of the
// events seen, or IN_OPEN when inotify is not to be had (so that the
// holder is looked for every time). Unless they are our own (own), they
// count for TOUCHED and WATCHOPENED.
static unsigned DRAIN(int own = 0) {
  unsigned mask = DRAINED();
  if (!own) {
    SINCE |= mask;
    OPENED |= (mask & IN_OPEN) != 0;
  }
  return mask;
}

// Starts the inotify watch on the file, once a DOSBox process exists.
static void STARTWATCH() {
  if (WATCHING)
    return;
  WATCHING = 1;
  if (INFD < 0)
    INFD = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (INFD >= 0) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", WFD);
    WD = inotify_add_watch(INFD, self, IN_OPEN | IN_CLOSE | IN_MODIFY);
  }
}

void WATCHFILE(SYSFILE fd, HOLDER* h) {
  struct stat st;
  h->pid = 0;
  h->name[0] = '\0';
  WFD = -1;
  WATCHING = 0;
  if (fstat(fd, &st) != 0)
    return;
  WFD = fd;
  WDEV = st.st_dev;
  WINO = st.st_ino;
  SINCE = 0;
  OPENED = 0;
  WATCHOPENS(h);
}

int DOSBOXABOUT() {
  LISTDOSBOXES();
  return LISTFAILED || !DOSBOXES.empty();
}

int WATCHOPENED() {
  if (WATCHING)
    DRAIN();
  return OPENED;
}

int TOUCHED() {
  STARTWATCH();
  DRAIN();
  unsigned s = SINCE;
  SINCE = 0;
  return (s & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE)) != 0;
}

void WATCHSKIP() {
  if (WATCHING)
    DRAIN(1);
}

int WATCHOPENS(HOLDER* h) {
  if (WFD < 0)
    return 0;
  // With no DOSBox process about, nothing needs watching: one that starts
  // is seen on the process list well before it can open the file.
  LISTDOSBOXES();
  if (LISTFAILED) {
    UNKNOWNHOLDER(h, "/proc", LISTFAILED);
    return 1;
  }
  if (DOSBOXES.empty()) {
    h->pid = 0;
    return 0;
  }
  if (!WATCHING) {
    // Opens after the watch began are seen; the holder covers those before.
    STARTWATCH();
    DRAIN();
    FINDHOLDER(h);
    return 1;
  }
  unsigned seen = DRAIN();
  if (seen & IN_OPEN) {
    FINDHOLDER(h);
    return 1;
  }
  // The holder may have let go of the file.
  if ((seen & IN_CLOSE) && h->pid)
    FINDHOLDER(h);
  return 0;
}

void HOLDERNOW(HOLDER* h) {
  STARTWATCH();
  DRAIN();
  LISTED_MS = -1000000;  // the holder may have exited, or a new one started
  FINDHOLDER(h);
}

void HOLDERPAUSE(int ms) {
  struct pollfd p = {INFD, POLLIN, 0};
  poll(INFD >= 0 ? &p : nullptr, INFD >= 0 ? 1 : 0, ms);
}

void UNWATCH() {
  if (INFD >= 0 && WD >= 0)
    inotify_rm_watch(INFD, WD);
  WD = -1;
  WFD = -1;
  WATCHING = 0;
}
