// DOS paths (drive letter, backslashes, any letter case) taken apart for
// the host.
#ifndef TOSWAP_DOSPATH_H_
#define TOSWAP_DOSPATH_H_

#include <string>
#include <vector>

// A DOS path as the host walks it: from the directory start, through parts.
struct HOSTWAY {
  std::string start;               // host directory: a drive's, "/" or "."
  std::vector<std::string> parts;  // components, matched ignoring case
  int badname = 0;                 // a part holds a byte no DOS name can hold
};

// Whether byte c can stand in no DOS file name: a control byte, or one of
// " * : < > ? | (wildcards and what the command line and Windows reserve).
// A path with such a name is a file that does not exist, on every host.
int DOSBADBYTE(char c);
// How many bytes s begins with that a DOS path takes (slashes too): s
// holds none other when s[DOSGOODSPAN(s)] is its NUL.
size_t DOSGOODSPAN(const char* s);

// Takes the DOS path dos apart. "X:" at the start takes the host directory
// from TOSWAP_DRIVE_X, and the drive is a boundary as on DOS: a ".." at its
// root stays there. A leading \ or / starts at the host's root, anything
// else at the current directory; these host paths keep "." and ".." for
// the host to give them their meaning. Returns SPLIT_DRIVEDIR (also when it
// names no drive), SPLIT_NODRIVE when the drive has no
// host directory, or on Windows (where an unset drive is the host's own)
// SPLIT_HOSTDRIVE; the upper-cased letter is then in *drive.
enum { SPLIT_DRIVEDIR = 0, SPLIT_NODRIVE = 1, SPLIT_HOSTDRIVE = 2 };
int SPLITDOS(const char* dos, HOSTWAY* way, char* drive);

// The drive letter (upper-cased) of a DOS path, or 0 when it names none.
char DOSDRIVE(const char* dos);

// ASCII upper case of c; other bytes as they are.
char DOSUPPER(char c);

#endif  // TOSWAP_DOSPATH_H_
