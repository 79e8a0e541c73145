// The pass over one area's message header file.
#ifndef TOSWAP_PASS_H_
#define TOSWAP_PASS_H_

#include "toswap/fsys.h"
#include "toswap/layout.h"

// What a pass does to the records it reads: readdress them (READDRESSING),
// or put back the names a run of the journal changed (UNDOING, undo.cc).
struct CHANGER {
  // The offset of the first record at or after off the change may be for,
  // or -1 for none; null to read every record.
  FOFF (*next)(void* ctx, FOFF off);
  // The change record rec at off takes (an index), -1 for none, or -2 for
  // a record the pass passes over uncounted.
  int (*pick)(void* ctx, FOFF off, const unsigned char rec[REC_SIZE]);
  // Makes change e in rec; was gets the To name it had.
  void (*apply)(void* ctx, unsigned char* rec, int e, char was[32]);
  // Whether rec holds change e as made.
  int (*holds)(void* ctx, const unsigned char rec[REC_SIZE], int e);
  // Whether the journal gets each change before it is written.
  int journaled;
  // What the calls above work on, passed to each as ctx: the undo's
  // changes of the file the pass is in; none for a run's.
  void* ctx;
};
// A run's: every record addressed to an old name gets the new one.
extern const CHANGER READDRESSING;

// Reads the header file fh record by record and makes change's changes
// (in test mode only reports them); gtmail is its DOS path for the report,
// area its number in the area directory for the journal's lines. Stops
// between records when the run is to stop, and at the record the journal
// could not hold. Beside a DOSBox process the changes are read again once
// it lets go. When another file takes the path's place during the pass, fh
// is closed and the pass starts again in that one. Returns the file left
// open, for the caller to close.
SYSFILE HDRPASS(SYSFILE fh, const char* gtmail, int area, const CHANGER& change);

// Counts the header files whose flush failed after the pass wrote them:
// what they hold may not be on the disk.
extern int PASSUNSYNCED;

#endif  // TOSWAP_PASS_H_
