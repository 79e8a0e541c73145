// Linux: holders are found through /proc, opens and closes are seen through
// inotify. The rules, each with its reason:
// - A DOSBox process holds the file when any of its threads has it open
//   (/proc/PID/fd, and /proc/PID/task/TID/fd: the main thread may have
//   exited) or it has the file mapped (/proc/PID/maps).
// - A look that fails (the process list, or a descriptor we may list but
//   not look at, as inside a user namespace) is no answer: the file is
//   treated as held.
// - A DOSBox process whose descriptors are closed to us (another user's, or
//   one not dumpable) may hold any file: it is told once, and the changes
//   made while it runs are not proven (UNSEEN).
// - A process list that is not the whole machine's (another PID namespace,
//   /proc not procfs, hidepid) may miss DOSBox: the changes are not proven.
// - No inotify event is thrown away: every open, ours included, is followed
//   by a look for the holder, and a lost event (overflow) counts as any.
// - The watch is put on each file as it is opened, before the first look:
//   an open before it is seen by that look, one after it by the watch.
// - A look first asks the kernel for a write lease: granted, nobody at all
//   (any process, user or namespace; a thread, a mapping) has the file
//   open, and /proc need not be read. Refused or not to be had (another
//   owner's file, a file system without leases), /proc is looked at; when
//   it shows no DOSBox, an opener may not have its descriptor yet, and the
//   next look before a write is made afresh.
// - A file reached through a view whose holders cannot be matched with
//   ours (FUSE, NFS, SMB, 9P, or an overlay's layer) may be held
//   through another view unseen: while a DOSBox runs, its changes are not
//   proven (VIEWUNSEEN). So are those of a file someone has open while a
//   DOSBox works through such a view (bindfs holds the file for its DOSBox).
// - The process list may be REFRESH_MS old (see there); once the watch is
//   on, it is read again only when an open says it may be needed.
#include "toswap/holders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <string>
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
static int WFD = -1;       // the watched file
static unsigned WMASK = 0;  // the events the watch asks for
static long WATCHED_MS = 0; // when the watch was put on

// The DOSBox processes found at the last look at the process list, and
// when that was. The list may be REFRESH_MS old: this assumes a DOSBox
// process takes longer than that from its start to its first open of a
// board file (real DOSBox took 665-672 ms here), so one that started since
// the last look has not opened the file yet.
enum { REFRESH_MS = 100 };
static std::vector<HOLDER> DOSBOXES;
static long LISTED_MS = -1000000;
static long LISTCOST_MS = 0;  // how long the last look at the list took
// DOSBox processes whose descriptors were tried, to tell those hidden from us.
static std::vector<int> TRIED;
// Why the last look at the process list failed (an errno value), or 0.
static int LISTFAILED = 0;
// DOSBox processes already told of this run, whose open files we may not see.
static std::vector<int> TOLD;

// Says once a run that pid, a DOSBox process whose open files we may not
// see, is not watched: it may hold any file, so what is written while it
// runs cannot be proven to hold (see UNSEEN).
static void TELLHIDDEN(int pid, const char* name) {
  for (int t : TOLD)
    if (t == pid)
      return;
  TOLD.push_back(pid);
  // /proc/PID/status tells the owner even of a process that is not dumpable.
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  long uid = -1;
  if (FILE* f = fopen(path, "re")) {
    while (fgets(line, sizeof line, f) != nullptr)
      if (sscanf(line, "Uid: %*d %ld", &uid) == 1)
        break;
    fclose(f);
  }
  OUT("** WARNING **: ");
  OUTSAFES(name);
  if (uid == long(geteuid()))
    OUT(" (pid %d) hides which files it holds (it is not dumpable), and it is not waited for: the"
        " changes made while it runs are not proven; run toswap as root to see them\n",
        pid);
  else
    OUT(" (pid %d) runs as another user: which files it holds cannot be seen, and it is not waited"
        " for: the changes made while it runs are not proven; run toswap as the board's user, or as"
        " root\n",
        pid);
}

