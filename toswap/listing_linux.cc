// Names found ignoring case, as DOS finds them, at the cost of one listing
// per directory: the listings are remembered, and a directory is listed
// again only when it changed since.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toswap/dospath.h"
#include "toswap/fsys.h"
#include "toswap/walkparts.h"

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

void FORGETNAMES() { LISTINGS.clear(); }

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

// Opens component s of directory cur (identity st) without following a
// link: as a handle on the name (mode -1), or for real (a DOS_ mode). The
// exact name wins, else its case variant from the directory's listing. A
// known listing, or one that the walk is likely to need (prefer: the
// component before needed a variant), is asked first; a name it lacks, or
// names but that is gone, is looked up again for real before it counts as
// missing, since the board may have just made it. *name gets the name used.
int OPENPART(int cur, const struct stat& st, const STEP& s, int mode, int prefer, std::string* name) {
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
