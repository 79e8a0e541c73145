#include "toswap/walk.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <sys/types.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toswap/fsys.h"

long LISTINGSREAD = 0;

// A directory's names by their upper-case form, with every case variant
// of each (usually one).
struct LISTING {
  int read = 0;
  // The host's clock just before the names were read: a directory whose
  // change and modification times are both older still holds these names.
  struct timespec stamp = {0, 0};
  std::unordered_map<std::string, std::vector<std::string>> names;
};
// Listings by the directory's device and inode.
struct DIRKEY {
  size_t operator()(const std::pair<dev_t, ino_t>& k) const {
    return std::hash<ino_t>()(k.second) * 31 + std::hash<dev_t>()(k.first);
  }
};
static std::unordered_map<std::pair<dev_t, ino_t>, LISTING, DIRKEY> LISTINGS;

struct CHAIN;
static void FORGETCHAIN();

void FORGETLISTINGS() {
  LISTINGS.clear();
  FORGETCHAIN();
}

static std::string UPPERNAME(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    c = DOSUPPER(c);
  return u;
}

// What the walk may take for granted of the file system on device dev.
enum {
  FS_FILLSWHOLE = 1,  // a listing that comes back short of the buffer is complete
  FS_HOSTCLOCK = 2,   // directory times come from this host's clock, to the tick
};

// The FS_ properties of the file system holding directory dir: the local
// file systems fill the buffer while entries remain and stamp changes with
// the kernel's coarse clock; network and FUSE ones may answer in chunks,
// and keep times of their own or in steps of seconds.
static int FSKIND(int dir, dev_t dev) {
  static std::map<dev_t, int> known;
  auto k = known.find(dev);
  if (k != known.end())
    return k->second;
  struct statfs fs;
  int kind = 0;
  if (fstatfs(dir, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type) & 0xffffffffUL) {
      case 0xef53:      // ext2, ext3, ext4
      case 0x01021994:  // tmpfs
      case 0x58465342:  // xfs
      case 0x9123683e:  // btrfs
        kind = FS_FILLSWHOLE | FS_HOSTCLOCK;
        break;
      case 0x794c7630:  // overlay: its directories take the times of a local one
        kind = FS_HOSTCLOCK;
        break;
    }
  }
  known[dev] = kind;
  return kind;
}