// Makes *h stand for a holder we could not rule out: err says why we
// could not look. The file is then treated as held.
static void UNKNOWNHOLDER(HOLDER* h, const char* what, int err) {
  h->pid = -1;
  snprintf(h->name, sizeof h->name, "%s: %s", what, strerror(err));
}

// Why this program's view of the processes may miss a DOSBox process, or
// nullptr: worked out once a run.
static const char* PARTIAL = nullptr;
static int VIEWKNOWN = 0;

// The initial PID namespace's inode: a process list from any other shows
// only the processes of that namespace.
static const char INITPIDNS[] = "pid:[4026531836]";
enum { PROCFS_MAGIC = 0x9fa0 };

static const char* PARTIALVIEW() {
  struct statfs fs;
  if (statfs("/proc", &fs) != 0 || fs.f_type != PROCFS_MAGIC)
    return "/proc is not the process file system here, so no DOSBox process can be seen";
  char ns[64];
  ssize_t k = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  if (k <= 0 || size_t(k) != strlen(INITPIDNS) || memcmp(ns, INITPIDNS, size_t(k)) != 0)
    return "toswap runs in a PID namespace of its own (a container or sandbox), so DOSBox"
           " processes outside it cannot be seen";
  // hidepid hides other users' processes from all but root.
  if (geteuid() != 0) {
    FILE* f = fopen("/proc/self/mountinfo", "re");
    char line[1024];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
      char mnt[256];
      if (sscanf(line, "%*s %*s %*s %*s %255s", mnt) == 1 && strcmp(mnt, "/proc") == 0 &&
          strstr(line, "hidepid=") != nullptr && strstr(line, "hidepid=0") == nullptr &&
          strstr(line, "hidepid=off") == nullptr) {
        fclose(f);
        return "/proc hides other users' processes (hidepid), so a DOSBox process of another user"
               " cannot be seen";
      }
    }
    if (f != nullptr)
      fclose(f);
  }
  return nullptr;
}

const char* UNSEEN() {
  if (!VIEWKNOWN) {
    VIEWKNOWN = 1;
    PARTIAL = PARTIALVIEW();
  }
  if (PARTIAL != nullptr)
    return PARTIAL;
  return TOLD.empty() ? nullptr : "";
}

// The name of pid's executable, or "" when we may not look.
static void EXENAME(const char* pid, char* out, size_t n) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/%s/exe", pid);
  ssize_t k = readlink(link, target, sizeof target - 1);
  out[0] = '\0';
  if (k <= 0) {
    // Another user's process, or one whose main thread has exited: its
    // name, though not always its files, is public.
    snprintf(link, sizeof link, "/proc/%s/comm", pid);
    FILE* f = fopen(link, "re");
    if (f != nullptr) {
      if (fgets(out, int(n), f) != nullptr)
        out[strcspn(out, "\n")] = '\0';
      fclose(f);
    }
    return;
  }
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

static int OPENSINCE = 0;  // an open was told since the process list was read

static void LISTDOSBOXES() {
  long now = NOWMS();
  // A DOSBox that opened the file before now started well before, and is
  // on a list this young.
  OPENSINCE = 0;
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
    if (BOARDEMULATOR(atoi(e->d_name), h.name)) {
      h.pid = atoi(e->d_name);
      DOSBOXES.push_back(h);
    }
  }
  closedir(d);
  LISTCOST_MS = NOWMS() - now;
  // One whose descriptors are closed to us is told at once, whether or not
  // a look at its descriptors is ever needed.
  for (const HOLDER& b : DOSBOXES) {
    if (std::find(TRIED.begin(), TRIED.end(), b.pid) != TRIED.end())
      continue;
    TRIED.push_back(b.pid);
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", b.pid);
    if (DIR* fds = opendir(dir))
      closedir(fds);
    else if (errno == EACCES || errno == EPERM)
      TELLHIDDEN(b.pid, b.name);
  }
}

