// The operating system's random source, behind one routine per host.
#ifndef TOOLKIT_OSRANDOM_H_
#define TOOLKIT_OSRANDOM_H_

#include <cstdint>

// 32 random bits from the operating system. A password must never come
// from a guessable source, so when none can be had the program stops.
uint32_t OSRANDOM();

#endif  // TOOLKIT_OSRANDOM_H_