static int BEFORE(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether listing l of directory dir (on device dev) may have missed a
// name: the directory changed since, or its file system cannot tell.
static int STALE(int dir, dev_t dev, const LISTING& l) {
  struct stat now;
  if (!(FSKIND(dir, dev) & FS_HOSTCLOCK) || fstat(dir, &now) != 0)
    return 1;
  return !BEFORE(now.st_mtim, l.stamp) || !BEFORE(now.st_ctim, l.stamp);
}

// The room one more entry may need: its header and the longest name.
enum { DIRENTMAX = (offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 7) / 8 * 8 };

// Closes fd, keeping errno, and returns r.
static int DROP(int fd, int r) {
  int err = errno;
  if (fd >= 0)
    close(fd);
  errno = err;
  return r;
}

// Reads the names of directory dir (a descriptor of it, on device dev)
// into *l. A directory the walk opened for reading and that was never
// listed is read through that descriptor; any other through a new one.
static int LISTDIR(int dir, dev_t dev, LISTING* l) {
  alignas(struct dirent64) char buf[32768];
  struct timespec stamp;
  clock_gettime(CLOCK_REALTIME_COARSE, &stamp);
  int fd = dir;
  ssize_t n = l->read ? -1 : getdents64(fd, buf, sizeof buf);
  if (n < 0) {
    fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return -1;
    n = getdents64(fd, buf, sizeof buf);
  }
  if (n < 0)
    return fd != dir ? DROP(fd, -1) : -1;
  LISTINGSREAD++;
  l->read = 1;
  l->stamp = stamp;
  l->names.clear();
  while (n != 0) {
    if (n < 0) {
      // Half a listing would be trusted as a whole one.
      l->read = 0;
      return fd != dir ? DROP(fd, -1) : -1;
    }
    for (ssize_t at = 0; at < n;) {
      struct dirent64* e = reinterpret_cast<struct dirent64*>(buf + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        l->names[UPPERNAME(name)].emplace_back(name);
    }
    if (size_t(n) + DIRENTMAX <= sizeof buf && (FSKIND(fd, dev) & FS_FILLSWHOLE))
      break;
    n = getdents64(fd, buf, sizeof buf);
  }
  if (fd != dir)
    close(fd);
  return 0;
}

// Opens directory-or-not n in cur without following a link: a directory
// for reading where it may be read (so it can be listed), anything else as
// a handle on the name.
static int OPENNAME(int cur, const char* n) {
  int fd = openat(cur, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno == ENOENT)
    return fd;
  return openat(cur, n, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The name in listing l for part: part itself when it is there, else its
// first case variant in byte order; "" when there is none.
static std::string LOOKUP(const LISTING& l, const std::string& part) {
  auto m = l.names.find(UPPERNAME(part));
  if (m == l.names.end())
    return "";
  const std::string* best = &m->second.front();
  for (const std::string& v : m->second) {
    if (v == part)
      return v;
    if (v < *best)
      best = &v;
  }
  return *best;
}

// One component to walk: a name, or the mark that a link's text has been
// walked and its owner is to be judged against what it led to.
struct STEP {
  std::string name;
  int blind;  // matched ignoring case
  int mark;
  uid_t owner;     // of the link, for a mark
  int given = -1;  // its place among the components given, or -1
};

// Opens component s of directory cur (identity st) without following a
// link: as a handle on the name (mode -1), or for real (a DOS_ mode). The
// exact name wins, else its case variant from the directory's listing. A
// known listing, or one that the walk is likely to need (prefer: the
// component before needed a variant), is asked first; a name it lacks, or
// names but that is gone, is looked up again for real before it counts as
// missing, since the board may have just made it. *name gets the name used.
static int OPENPART(int cur, const struct stat& st, const STEP& s, int mode, int prefer, std::string* name) {
  auto tryopen = [&](const std::string& n) {
    *name = n;
    return mode >= 0 ? int(FS.open(cur, n.c_str(), mode)) : OPENNAME(cur, n.c_str());
  };
  if (!s.blind || s.name == "." || s.name == "..")
    return tryopen(s.name);
  auto known = LISTINGS.find({st.st_dev, st.st_ino});
  int listed = 0, unlisted = 0;
  if (known == LISTINGS.end() && prefer) {
    known = LISTINGS.emplace(std::make_pair(st.st_dev, st.st_ino), LISTING()).first;
    if (LISTDIR(cur, st.st_dev, &known->second) == 0)
      listed = 1;
    else
      unlisted = errno;
  }
  if (known != LISTINGS.end() && known->second.read) {
    std::string m = LOOKUP(known->second, s.name);
    if (!m.empty()) {
      int fd = tryopen(m);
      if (fd >= 0 || errno != ENOENT)
        return fd;
    }
  }
  int fd = tryopen(s.name);
  if (fd >= 0 || errno != ENOENT || listed)
    return fd;
  // A directory that cannot be listed may hold the name in another case:
  // that is not "no such file", and the reason is the listing's.
  if (unlisted) {
    errno = unlisted;
    return -1;
  }
  LISTING& l = LISTINGS[{st.st_dev, st.st_ino}];
  if (l.read && !STALE(cur, st.st_dev, l)) {
    errno = ENOENT;
    return -1;
  }
  if (LISTDIR(cur, st.st_dev, &l) != 0)
    return -1;
  std::string m = LOOKUP(l, s.name);
  if (m.empty()) {
    errno = ENOENT;
    return -1;
  }
  return tryopen(m);
}

// Puts the components of host path text at the front of todo, in order.
static void PUSHTEXT(std::deque<STEP>* todo, const std::string& text, int blind) {
  std::deque<STEP> parts;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string::npos)
      j = text.size();
    if (j > i)
      parts.push_back({text.substr(i, j - i), blind, 0, 0});
    i = j + 1;
  }
  todo->insert(todo->begin(), parts.begin(), parts.end());
}

static int FOLLOWOK(uid_t link, uid_t target) { return link == geteuid() || link == target; }

// The directories the last walk went through, one for each component it
// was given, up to the first link; the next walk starts from the deepest
// one that the two paths share. They are held open, so nothing on the way
// is looked up by name again.
struct CHAIN {
  int anchor = 0;  // '/' or '.': where the walk started
  std::vector<std::pair<std::string, int>> keys;  // component, matched ignoring case
  std::vector<std::string> names;                 // the host's name it was found under
  std::vector<int> fds;
  std::vector<struct stat> sts;
  void Cut(size_t k) {
    while (fds.size() > k) {
      close(fds.back());
      fds.pop_back();
      sts.pop_back();
      keys.pop_back();
      names.pop_back();
    }
  }
};

static CHAIN LAST;

// How many of the first k kept directories still stand where they were
// found: a directory renamed, removed, restored from a copy or replaced by
// a link since is opened afresh, so nothing is written into one that no
// longer stands at the path the report names.
static size_t STANDING(size_t k) {
  for (size_t i = 0; i < k; i++) {
    struct stat now;
    int r = i == 0 ? fstatat(AT_FDCWD, ((LAST.anchor == '/' ? "/" : "./") + LAST.names[0]).c_str(), &now,
                             AT_SYMLINK_NOFOLLOW)
                   : fstatat(LAST.fds[i - 1], LAST.names[i].c_str(), &now, AT_SYMLINK_NOFOLLOW);
    if (r != 0 || now.st_dev != LAST.sts[i].st_dev || now.st_ino != LAST.sts[i].st_ino)
      return i;
  }
  return k;
}

static void FORGETCHAIN() {
  LAST.Cut(0);
  LAST.anchor = 0;
}

// Releases the walk's current directory (unless the chain keeps it), keeping
// errno, and returns r.
static int LEAVE(int cur, int own, int r) { return own ? DROP(cur, r) : r; }

int WALKOPEN(const HOSTWAY& way, int mode, int* out) {
  // The components as given: the start directory's own, then way's.
  std::deque<STEP> given;
  for (const std::string& p : way.parts)
    given.push_back({p, 1, 0, 0});
  PUSHTEXT(&given, way.start, 0);
  for (size_t i = 0; i < given.size();)
    if (given[i].name == ".")
      given.erase(given.begin() + long(i));
    else {
      given[i].given = int(i);
      i++;
    }
  int anchor = way.start[0] == '/' ? '/' : '.';
  size_t k = 0;
  if (LAST.anchor == anchor)
    while (k < LAST.keys.size() && k + 1 < given.size() && LAST.keys[k].first == given[k].name &&
           LAST.keys[k].second == given[k].blind)
      k++;
  k = STANDING(k);
  LAST.Cut(k);
  LAST.anchor = anchor;
  int cur, own;
  struct stat st;
  if (k > 0) {
    cur = LAST.fds[k - 1];
    st = LAST.sts[k - 1];
    own = 0;
  } else {
    cur = OPENNAME(AT_FDCWD, anchor == '/' ? "/" : ".");
    own = 1;
    if (cur < 0 || fstat(cur, &st) != 0)
      return DROP(cur, OPEN_FAILED);
  }
  std::deque<STEP> todo(given.begin() + long(k), given.end());
  int links = 0;
  // The last component needed a case variant: the next likely does too.
  int variant = 0;
  while (!todo.empty()) {
    STEP s = todo.front();
    todo.pop_front();
    if (s.mark) {
      if (!FOLLOWOK(s.owner, st.st_uid))
        return LEAVE(cur, own, OPEN_LINKREFUSED);
      continue;
    }
    if (s.name == ".")
      continue;
    int last = s.name != "..";
    for (const STEP& t : todo)
      if (!t.mark)
        last = 0;
    std::string name;
    if (last && links == 0) {
      // No link to judge: open the file itself; a link there shows as ELOOP.
      int fd = OPENPART(cur, st, s, mode, variant, &name);
      if (fd >= 0) {
        LEAVE(cur, own, 0);
        *out = fd;
        return OPEN_OK;
      }
      if (errno != ELOOP)
        return LEAVE(cur, own, (errno == EISDIR || errno == ENXIO) ? OPEN_NOTREG : OPEN_FAILED);
    }
    int next = OPENPART(cur, st, s, -1, variant, &name);
    variant = name != s.name;
    struct stat nst;
    if (next < 0 || fstat(next, &nst) != 0)
      return DROP(next, LEAVE(cur, own, OPEN_FAILED));
    if (S_ISLNK(nst.st_mode)) {
      char text[PATH_MAX];
      ssize_t n = ++links > MAXLINKS ? (errno = ELOOP, -1) : readlinkat(next, "", text, sizeof text);
      close(next);
      if (n <= 0 || size_t(n) >= sizeof text) {
        if (n >= 0)
          errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return LEAVE(cur, own, OPEN_FAILED);
      }
      todo.push_front({"", 0, 1, nst.st_uid});
      PUSHTEXT(&todo, std::string(text, size_t(n)), 0);
      if (text[0] == '/') {
        LEAVE(cur, own, 0);
        cur = OPENNAME(AT_FDCWD, "/");
        own = 1;
        if (cur < 0 || fstat(cur, &st) != 0)
          return DROP(cur, OPEN_FAILED);
      }
      continue;
    }
    if (last) {
      // What the walk ends at settles the links that led to it, before it
      // is opened for real.
      close(next);
      for (const STEP& t : todo)
        if (!FOLLOWOK(t.owner, nst.st_uid))
          return LEAVE(cur, own, OPEN_LINKREFUSED);
      int fd = int(FS.open(cur, name.c_str(), mode));
      if (fd < 0)
        return LEAVE(cur, own, (errno == EISDIR || errno == ENXIO) ? OPEN_NOTREG : OPEN_FAILED);
      LEAVE(cur, own, 0);
      *out = fd;
      return OPEN_OK;
    }
    if (!S_ISDIR(nst.st_mode)) {
      close(next);
      errno = ENOTDIR;
      return LEAVE(cur, own, OPEN_FAILED);
    }
    LEAVE(cur, own, 0);
    cur = next;
    st = nst;
    own = 1;
    // A plain directory, reached by the components given: the chain keeps it.
    if (links == 0 && s.given == int(LAST.fds.size())) {
      LAST.keys.push_back({s.name, s.blind});
      LAST.names.push_back(name);
      LAST.fds.push_back(next);
      LAST.sts.push_back(nst);
      own = 0;
    }
  }
  // The path names a directory.
  LEAVE(cur, own, 0);
  return OPEN_NOTREG;
}