// File systems through which a file is a view of another (one whose
// holders cannot be matched with the other's), by statfs type: an index
// into the texts below, or -1.
static int FOREIGNFS(unsigned long type) {
  switch (type & 0xffffffffUL) {
    case 0x65735546:
      return 0;  // FUSE
    case 0x6969:
      return 1;  // NFS
    case 0x517b:
    case 0xff534d42:
    case 0xfe534d42:
      return 2;  // SMB
    case 0x01021997:
      return 3;  // 9P
  }
  return -1;
}
// The watched file reached through such a view; and held by someone while
// a DOSBox process works through one.
static const char* const REACHED[] = {"is reached through FUSE", "is reached through NFS",
                                      "is reached through SMB", "is reached through 9P"};
static const char* const WORKSIN[] = {"is open, and a DOSBox process works through FUSE",
                                      "is open, and a DOSBox process works through NFS",
                                      "is open, and a DOSBox process works through SMB",
                                      "is open, and a DOSBox process works through 9P"};
// Such a view that the last look found a DOSBox with a file open through, or -1.
static int THROUGH = -1;

// Whether the open descriptors listed in dir include the watched file: 1
// or 0; -1 when they cannot be looked at (errno says why), -2 when the
// list itself is refused (another user's process, or one not dumpable).
static int FDSHOLD(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) {
    if (errno == ENOENT || errno == ESRCH)
      return 0;  // it is gone
    return errno == EACCES || errno == EPERM ? -2 : -1;
  }
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    struct stat st;
    if (e->d_name[0] == '.')
      continue;
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) {
      // A descriptor closed meanwhile holds nothing; one we may list but not
      // look at (from inside a user namespace) might be the file.
      if (errno == ENOENT)
        continue;
      found = -1;
      break;
    }
    if (st.st_dev == WDEV && st.st_ino == WINO) {
      found = 1;
      break;
    }
    // A file of a file system with no device of its own may be a view of
    // ours, through which the file cannot be matched.
    struct statfs fs;
    char path[640];
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    if (S_ISREG(st.st_mode) && major(st.st_dev) == 0 && st.st_dev != WDEV && statfs(path, &fs) == 0 &&
        FOREIGNFS(static_cast<unsigned long>(fs.f_type)) >= 0)
      THROUGH = FOREIGNFS(static_cast<unsigned long>(fs.f_type));
  }
  int err = errno;
  closedir(d);
  errno = err;
  return found;
}

// Whether pid has the watched file mapped: 1 or 0; -1 when its maps cannot
// be read (errno says why).
static int MAPSHOLD(int pid) {
  char path[64], line[512];
  snprintf(path, sizeof path, "/proc/%d/maps", pid);
  FILE* f = fopen(path, "re");
  if (f == nullptr)
    return errno == ENOENT || errno == ESRCH ? 0 : -1;
  int found = 0;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    unsigned maj, min;
    unsigned long long ino;
    found = sscanf(line, "%*s %*s %*s %x:%x %llu", &maj, &min, &ino) == 3 && ino == WINO &&
            makedev(maj, min) == WDEV;
  }
  fclose(f);
  return found;
}

// Whether process b has the watched file open: 1 or 0; -1 when we could
// not look (errno says why), which is not the same as "no". Every thread's
// descriptors count: the main thread may have exited while another holds
// the file, and /proc/PID/fd then lists nothing.
static int HOLDSOPEN(const HOLDER& b) {
  char dir[64];
  snprintf(dir, sizeof dir, "/proc/%d/fd", b.pid);
  int held = FDSHOLD(dir);
  if (held == -2) {
    TELLHIDDEN(b.pid, b.name);
    return 0;
  }
  if (held != 0)
    return held;
  snprintf(dir, sizeof dir, "/proc/%d/task", b.pid);
  if (DIR* d = opendir(dir)) {
    while (held == 0)
      if (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == b.pid)
          continue;
        char fds[320];
        snprintf(fds, sizeof fds, "/proc/%d/task/%s/fd", b.pid, e->d_name);
        held = FDSHOLD(fds);
        if (held == -2)
          held = -1;  // the process let us list its own descriptors
      } else {
        break;
      }
    int err = errno;
    closedir(d);
    errno = err;
  }
  return held;
}

