// Beside a busy board: waiting for DOSBox to let go of a header file,
// making sure the file worked on is the one at its path, and reading the
// changes again until they are seen to hold. Below the pass (pass.cc),
// above one record's write (rewrite.cc).
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/msgid.h"
#include "toswap/passfile.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"

void TELLHOLDER(const char* lead, const PASS* p, const HOLDER& h, const char* tail) {
  if (h.pid < 0) {
    OUTPATH(lead, p->gtmail, " may be open in DOSBox: there is no telling (");
    OUTSAFES(h.name);
    OUT(")%s\n", tail);
    return;
  }
  OUTPATH(lead, p->gtmail, " is open in ");
  OUTSAFES(h.name);
  OUT(" (pid %d)%s\n", h.pid, tail);
}

// Waits for the DOSBox process holding the file to close it, out of what
// is left of the run's TOSWAP_WAIT. Returns 1 once it has; 0 when the time
// ran out (the rest of the pass is then only reported) or a stop came.
static int WAITHOLDER(PASS* p) {
  if (WAITLEFT <= 0) {
    p->gaveup = p->holder;
    RUNSTATUS = 2;
    return 0;
  }
  TELLHOLDER("** WAITING **: ", p, p->holder, "; waiting for it to be closed");
  OUTFLUSH();
  long waited = 0;
  int closed = WAITCLOSED(&p->holder, WAITLEFT, &waited);
  WAITLEFT = waited < WAITLEFT ? WAITLEFT - waited : 0;
  if (!closed && !STOPSIG) {
    p->gaveup = p->holder;
    RUNSTATUS = 2;
  }
  return closed;
}

int PATHMOVED(PASS* p) {
  // Where no two files can be told apart, the file at the path is the file
  // worked on: a look that needs a handle must not cry a loss.
  if (!CANTELLFILES)
    return 0;
  SYSFILE nfd = -1;
  char drive;
  // A handle on the name is enough to tell that nothing changed.
  int o = OPENDOS(p->gtmail, DOS_LOOK, &nfd, &drive);
  int same = o == OPEN_OK ? SAMEFILE(p->fh, nfd) : -1;
  if (o == OPEN_OK)
    FS.close(nfd);
  if (same == 1)
    return 0;
  int64_t start = NOWMS();
  // A packer removes the old file a moment before it renames the new one.
  while ((o = OPENDOS(p->gtmail, DOS_RDWR, &nfd, &drive)) == OPEN_FAILED && ERRMISSING(errno) &&
         NOWMS() - start < LOCKWAIT_MS)
    SLEEPMS(10);
  int err = errno;
  same = o == OPEN_OK ? SAMEFILE(p->fh, nfd) : -1;
  if (same != 1 && o == OPEN_OK)
    err = errno;
  if (same == 1) {
    FS.close(nfd);
    return 0;
  }
  if (same == 0) {
    OUTPATH("** WARNING **: ", p->gtmail, " was replaced by another program during the pass: %s\n",
            p->wrote ? "the changes listed for it so far went to the old file and count only where the"
                       " new one holds them; the pass starts again in the file now there"
                     : "the pass starts again in the file now there");
    p->next = nfd;
    return 1;
  }
  if (o == OPEN_OK)
    FS.close(nfd);
  OUTPATH("** ERROR **: ", p->gtmail, ": the file at this path cannot be opened again (%s): %s\n",
          OPENWHY(o, err),
          p->wrote ? "the changes listed for it are not counted, and may be lost" : "its changes were not made");
  RUNSTATUS = 2;
  p->pathgone = 1;
  return -1;
}

int LETGO(PASS* p) {
  p->seen = 1;
  if (!WAITHOLDER(p))
    return GO_STOP;
  int m = PATHMOVED(p);
  return m == 0 ? GO_ON : m > 0 ? GO_AGAIN : GO_STOP;
}

// Says that the board wrote the record now read as cur back with its old
// name, so the change did not last, and takes it back from the count.
static void WRITTENBACK(const unsigned char* cur) {
  OUT("** WARNING **: message %05d was written back by the board with its old name after it was"
      " readdressed: undone, not counted\n",
      MSGNUM(cur));
  TOTALCHANGED--;
  RUNSTATUS = 2;
}

// Says that message w, written beside DOSBox, is nowhere in the file now
// (beyond its end when shrank), and takes its change back from the count.
static void NOTHELD(const PASS* p, const WRITTEN& w, int shrank) {
  OUTPATH("** WARNING **: ", p->gtmail, ": message %05d is no longer in the file (%s): its change is not counted\n",
          MSGNUM(w.img.data()), shrank ? "the file shrank" : "the board moved or removed it");
  TOTALCHANGED--;
  RUNSTATUS = 2;
}

// Decides a written record again that no longer reads as written (cur):
// readdressed again when it is still to be, through the same checks as a
// first write; its change is taken back when the board put another name
// there; one that holds the new name with other bytes changed stands.
// Returns 1 when it is settled (img updated), 0 when it is to be read again.
static int REDO(PASS* p, FOFF off, unsigned char* cur, std::array<unsigned char, REC_SIZE>* img) {
  char was[32];
  int e = p->change->pick(p->change->ctx, off, cur);
  if (e < 0) {
    if (memcmp(cur + REC_TO, img->data() + REC_TO, REC_NAMELEN) != 0)
      WRITTENBACK(cur);
    return 1;
  }
  int w = WRITEREC(p, off, cur, &e, was, 1);
  if (w == W_WRITTEN) {
    memcpy(img->data(), cur, REC_SIZE);
    return 0;  // proven only by a read after a look that finds nobody holding the file
  }
  if (w == W_LEFT) {
    if (memcmp(cur + REC_TO, img->data() + REC_TO, REC_NAMELEN) != 0)
      WRITTENBACK(cur);
  } else {
    TOTALCHANGED--;  // told by WRITEREC; the change reported for it did not last
  }
  return 1;
}

