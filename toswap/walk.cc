#include "toswap/walk.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toswap/fsys.h"

long LISTINGSREAD = 0;

// A directory's names by their upper-case form; of several case variants,
// the first in byte order.
struct LISTING {
  int read = 0;
  std::unordered_map<std::string, std::string> names;
};
static std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;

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

// Reads the names of directory dir (a descriptor of it) into *l.
static int LISTDIR(int dir, LISTING* l) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return -1;
  }
  LISTINGSREAD++;
  l->read = 1;
  l->names.clear();
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    auto [it, fresh] = l->names.emplace(UPPERNAME(n), n);
    if (!fresh && n < it->second)
      it->second = n;
  }
  closedir(d);
  return 0;
}

// The name in directory dir (whose identity is st) that matches part
// ignoring case: from the remembered listing, or from a fresh one when
// fresh is set or there is none yet (*listed then tells); "" when none.
static std::string MATCH(int dir, const struct stat& st, const std::string& part, int fresh, int* listed) {
  LISTING& l = LISTINGS[{st.st_dev, st.st_ino}];
  *listed = 0;
  if (fresh || !l.read) {
    if (LISTDIR(dir, &l) != 0)
      return "";
    *listed = 1;
  }
  auto m = l.names.find(UPPERNAME(part));
  return m == l.names.end() ? "" : m->second;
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
// link: the exact name, else its case variant from the directory's
// listing. *name gets the name used.
static int OPENPART(int cur, const struct stat& st, const STEP& s, std::string* name) {
  *name = s.name;
  int fd = openat(cur, name->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || !s.blind || s.name == "." || s.name == "..")
    return fd;
  int listed = 0;
  for (int fresh = 0; fresh < 2; fresh++) {
    // What the remembered listing lacks (or names but is gone) is looked
    // up again for real before it counts as missing: the board may have
    // just made it.
    if (fresh && listed)
      break;
    std::string m = MATCH(cur, st, s.name, fresh, &listed);
    if (m.empty())
      continue;
    *name = m;
    fd = openat(cur, m.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
      return fd;
  }
  errno = ENOENT;
  return -1;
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

// Closes fd, keeping errno, and returns r.
static int DROP(int fd, int r) {
  int err = errno;
  if (fd >= 0)
    close(fd);
  errno = err;
  return r;
}

// The directories the last walk went through, one for each component it
// was given, up to the first link; the next walk starts from the deepest
// one that the two paths share. They are held open, so nothing on the way
// is looked up by name again.
struct CHAIN {
  int anchor = 0;  // '/' or '.': where the walk started
  std::vector<std::pair<std::string, int>> keys;  // component, matched ignoring case
  std::vector<int> fds;
  std::vector<struct stat> sts;
  void Cut(size_t k) {
    while (fds.size() > k) {
      close(fds.back());
      fds.pop_back();
      sts.pop_back();
      keys.pop_back();
    }
  }
};
static CHAIN LAST;

static void FORGETCHAIN() {
  LAST.Cut(0);
  LAST.anchor = 0;
}

// Releases the walk's current directory (unless the chain keeps it), keeping
// errno, and returns r.
static int LEAVE(int cur, int own, int r) { return own ? DROP(cur, r) : r; }

// Opens the last component name of directory cur (identity st) for real,
// when no link on the way waits to be judged: the exact name, else its case
// variant. Returns the descriptor, or -1 with errno (ELOOP: it is a link).
static int OPENLAST(int cur, const struct stat& st, const STEP& s, int flags) {
  int fd = FS.openat(cur, s.name.c_str(), flags | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT || !s.blind)
    return fd;
  for (int fresh = 0, listed = 0; fresh < 2 && !(fresh && listed); fresh++) {
    std::string m = MATCH(cur, st, s.name, fresh, &listed);
    if (m.empty())
      continue;
    fd = FS.openat(cur, m.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT)
      return fd;
  }
  errno = ENOENT;
  return -1;
}

int WALKOPEN(const HOSTWAY& way, int flags, int* out) {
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
  LAST.Cut(k);
  LAST.anchor = anchor;
  int cur, own;
  struct stat st;
  if (k > 0) {
    cur = LAST.fds[k - 1];
    st = LAST.sts[k - 1];
    own = 0;
  } else {
    cur = open(anchor == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    own = 1;
    if (cur < 0 || fstat(cur, &st) != 0)
      return DROP(cur, OPEN_FAILED);
  }
  std::deque<STEP> todo(given.begin() + long(k), given.end());
  int links = 0;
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
    if (last && links == 0) {
      // No link to judge: open the file itself; a link there shows as ELOOP.
      int fd = OPENLAST(cur, st, s, flags);
      if (fd >= 0) {
        LEAVE(cur, own, 0);
        *out = fd;
        return OPEN_OK;
      }
      if (errno != ELOOP)
        return LEAVE(cur, own, (errno == EISDIR || errno == ENXIO) ? OPEN_NOTREG : OPEN_FAILED);
    }
    std::string name;
    int next = OPENPART(cur, st, s, &name);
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
        cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
      int fd = FS.openat(cur, name.c_str(), flags | O_NOFOLLOW);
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
      LAST.fds.push_back(next);
      LAST.sts.push_back(nst);
      own = 0;
    }
  }
  // The path names a directory.
  LEAVE(cur, own, 0);
  return OPEN_NOTREG;
}