// Looks through /proc for a DOSBox process holding the file: the
// descriptors of each first, and only where none holds it their mappings,
// which cost far more to read (a real DOSBox maps about 100 libraries).
static void FINDHOLDER(HOLDER* h) {
  h->pid = 0;
  h->name[0] = '\0';
  LISTDOSBOXES();
  if (LISTFAILED) {
    UNKNOWNHOLDER(h, "/proc", LISTFAILED);
    return;
  }
  for (int maps = 0; maps < 2; maps++)
    for (const HOLDER& b : DOSBOXES) {
      // One that hides its descriptors hides its mappings too (told).
      if (maps && std::find(TOLD.begin(), TOLD.end(), b.pid) != TOLD.end())
        continue;
      int held = maps ? MAPSHOLD(b.pid) : HOLDSOPEN(b);
      if (held < 0) {
        char what[32];
        snprintf(what, sizeof what, maps ? "/proc/%d/maps" : "/proc/%d/fd", b.pid);
        UNKNOWNHOLDER(h, what, errno);
        return;
      }
      if (held) {
        *h = b;
        return;
      }
    }
}

// Whether nobody but us has the watched file open or mapped, asked of the
// kernel: a write lease is granted only then. It is given back at once; an
// open by another meanwhile waits those microseconds (its lease-break signal
// is ignored). 0 when someone has, or the host cannot tell (another
// owner's file, leases not to be had on this file system).
static int NOBODYELSE() {
  static int ready = 0;
  if (!ready) {
    ready = 1;
    signal(SIGIO, SIG_IGN);
  }
  if (WFD < 0 || fcntl(WFD, F_SETLEASE, F_WRLCK) != 0)
    return 0;
  fcntl(WFD, F_SETLEASE, F_UNLCK);
  return 1;
}

// What inotify told since it was last asked, kept until each reader has
// had it. inotify merges an event into the one before it when the two are
// alike, so an open of ours could hide the board's: no event is ever
// thrown away as our own, and an open of ours counts as anyone's.
static unsigned SINCE = 0;   // events since TOUCHED last asked
static int OPENED = 0;       // someone opened the file since WATCHFILE
static int PENDOPEN = 0;     // an open that no holder lookup has followed yet
static int PENDCLOSE = 0;    // a close that no holder lookup has followed yet

unsigned INEVENTS(const char* buf, size_t n) {
  unsigned mask = 0;
  for (size_t at = 0; at + sizeof(struct inotify_event) <= n;) {
    struct inotify_event ev;
    memcpy(&ev, buf + at, sizeof ev);
    mask |= ev.mask;
    at += sizeof ev + ev.len;
  }
  // Events were lost: anyone may have opened or written the file.
  if (mask & IN_Q_OVERFLOW)
    mask |= IN_OPEN | IN_MODIFY | IN_CLOSE;
  return mask;
}

// Reads what inotify has for us without blocking, and keeps it for the
// readers above. Without a watch every call counts as an open and a write,
// so that the holder is looked for every time and nothing reads as quiet.
static void DRAIN() {
  unsigned mask = 0;
  if (INFD < 0 || WD < 0) {
    mask = IN_OPEN | IN_MODIFY;
  } else {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(INFD, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      mask |= INEVENTS(buf, size_t(n));
    }
  }
  SINCE |= mask;
  if (mask & IN_OPEN)
    OPENED = PENDOPEN = OPENSINCE = 1;
  if (mask & IN_CLOSE)
    PENDCLOSE = 1;
}

// Why the watched file may be held through another view unseen, or
// nullptr (see VIEWUNSEEN); whether that has been told for this file.
static const char* VIEWWHY = nullptr;
static std::vector<const char*> VIEWSTOLD;  // once a run each, at its first file

