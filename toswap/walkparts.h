// The parts of a Linux path walk (walk_linux.cc), each in a file of its
// own: names found ignoring case through remembered listings
// (listing_linux.cc), and the directories kept open from one walk to the
// next (chain_linux.cc). The walk itself judges each link on the way.
#ifndef TOSWAP_WALKPARTS_H_
#define TOSWAP_WALKPARTS_H_

#include <cerrno>
#include <cstddef>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// One component to walk: a name, or the mark that a link's text has been
// walked and its owner is to be judged against what it led to.
struct STEP {
  std::string name;
  int blind;  // matched ignoring case
  int mark;
  uid_t owner;     // of the link, for a mark
  int given = -1;  // its place among the components given, or -1
};

// Closes fd, keeping errno, and returns r.
inline int DROP(int fd, int r) {
  int err = errno;
  if (fd >= 0)
    close(fd);
  errno = err;
  return r;
}

// Opens directory-or-not n in cur without following a link: a directory
// for reading where it may be read (so it can be listed), anything else as
// a handle on the name.
inline int OPENNAME(int cur, const char* n) {
  int fd = openat(cur, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno == ENOENT)
    return fd;
  return openat(cur, n, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Directory listings read so far (a directory is listed when a name in it
// must be found ignoring case, and again only when a name is not in the
// remembered listing and the directory has changed since it was read).
extern long LISTINGSREAD;

// Opens component s of directory cur (identity st) without following a
// link: as a handle on the name (mode -1), or for real (a DOS_ mode). The
// exact name wins, else its case variant from the directory's listing.
// *name gets the name used. prefer: the component before needed a variant,
// so this one likely does too (its directory is listed first).
int OPENPART(int cur, const struct stat& st, const STEP& s, int mode, int prefer, std::string* name);

// Forgets the remembered listings.
void FORGETNAMES();

// The deepest directory the last walk kept that the components given (from
// anchor '/' or '.') share with it and that still stands where it was
// found, in *dir and *st; the chain lets go of the rest. Returns how many
// components it covers (0: none, *dir and *st unset).
size_t CHAINSTART(int anchor, const std::deque<STEP>& given, int* dir, struct stat* st);

// Keeps directory fd (identity st), found as name for component s, as the
// next of the chain when s is the next component given. Returns 1 when the
// chain keeps it (and closes it later), 0 when the caller still owns it.
int CHAINKEEP(const STEP& s, const std::string& name, int fd, const struct stat& st);

// Lets go of every directory the chain keeps.
void FORGETCHAIN();

#endif  // TOSWAP_WALKPARTS_H_
