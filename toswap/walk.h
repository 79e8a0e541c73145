// Opening a file by walking its path one component at a time, so that each
// symbolic link on the way is judged before it is followed, and names are
// found ignoring case at the cost of one listing per directory.
#ifndef TOSWAP_WALK_H_
#define TOSWAP_WALK_H_

#include "toswap/dospath.h"

// How many links a walk follows before it gives up (as the kernel does).
enum { MAXLINKS = 40 };

// Opens the file at the end of way for mode (a DOS_ value), with FS.open.
// The start directory's own components are matched exactly, way's parts
// exactly if they exist so, else ignoring ASCII case (the first variant in
// byte order wins). A link is followed only when it is owned by the user
// running the program or by the owner of what its text leads to; a link
// that leads nowhere is a missing file. Returns OPEN_OK with *fd set,
// OPEN_FAILED with errno set, OPEN_NOTREG when the path names a directory,
// or OPEN_LINKREFUSED (codes of fsys.h).
int WALKOPEN(const HOSTWAY& way, int mode, int* fd);

// Forgets the remembered listings and the directories the last walk went
// through (tests, between boards).
void FORGETLISTINGS();

#endif  // TOSWAP_WALK_H_
