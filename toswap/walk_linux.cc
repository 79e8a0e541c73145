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

// The components of way as given, from the start directory's own to way's
// last: "." dropped, each numbered by its place among them (STEP::given).
static std::deque<STEP> GIVEN(const HOSTWAY& way) {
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
  return given;
}

// Opens anchor ("/" or ".") as the walk's current directory: *cur, owned, and
// its identity *st. Returns 0, or OPEN_FAILED (errno set).
static int OPENSTART(const char* anchor, int* cur, int* own, struct stat* st) {
  *cur = OPENNAME(AT_FDCWD, anchor);
  *own = 1;
  if (*cur < 0 || fstat(*cur, st) != 0)
    return DROP(*cur, OPEN_FAILED);
  return 0;
}

// The link step: link, open as a handle on its name (closed here), owned
// by owner, is the next component; its text goes in front of todo,
// followed by the mark that judges its owner against what it leads to. A
// text from the root starts the walk again there (*cur, *own, *st).
// Returns 0, or OPEN_FAILED (errno set; *cur is left for the caller).
static int FOLLOW(int link, uid_t owner, int* links, std::deque<STEP>* todo, int* cur, int* own,
                  struct stat* st) {
  char text[PATH_MAX];
  ssize_t n = ++*links > MAXLINKS ? (errno = ELOOP, -1) : readlinkat(link, "", text, sizeof text);
  close(link);
  if (n <= 0 || size_t(n) >= sizeof text) {
    if (n >= 0)
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return OPEN_FAILED;
  }
  todo->push_front({"", 0, 1, owner});
  PUSHTEXT(todo, std::string(text, size_t(n)), 0);
  if (text[0] != '/')
    return 0;
  LEAVE(*cur, *own, 0);
  int r = OPENSTART("/", cur, own, st);
  if (r != 0)
    *own = 0;  // (nothing left to release)
  return r;
}

// The last open: what the walk ends at (name in cur, identity nst)
// settles the links that led to it (the marks left in todo), and is then
// opened for real for mode. Releases cur. Returns OPEN_OK with *out set,
// or an OPEN_ code.
static int OPENLAST(int cur, int own, const std::string& name, const struct stat& nst,
                    const std::deque<STEP>& todo, int mode, int* out) {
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

// The security state machine: one component at a time from the deepest
// directory the last walk kept, each link judged before it is followed.
// It stays one routine (past 60 lines) so that every state the walk can be
// in, and every way out of it, is read in one place.
int WALKOPEN(const HOSTWAY& way, int mode, int* out) {
  std::deque<STEP> given = GIVEN(way);
  int anchor = way.start[0] == '/' ? '/' : '.';
  int cur, own = 0;
  struct stat st;
  size_t k = CHAINSTART(anchor, given, &cur, &st);
  if (k == 0 && OPENSTART(anchor == '/' ? "/" : ".", &cur, &own, &st) != 0)
    return OPEN_FAILED;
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
      if (FOLLOW(next, nst.st_uid, &links, &todo, &cur, &own, &st) != 0)
        return LEAVE(cur, own, OPEN_FAILED);
      continue;
    }
    if (last) {
      close(next);
      return OPENLAST(cur, own, name, nst, todo, mode, out);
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
