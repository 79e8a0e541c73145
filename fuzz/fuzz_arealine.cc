// Fuzz target: one area directory line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toswap/areas.h"

// Cuts the input to LINEMAX bytes, blanks its line ends and aborts when what PARSEAREA hands back
// breaks its bounds; lines ISAREALINE turns down are not parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char line[LINESIZE];
  size_t n = size < size_t(LINEMAX) ? size : size_t(LINEMAX);
  memcpy(line, data, n);
  line[n] = '\0';
  for (size_t i = 0; i < n; i++)
    if (line[i] == '\n' || line[i] == '\r')
      line[i] = ' ';
  if (!ISAREALINE(line))
    return 0;
  char level[LEVELSIZE], mdir[LINESIZE];
  char* name = nullptr;
  int r = PARSEAREA(line, level, mdir, &name);
  // The name must point into line itself; line + n, the closing NUL, passes as an empty name.
  if (name < line || name > line + n || strlen(level) >= LEVELSIZE)
    abort();
  if (r == AREA_OK) {
    size_t m = strlen(mdir);
    if (m == 0 || m > LINEMAX || mdir[m - 1] != '\\')
      abort();
  }
  return 0;
}