typedef std::array<unsigned char, REC_SIZE> IMG;
// How a written record reads back: where its message was written, or moved
// elsewhere in the file (both found); not found, or beyond the file's end.
enum { R_FOUND = 0, R_MOVED = 1, R_SHRANK = 2 };

// Reads every record written beside DOSBox again into now, at the place
// its message stands: a board or tool that sorts or packs the file may
// have moved it (its offset is then updated). gone[i] is R_MOVED or
// R_SHRANK for one that is nowhere in the file. Returns 0, or -1 when a
// read failed (told; the changes are then not counted).
static int READBACK(PASS* p, std::vector<IMG>* now, std::vector<char>* gone) {
  size_t n = p->written.size();
  now->assign(n, IMG());
  gone->assign(n, R_FOUND);
  std::vector<std::pair<uint64_t, FOFF>> index;
  int moved = 0, r = 0;
  for (size_t i = 0; i < n && r >= 0; i++) {
    const WRITTEN& w = p->written[i];
    ssize_t k = READAT(p->fh, (*now)[i].data(), REC_SIZE, w.off);
    r = k < 0 ? -1 : 0;
    if (k >= 0 && (k < REC_SIZE || !SAMEMSG((*now)[i].data(), w.img.data()))) {
      (*gone)[i] = k < REC_SIZE ? R_SHRANK : R_MOVED;
      moved = 1;
    }
  }
  if (r == 0 && moved)
    r = MSGINDEX(p->fh, &index);
  if (r != 0) {
    OUTPATH("** ERROR **: ", p->gtmail, ": read error: %s; the changes to this file are not proven, not counted\n",
            ERRTEXT(errno));
    TOTALCHANGED -= long(n);
    RUNSTATUS = 2;
    return -1;
  }
  for (size_t i = 0; i < n && moved; i++) {
    WRITTEN& w = p->written[i];
    if ((*gone)[i] == R_FOUND)
      continue;
    IMG rec;
    FOFF at = TAKEMSG(p->fh, &index, MSGID(w.img.data()), rec.data(),
                      [&w](const unsigned char* r) { return SAMEMSG(r, w.img.data()); });
    if (at >= 0) {
      w.off = at;
      (*now)[i] = rec;
      (*gone)[i] = R_FOUND;
    }
  }
  return 0;
}

// Decides every written record on how it read back (now, gone): one the
// board changed is decided again (REDO); one nowhere in the file is taken
// back from the count once the reads were quiet. Returns 1 when every one
// read as written.
static int SETTLE(PASS* p, std::vector<IMG>& now, const std::vector<char>& gone, int quiet) {
  int settled = 1;
  std::vector<WRITTEN> left;
  for (size_t i = 0; i < p->written.size(); i++) {
    WRITTEN& w = p->written[i];
    if (gone[i] != R_FOUND) {
      settled = 0;
      if (quiet)
        NOTHELD(p, w, gone[i] == R_SHRANK);
      else
        left.push_back(w);
    } else if (memcmp(now[i].data(), w.img.data(), REC_SIZE) == 0) {
      left.push_back(w);
    } else {
      settled = 0;
      if (!REDO(p, w.off, now[i].data(), &w.img))
        left.push_back(w);
    }
  }
  p->written.swap(left);
  return settled;
}

// Out of time: what reads back otherwise did not last, or is gone; the
// rest is not proven. Always GO_STOP.
static int OUTOFTIME(PASS* p, const std::vector<IMG>& now, const std::vector<char>& gone) {
  for (size_t i = 0; i < p->written.size(); i++)
    if (gone[i] != R_FOUND)
      NOTHELD(p, p->written[i], gone[i] == R_SHRANK);
    else if (memcmp(now[i].data() + REC_TO, p->written[i].img.data() + REC_TO, REC_NAMELEN) != 0)
      WRITTENBACK(now[i].data());
  OUTPATH("** WARNING **: ", p->gtmail,
          " was opened by the board while it was being readdressed, and it did not let go in time:"
          " the changes that read back as made may still be undone; run again when the board has"
          " closed it\n");
  RUNSTATUS = 2;
  return GO_STOP;
}

int RECHECK(PASS* p) {
  int outoftime = 0;
  for (;;) {
    WATCHOPENS(&p->holder);
    if (p->holder.pid && !outoftime) {
      int go = LETGO(p);
      if (go == GO_AGAIN || STOPSIG || (go == GO_STOP && !p->gaveup.pid))
        return go;
      outoftime = go == GO_STOP;
    }
    // Nobody holds the file now, after every write of ours: whoever opens
    // it from here on reads our changes, so a copy written back later is
    // no stale one. (The kernel tells an open just before it gives the
    // descriptor: a look between the two finds nobody, and the look after
    // a write that followed it is then made afresh; see LOOKAGAIN.)
    TOUCHED();
    std::vector<IMG> now;
    std::vector<char> gone;
    if (READBACK(p, &now, &gone) != 0)
      return GO_STOP;
    // Quiet when nobody opened or wrote the file during the reads: only
    // then does a message missing from it count as gone.
    int quiet = !TOUCHED();
    if (outoftime)
      return OUTOFTIME(p, now, gone);
    if (SETTLE(p, now, gone, quiet) || p->written.empty() || STOPSIG)
      return GO_ON;
    // Someone is at the file: let it settle, out of the run's time to wait.
    if (WAITLEFT <= 0) {
      outoftime = 1;
      continue;
    }
    SLEEPMS(20);
    WAITLEFT = WAITLEFT > 20 ? WAITLEFT - 20 : 0;
  }
}
