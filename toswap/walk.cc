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

#include "toswap/fsys.h"

long LISTINGSREAD = 0;

// A directory's names by their upper-case form; of several case variants,
// the first in byte order.
struct LISTING {
  int read = 0;
  std::unordered_map<std::string, std::string> names;
};
static std::map<std::pair<dev_t, ino_t>, LISTING> LISTINGS;

void FORGETLISTINGS() { LISTINGS.clear(); }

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
  uid_t owner;  // of the link, for a mark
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

int WALKOPEN(const HOSTWAY& way, int flags, int* out) {
  std::deque<STEP> todo;
  for (const std::string& p : way.parts)
    todo.push_back({p, 1, 0, 0});
  PUSHTEXT(&todo, way.start, 0);
  int cur = open(way.start[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (cur < 0 || fstat(cur, &st) != 0)
    return DROP(cur, OPEN_FAILED);
  int links = 0;
  while (!todo.empty()) {
    STEP s = todo.front();
    todo.pop_front();
    if (s.mark) {
      if (!FOLLOWOK(s.owner, st.st_uid))
        return DROP(cur, OPEN_LINKREFUSED);
      continue;
    }
    if (s.name == ".")
      continue;
    int last = s.name != "..";
    for (const STEP& t : todo)
      if (!t.mark)
        last = 0;
    std::string name;
    int next = OPENPART(cur, st, s, &name);
    struct stat nst;
    if (next < 0 || fstat(next, &nst) != 0)
      return DROP(next, DROP(cur, OPEN_FAILED));
    if (S_ISLNK(nst.st_mode)) {
      char text[PATH_MAX];
      ssize_t n = ++links > MAXLINKS ? (errno = ELOOP, -1) : readlinkat(next, "", text, sizeof text);
      close(next);
      if (n <= 0 || size_t(n) >= sizeof text) {
        if (n >= 0)
          errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return DROP(cur, OPEN_FAILED);
      }
      todo.push_front({"", 0, 1, nst.st_uid});
      PUSHTEXT(&todo, std::string(text, size_t(n)), 0);
      if (text[0] == '/') {
        close(cur);
        cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
          return DROP(cur, OPEN_LINKREFUSED);
      int fd = FS.openat(cur, name.c_str(), flags | O_NOFOLLOW);
      if (fd < 0)
        return DROP(cur, (errno == EISDIR || errno == ENXIO) ? OPEN_NOTREG : OPEN_FAILED);
      close(cur);
      *out = fd;
      return OPEN_OK;
    }
    if (!S_ISDIR(nst.st_mode)) {
      close(next);
      errno = ENOTDIR;
      return DROP(cur, OPEN_FAILED);
    }
    close(cur);
    cur = next;
    st = nst;
  }
  // The path names a directory.
  close(cur);
  return OPEN_NOTREG;
}
