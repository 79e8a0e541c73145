// toswap: readdresses the stored messages of a BBS.
#include "toolkit/parse.h"
#include "toswap/run.h"
#include "toswap/stop.h"

int main(int argc, char** argv) {
  SETARGS(argc, argv);
  SETSIGNALS();
  return MAIN();
}
