// The directories a walk went through, kept open for the next walk: a
// board's areas share most of their paths, and a kept directory is not
// looked up by name again (but is checked to still stand where it was).
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "toswap/walkparts.h"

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

void FORGETCHAIN() {
  LAST.Cut(0);
  LAST.anchor = 0;
}

size_t CHAINSTART(int anchor, const std::deque<STEP>& given, int* dir, struct stat* st) {
  size_t k = 0;
  if (LAST.anchor == anchor)
    while (k < LAST.keys.size() && k + 1 < given.size() && LAST.keys[k].first == given[k].name &&
           LAST.keys[k].second == given[k].blind)
      k++;
  k = STANDING(k);
  LAST.Cut(k);
  LAST.anchor = anchor;
  if (k > 0) {
    *dir = LAST.fds[k - 1];
    *st = LAST.sts[k - 1];
  }
  return k;
}

int CHAINKEEP(const STEP& s, const std::string& name, int fd, const struct stat& st) {
  if (s.given != int(LAST.fds.size()))
    return 0;
  LAST.keys.push_back({s.name, s.blind});
  LAST.names.push_back(name);
  LAST.fds.push_back(fd);
  LAST.sts.push_back(st);
  return 1;
}
