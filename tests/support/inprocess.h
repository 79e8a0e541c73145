// Runs of the program with the journal set: in the test's own process, so
// that a test can watch or fault its calls through the file-system seam
// (FS), and as a process of its own.
#ifndef TESTS_SUPPORT_INPROCESS_H_
#define TESTS_SUPPORT_INPROCESS_H_

#include <string>
#include <vector>

#include "tests/support/board.h"

// Runs the program here on board b with args, its journal C:\BBS\TOSWAP.UND
// and no waits: the report comes back in out. Returns the exit status. FS
// as the test set it serves the run; the real calls are back after it.
int INPROCESS(const Board& b, std::vector<std::string> args, std::string* out);

// Puts back what runs here leave: the real calls, the environment they
// set, the list and the state.
void INPROCESSDONE();

// Runs the program (a process of its own, as RUN does, with o's options)
// on board b with args and the journal journal, a DOS path.
Result JRUN(const Board& b, std::vector<std::string> args = {}, const std::string& journal = "C:\\BBS\\TOSWAP.UND",
            RunOpts o = {});

#endif  // TESTS_SUPPORT_INPROCESS_H_
