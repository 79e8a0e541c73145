// DOS paths (drive letter, backslashes, any letter case) mapped onto the host.
#ifndef TOSWAP_DOSPATH_H_
#define TOSWAP_DOSPATH_H_

#include <string>

// Maps the DOS path dos to a host path in *host. "X:" at the start takes the
// host directory from TOSWAP_DRIVE_X; a leading \ or / is host-absolute;
// anything else is relative to the current directory. Each component that
// does not exist as written is matched ignoring ASCII case (the first case
// variant in byte order wins). Returns 0, or 1 when the drive has no host
// directory (its upper-cased letter is then in *drive).
int HOSTPATH(const char* dos, std::string* host, char* drive);

// The drive letter (upper-cased) of a DOS path, or 0 when it names none.
char DOSDRIVE(const char* dos);

#endif  // TOSWAP_DOSPATH_H_