// The directories that are layers of an overlay mounted here (lower,
// upper and data layers, from /proc/self/mountinfo), read once a run.
static std::vector<std::string> LAYERS;

// Undoes mountinfo's octal escapes (\040 for a space) in s.
static std::string UNESCAPE(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  return out;
}

static void READLAYERS() {
  static int read = 0;
  if (read)
    return;
  read = 1;
  FILE* f = fopen("/proc/self/mountinfo", "re");
  if (f == nullptr)
    return;
  static char line[16384];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char* dash = strstr(line, " - overlay ");
    if (dash == nullptr)
      continue;
    // " - overlay SOURCE OPTIONS": the options are comma-separated, and the
    // lower layers of one option colon-separated (both escaped within a name).
    const char* opts = strchr(dash + 11, ' ');
    if (opts == nullptr)
      continue;
    std::string all(opts + 1);
    all.erase(all.find_last_not_of("\n") + 1);
    size_t at = 0;
    while (at <= all.size()) {
      size_t end = all.find(',', at);
      while (end != std::string::npos && end > 0 && all[end - 1] == '\\')
        end = all.find(',', end + 1);
      std::string opt = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? all.size() + 1 : end + 1;
      size_t eq = opt.find('=');
      if (eq == std::string::npos)
        continue;
      std::string key = opt.substr(0, eq);
      if (key != "lowerdir" && key != "upperdir" && key != "lowerdir+" && key != "datadir+")
        continue;
      std::string dirs = opt.substr(eq + 1);
      for (size_t d = 0; d <= dirs.size();) {
        size_t colon = dirs.find(':', d);
        while (colon != std::string::npos && colon > 0 && dirs[colon - 1] == '\\')
          colon = dirs.find(':', colon + 1);
        std::string dir = UNESCAPE(dirs.substr(d, colon == std::string::npos ? std::string::npos : colon - d));
        d = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        if (!dir.empty())
          LAYERS.push_back(dir);
      }
    }
  }
  fclose(f);
}

// Works out VIEWWHY for the file open as fd.
static const char* VIEWOF(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0)
    return nullptr;
  int kind = FOREIGNFS(static_cast<unsigned long>(fs.f_type));
  if (kind >= 0)
    return REACHED[kind];
  READLAYERS();
  if (LAYERS.empty())
    return nullptr;
  char self[64], path[4096];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  ssize_t k = readlink(self, path, sizeof path - 1);
  if (k <= 0)
    return nullptr;
  path[k] = '\0';
  for (const std::string& l : LAYERS)
    if (strncmp(path, l.c_str(), l.size()) == 0 && (path[l.size()] == '/' || l == "/"))
      return "lies in a layer of an overlay";
  return nullptr;
}

const char* VIEWUNSEEN() {
  if (VIEWWHY == nullptr || !DOSBOXABOUT())
    return nullptr;
  if (std::find(VIEWSTOLD.begin(), VIEWSTOLD.end(), VIEWWHY) != VIEWSTOLD.end())
    return "";
  VIEWSTOLD.push_back(VIEWWHY);
  return VIEWWHY;
}

// Puts the inotify watch on the file for the events in mask.
static void SETWATCH(unsigned mask) {
  WMASK = mask;
  if (INFD < 0)
    INFD = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (INFD >= 0) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", WFD);
    WD = inotify_add_watch(INFD, self, mask);
  }
}

// Looks for the holder after a drain: what was drained so far is covered.
static void LOOKAGAIN(HOLDER* h) {
  PENDOPEN = PENDCLOSE = 0;
  if (NOBODYELSE()) {
    h->pid = 0;
    h->name[0] = '\0';
    return;
  }
  THROUGH = -1;
  FINDHOLDER(h);
  // Someone has it open, yet no DOSBox shows: the kernel tells an open
  // before the opener's descriptor is in /proc, so one may be mid-open and
  // read the file before our next write. The next look is made afresh.
  if (h->pid == 0)
    PENDOPEN = 1;
  // Someone has it open, no DOSBox through our view: one may through its own.
  if (h->pid == 0 && THROUGH >= 0 && VIEWWHY == nullptr)
    VIEWWHY = WORKSIN[THROUGH];
}

