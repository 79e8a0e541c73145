// The program's exit statuses, on the bottom floor: every part that ends a
// run or an undo returns one. A stop by signal gives 128 + the signal's
// number.
#ifndef TOSWAP_EXIT_STATUS_H_
#define TOSWAP_EXIT_STATUS_H_

enum {
  EXIT_DONE = 0,     // the run went through
  EXIT_STOPPED = 1,  // stopped before any area was touched
  EXIT_FAILED = 2,   // went through, but a read, write or flush failed
};

#endif  // TOSWAP_EXIT_STATUS_H_
