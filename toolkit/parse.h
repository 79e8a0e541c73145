// Command-line switch lookup.
#ifndef TOOLKIT_PARSE_H_
#define TOOLKIT_PARSE_H_

#include <cstdint>
#include <span>

// The program's argument vector, kept for PARSE by SETARGS before MAIN starts.
extern int ARGC;
extern char** ARGV;

// Keeps the argument vector (program name first) for later PARSE calls.
void SETARGS(int argc, char** argv);

// Looks for switch letter c ("/c..." or "-c...", letter case-blind) among the
// arguments; the first match wins. Returns -1 and its value (the argument
// from its third character on) in s; 0 with s empty when there is no match;
// 1 with s empty when the value does not fit in s (it is never cut).
int16_t PARSE(char c, std::span<char> s);

#endif  // TOOLKIT_PARSE_H_
