// The walk along a host path, one component at a time, so that each
// symbolic link on the way is judged before it is followed: what the link
// rule allows is decided here; names are found by listing_linux.cc and the
// directories kept by chain_linux.cc.
#include "toswap/walk.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "toswap/fsys.h"
#include "toswap/walkparts.h"

void FORGETLISTINGS() {
  FORGETNAMES();
  FORGETCHAIN();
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
  int cur, own;
  struct stat st;
  size_t k = CHAINSTART(anchor, given, &cur, &st);
  if (k > 0) {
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
    if (links == 0 && CHAINKEEP(s, name, next, nst))
      own = 0;
  }
  // The path names a directory.
  LEAVE(cur, own, 0);
  return OPEN_NOTREG;
}
