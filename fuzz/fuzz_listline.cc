// Fuzz target: one readdressing list line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toswap/rdlist.h"

// Parses the input up to its first line feed, or all of it without one, and aborts on an unknown
// result code or an accepted entry with malformed names.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  char L1[NAMESIZE], R1[NAMESIZE];
  int r = PARSELIST(line.c_str(), long(line.size()), L1, R1);
  if (r < LIST_ENTRY || r > LIST_NAMELONG)
    abort();
  if (r == LIST_ENTRY) {
    size_t a = strlen(L1), b = strlen(R1);
    if (a == 0 || b == 0 || a > NAMEMAX || b > NAMEMAX)
      abort();
    if (L1[a - 1] == ' ' || R1[b - 1] == ' ' || R1[0] == ' ')
      abort();
    // Capitalising is idempotent.
    std::string again = L1;
    // Works on the copy, so L1 stays as PARSELIST left it for the comparison.
    CAPNAME(again.data());
    if (again != L1)
      abort();
  }
  return 0;
}
