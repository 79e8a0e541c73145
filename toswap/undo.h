// /U: puts back the To names the newest run of the journal that is not yet
// undone changed, through the same pass as a readdressing run.
#ifndef TOSWAP_UNDO_H_
#define TOSWAP_UNDO_H_

// The undo run, after the banner: reports, and returns the exit status
// (1 when there is no journal or nothing left in it to undo).
int UNDO();

#endif  // TOSWAP_UNDO_H_
