// Windows: the system's preferred generator through BCryptGenRandom.
#include "toolkit/osrandom.h"

#include <cstdlib>
#include <windows.h>
#include <bcrypt.h>

uint32_t OSRANDOM() {
  uint32_t v;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return v;
  abort();
}
