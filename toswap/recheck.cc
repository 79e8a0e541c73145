// Beside a busy board: waiting for DOSBox to let go of a header file,
// making sure the file worked on is the one at its path, and reading the
// changes again until they are seen to hold.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/pass.h"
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
  SYSFILE nfd = -1;
  char drive;
  // A handle on the name is enough to tell that nothing changed.
  int o = OPENDOS(p->gtmail, DOS_LOOK, &nfd, &drive);
  int same = o == OPEN_OK ? SAMEFILE(p->fh, nfd) : -1;
  if (o == OPEN_OK)
    FS.close(nfd);
  WATCHSKIP();  // our own open, where the host tells one of a handle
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
  if (same == 1)
    FS.close(nfd);
  WATCHSKIP();  // our own opens and closes
  if (same == 1)
    return 0;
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
          OPENWHY(o, err), p->wrote ? "the changes listed for it may be lost" : "its changes were not made");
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

// Says that the change to the record now read as cur did not last, and
// takes it back from the count.
static void UNDONE(const unsigned char* cur) {
  OUT("** WARNING **: message %05d was written back by the board with its old name after it was"
      " readdressed: undone, not counted\n",
      MSGNUM(cur));
  TOTALDONE--;
  RUNSTATUS = 2;
}

// Decides a written record again that no longer reads as written (cur):
// readdressed again when it is still to be, through the same checks as a
// first write; its change is taken back when the board put another name
// there; one that holds the new name with other bytes changed stands.
// Returns 1 when it is settled (img updated), 0 when it is to be read again.
static int REDO(PASS* p, FOFF off, unsigned char* cur, std::array<unsigned char, REC_SIZE>* img) {
  char was[32];
  int e = SKIPREC(cur) ? -1 : PICKRDIR(cur);
  if (e < 0) {
    if (memcmp(cur + REC_TO, img->data() + REC_TO, REC_NAMELEN) != 0)
      UNDONE(cur);
    return 1;
  }
  int w = WRITEREC(p, off, cur, e, was, 1);
  if (w == W_WRITTEN) {
    memcpy(img->data(), cur, REC_SIZE);
    return 0;  // proven only by a quiet read
  }
  if (w == W_LEFT) {
    if (memcmp(cur + REC_TO, img->data() + REC_TO, REC_NAMELEN) != 0)
      UNDONE(cur);
  } else {
    TOTALDONE--;  // told by WRITEREC; the change reported for it did not last
  }
  return 1;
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
    TOUCHED();
    std::vector<std::array<unsigned char, REC_SIZE>> now(p->written.size());
    for (size_t i = 0; i < p->written.size(); i++)
      if (READAT(p->fh, now[i].data(), REC_SIZE, p->written[i].first) != REC_SIZE) {
        OUTPATH("** ERROR **: ", p->gtmail, ": read error: %s; the changes to this file are not proven\n",
                ERRTEXT(errno));
        RUNSTATUS = 2;
        return GO_STOP;
      }
    int quiet = !TOUCHED();
    WATCHOPENS(&p->holder);
    if (outoftime) {
      // What reads back otherwise did not last; the rest is not proven.
      for (size_t i = 0; i < p->written.size(); i++)
        if (memcmp(now[i].data() + REC_TO, p->written[i].second.data() + REC_TO, REC_NAMELEN) != 0)
          UNDONE(now[i].data());
      OUTPATH("** WARNING **: ", p->gtmail,
              " was opened by the board while it was being readdressed, and it did not let go in time:"
              " the changes that read back as made may still be undone; run again when the board has"
              " closed it\n");
      RUNSTATUS = 2;
      return GO_STOP;
    }
    if (p->holder.pid)
      continue;  // not while it holds the file: wait for it first
    int settled = 1;
    std::vector<std::pair<FOFF, std::array<unsigned char, REC_SIZE>>> left;
    for (size_t i = 0; i < p->written.size(); i++) {
      auto& w = p->written[i];
      if (memcmp(now[i].data(), w.second.data(), REC_SIZE) == 0) {
        left.push_back(w);
        continue;
      }
      settled = 0;
      if (!REDO(p, w.first, now[i].data(), &w.second))
        left.push_back(w);
    }
    p->written.swap(left);
    if ((settled && quiet) || p->written.empty() || STOPSIG)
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