// True when no DOSBox can have opened the file since the last look: none
// was about at a look at the process list younger than REFRESH_MS. Where
// that list is cheap to read, it is read again for this.
static int CALM() {
  if (!DOSBOXES.empty() || LISTFAILED)
    return 0;
  if (NOWMS() - LISTED_MS < REFRESH_MS)
    return 1;
  if (LISTCOST_MS * 10 >= REFRESH_MS)
    return 0;  // the watch stands in for a list that costs that much
  LISTDOSBOXES();
  return DOSBOXES.empty() && !LISTFAILED;
}

void WATCHFILE(SYSFILE fd, HOLDER* h) {
  struct stat st;
  h->pid = 0;
  h->name[0] = '\0';
  WFD = -1;
  WD = -1;
  if (fstat(fd, &st) != 0)
    return;
  WFD = fd;
  WDEV = st.st_dev;
  WINO = st.st_ino;
  SINCE = 0;
  OPENED = PENDOPEN = PENDCLOSE = 0;
  VIEWWHY = VIEWOF(fd);
  // Opens from here on are told; the look covers those before.
  SETWATCH(IN_OPEN | IN_CLOSE);
  WATCHED_MS = NOWMS();
  if (WD < 0) {
    WATCHOPENS(h);
    return;
  }
  LOOKAGAIN(h);
}

int DOSBOXABOUT() {
  if (WD < 0) {
    LISTDOSBOXES();
    return LISTFAILED || !DOSBOXES.empty();
  }
  // Where one was about, the answer stays yes (the records are only read
  // once more). Otherwise the list must hold every DOSBox that may have
  // read the file before the watch (such a one had started well before);
  // one that opens it since is told by the watch, and the list is read again.
  if (!DOSBOXES.empty() || LISTFAILED)
    return 1;
  if (LISTED_MS < WATCHED_MS - REFRESH_MS)
    LISTDOSBOXES();
  if (!CALM()) {
    DRAIN();
    if (OPENSINCE)
      LISTDOSBOXES();
  }
  return LISTFAILED || !DOSBOXES.empty();
}

int WATCHOPENED() {
  if (WD >= 0)
    DRAIN();
  return OPENED;
}

int TOUCHED() {
  // Writes are asked for only now: the pass's own would wake every drain.
  if (WFD >= 0 && WD >= 0 && !(WMASK & IN_MODIFY))
    SETWATCH(IN_OPEN | IN_CLOSE | IN_MODIFY);
  DRAIN();
  unsigned s = SINCE;
  SINCE = 0;
  return (s & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE)) != 0;
}

int WATCHOPENS(HOLDER* h) {
  if (WFD < 0)
    return 0;
  if (WD < 0) {
    // Without a watch, every look is a look afresh, while a DOSBox exists.
    LISTDOSBOXES();
    if (LISTFAILED) {
      UNKNOWNHOLDER(h, "/proc", LISTFAILED);
      return 1;
    }
    if (DOSBOXES.empty()) {
      h->pid = 0;
      return 0;
    }
    DRAIN();
    LOOKAGAIN(h);
    return 1;
  }
  if (CALM()) {
    h->pid = 0;
    return 0;
  }
  DRAIN();
  if (PENDOPEN) {
    LOOKAGAIN(h);
    return 1;
  }
  // The holder may have let go of the file.
  if (PENDCLOSE && h->pid)
    LOOKAGAIN(h);
  PENDCLOSE = 0;
  return 0;
}

void HOLDERNOW(HOLDER* h) {
  DRAIN();
  // The process list may stay REFRESH_MS old here too: a holder that has
  // exited holds nothing, and one that started since cannot have the file.
  LOOKAGAIN(h);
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
  VIEWWHY = nullptr;
}
