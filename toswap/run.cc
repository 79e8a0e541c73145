#include "toswap/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#ifndef TOSWAP_DOS
#include <filesystem>
#include <string>
#include <system_error>
#endif

#include "toolkit/parse.h"
#include "toswap/areas.h"
#include "toswap/dospath.h"
#include "toswap/dostext.h"
#include "toswap/exit_status.h"
#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/outsys.h"
#include "toswap/rdlist.h"
#include "toswap/report.h"
#include "toswap/runend.h"
#include "toswap/state.h"
#include "toswap/undo.h"

static const char VERSION[] = "2.00";
static const char RELEASED[] = "June 24, 1990";

static const char USAGE[] =
    "usage: toswap [/T] [/Nlistfile] [/Aareafile]\n"
    "       toswap /U [/T] [/Aareafile]\n"
    "\n"
    "Readdresses stored messages: every message addressed to an old name in the\n"
    "readdressing list gets the new name, in each area of the area directory.\n"
    "\n"
    "  /T          test mode: report what would change, write nothing\n"
    "  /Nlistfile  readdressing list (default TOSWAP.BBS), one line a change:\n"
    "              old name > new name\n"
    "  /Aareafile  area directory file (default GTMDIR.BBS)\n"
    "  /U          undo: put back the names the newest run in the journal\n"
    "              (TOSWAP_JOURNAL) changed that is not undone yet\n"
    "\n"
    "  /?, /H      this text (also -?, -h, /help, -help, --help)\n"
    "  --version   the version line\n"
    "\n"
    "Switches start with / or -, in either letter case, and take their value\n"
    "right behind the letter; anything else is refused, and nothing is done.\n"
    "Both file names are taken relative to the BBS's home directory.\n"
    "\n"
    "Environment:\n"
    "  GTPATH          the BBS's home directory, a DOS path such as C:\\BBS\n"
    "  TOSWAP_JOURNAL  the journal of every change, for /U: a DOS path such as\n"
    "                  C:\\BBS\\TOSWAP.UND (unset: none is kept)\n"
#if defined(TOSWAP_DOS)
    // In DOS a drive is a drive, and nothing can be seen of other programs.
    "\n"
    "Exit status (ERRORLEVEL):\n"
    "  0    the run went through\n"
    "  1    stopped before any area was touched (missing file, unknown switch,\n"
    "       bad setting, too little memory)\n"
    "  2    went through, but a read, write or commit failed, or an area could\n"
    "       not be opened (see the report)\n"
    "  130  stopped by Ctrl-C or Ctrl-Break\n";
#else
#if defined(_WIN32)
    "  TOSWAP_DRIVE_X  the folder that stands for DOS drive X:, e.g.\n"
    "                  TOSWAP_DRIVE_C=D:\\dosbbs (unset: the host's own drive X:)\n"
#else
    "  TOSWAP_DRIVE_X  the host directory that stands for DOS drive X:,\n"
    "                  e.g. TOSWAP_DRIVE_C=/srv/bbs/c\n"
#endif
    "  TOSWAP_WAIT     seconds to wait in all for DOSBox to close a header file\n"
    "                  before its changes are left undone (default 60; 0: none)\n"
    "\n"
    "Exit status:\n"
    "  0    the run went through\n"
    "  1    stopped before any area was touched (missing file, unknown switch,\n"
    "       bad setting)\n"
    "  2    went through, but something failed: a read, write or flush, an area\n"
    "       that could not be opened (see the report)\n"
#if defined(_WIN32)
    "  129, 130  stopped by closing the console window, or by Ctrl-C or\n"
    "       Ctrl-Break\n";
#else
    "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM\n";
#endif
#endif

// Ends the run early; the report so far goes out first.
static int STOP(int status) {
  OUTFLUSH();
  return status;
}

// Builds base + name into path. Returns 0, or -1 when it would pass 79 characters.
static int BUILDPATH(char path[LINESIZE], const char* base, const char* name) {
  size_t a = strlen(base), b = strlen(name);
  if (a + b > LINEMAX)
    return -1;
  memcpy(path, base, a);
  memcpy(path + a, name, b + 1);
  return 0;
}

// Builds path from the base directory and the value of switch c, or dflt
// when it is absent. Returns 0, or 1 after saying what is too long.
static int SWITCHPATH(char c, const char* dflt, char path[LINESIZE], const char* what) {
  int16_t got = PARSE(c, LINE);
  if (got == 1) {
    OUT("** ERROR **: the value of switch %c is too long (more than 79 characters)\n", c);
    return 1;
  }
  if (BUILDPATH(path, GTPATH, got ? LINE : dflt) != 0) {
    OUT("** ERROR **: the %s path is too long (more than 79 characters)\n", what);
    return 1;
  }
  return 0;
}

// Says that a file could not be opened (outcome why of OPENDOS, errno err),
// and why: the system's reason for a file that is there, or the drive that
// is not set up or is the host's own.
#ifndef TOSWAP_DOS
// For a file not found on a drive whose TOSWAP_DRIVE_X is a relative path
// or names no directory: says which host path was tried, so that the sysop
// sees which setting is wrong.
static void TELLDRIVE(const char* path) {
  HOSTWAY way;
  char d = 0;
  if (SPLITDOS(path, &way, &d) != SPLIT_DRIVEDIR || (d = DOSDRIVE(path)) == 0)
    return;
  std::error_code ec;
  std::filesystem::path host(way.start);
  int relative = host.is_relative();
  if (!relative && std::filesystem::is_directory(host, ec))
    return;
  for (const std::string& part : way.parts)
    host /= part;
  OUT("Drive %c: is TOSWAP_DRIVE_%c=", d, d);
  OUTSAFES(way.start.c_str());
  OUT("%s: the file was looked for at ", relative ? ", a relative path" : ", which is no directory here");
  OUTSAFES(host.string().c_str());
  OUT("%s\n", relative ? ", from the current directory" : "");
}
#endif

static void NOFILE(const char* what, const char* path, int why, int err, char drive) {
  OUT("%s: ", what);
  OUTPATH("", path, " does not exist\n");
  if (why == OPEN_NOTREG || why == OPEN_LINKREFUSED || (why == OPEN_FAILED && !ERRMISSING(err)))
    OUTPATH("", path, ": %s\n", OPENWHY(why, err));
#ifdef TOSWAP_DOS
  if (why == OPEN_NODRIVE)
    OUT("Drive %c: is not there\n", drive);
#else
  if (why == OPEN_FAILED && ERRMISSING(err))
    TELLDRIVE(path);
  if (why == OPEN_NODRIVE)
    OUT("Drive %c: has no host directory: set TOSWAP_DRIVE_%c\n", drive, drive);
#endif
  else if (drive)
    OUT("Drive %c: is the host's own drive %c: (set TOSWAP_DRIVE_%c for an emulator's drive)\n",
        drive, drive, drive);
}

// Opens the file at path (the list or the area directory, told as what)
// for reading into *fd. Returns 0, or -1 after saying why it is not there.
static int OPENNAMED(const char* path, const char* what, SYSFILE* fd) {
  char drive;
  int o = OPENDOS(path, DOS_READ, fd, &drive);
  if (o == OPEN_OK)
    return 0;
  NOFILE(what, path, o, errno, drive);
  return -1;
}

// Takes TOSWAP_WAIT, the seconds the run may wait in all for an emulator
// to close a header file. Returns 0, or 1 after saying it is no number.
static int SETWAIT() {
  const char* v = getenv("TOSWAP_WAIT");
  if (v == nullptr || *v == '\0')
    return 0;
  long secs = 0;
  const char* p = v;
  for (; *p >= '0' && *p <= '9' && secs <= 999999; p++)
    secs = secs * 10 + (*p - '0');
  if (*p != '\0' || secs > 999999) {
    OUT("** ERROR **: TOSWAP_WAIT must be a whole number of seconds, up to 999999, not \"");
    OUTSAFES(v);
    OUT("\"\n");
    return 1;
  }
  WAITLEFT = secs * 1000;
  return 0;
}

// True when a is one of the ways to ask for help, in any letter case.
static int ISHELP(const char* a) {
  static const char* const HELP[] = {"/?", "-?", "/h", "-h", "/help", "-help", "--help"};
  for (const char* h : HELP)
    if (strcasecmp(a, h) == 0)
      return 1;
  return 0;
}

// Answers the help switches and --version. Returns 1 when one was given.
static int ASKED() {
  for (int i = 1; i < ARGC; i++) {
    const char* a = ARGV[i];
    if (ISHELP(a)) {
      OUTBYTES(USAGE, sizeof USAGE - 1);
      return 1;
    }
    if (!strcmp(a, "--version")) {
      OUT("TOSWAP v%s, released %s,   by Orbanek\n", VERSION, RELEASED);
      return 1;
    }
  }
  return 0;
}

// Whether a, which starts with "/" or "-", is a switch of this program:
// T, N or A as PARSE reads them (the letter, then any value), or a way to
// ask for help or the version.
static int KNOWNSWITCH(const char* a) {
  char c = a[1];
  if (c == 't' || c == 'T' || c == 'n' || c == 'N' || c == 'a' || c == 'A' || c == 'u' || c == 'U')
    return 1;
  return ISHELP(a) || !strcmp(a, "--version");
}

// Refuses the first argument that is none of our switches, before anything
// is opened: a sysop guessing at a switch for a dry run, or forgetting its
// slash (toswap T), must not get a real run. The program takes no operands,
// so one is always a mistake. Returns 1 when one was refused.
static int UNKNOWN() {
  for (int i = 1; i < ARGC; i++) {
    const char* a = ARGV[i];
    if (a[0] != '/' && a[0] != '-') {
      OUT("Unknown argument: ");
      OUTSAFES(a);
      OUT(" (switches start with / or - and take their value right behind the letter, as in"
          " /NLIST.BBS; /? lists them)\n");
      return 1;
    }
    if (!KNOWNSWITCH(a)) {
      OUT("Unknown switch: ");
      OUTSAFES(a);
      OUT(" (/? lists the switches)\n");
      return 1;
    }
  }
  return 0;
}

// Takes the BBS's home directory from GTPATH into GTPATH, with its closing
// backslash; *unset says whether it was set at all. Returns 0, or 1 after
// saying it is too long.
static int TAKEGTPATH(int* unset) {
  const char* env = getenv("GTPATH");
  if (env == nullptr)
    env = "";
  size_t n = strlen(env);
  *unset = n == 0;
  if (n + (n == 0 || env[n - 1] != '\\') > LINEMAX) {
    OUT("** ERROR **: GTPATH is too long (more than 79 characters with its closing \\)\n");
    return 1;
  }
  memcpy(GTPATH, env, n + 1);
  if (n == 0 || GTPATH[n - 1] != '\\')
    strcat(GTPATH, "\\");
  return 0;
}

// Opens the area directory file (/A, else GTMDIR.BBS) into *fd. Returns 0,
// or 1 after saying why it cannot be.
static int OPENAREAS(SYSFILE* fd) {
  return SWITCHPATH('A', "GTMDIR.BBS", GTMDIR, "Area Directory File") != 0 ||
         OPENNAMED(GTMDIR, "Area Directory File", fd) != 0;
}

// The text stream of the list file, then of the area directory file.
static DOSTEXT STREAM;

// Loads the readdressing list (/N, else TOSWAP.BBS). Returns 0, or 1 after
// saying why it cannot be (with a word on GTPATH when it was unset).
static int TAKELIST(int unset) {
  SYSFILE fd;
  if (SWITCHPATH('N', "TOSWAP.BBS", GTUSER, "Readdressing File") != 0)
    return 1;
  if (OPENNAMED(GTUSER, "Readdressing File", &fd) != 0) {
    // Where this happens is a cron job or a new shell, without the setting.
    if (unset)
      OUT("GTPATH is not set: the board's home directory is taken to be the root of the current drive\n");
    return 1;
  }
  DOSOPEN(&STREAM, fd);
  int bad = LOADLIST(&STREAM);
  FS.close(fd);
  return bad;
}

// Walks the areas of the area directory file open as fd, which it closes,
// with the journal held throughout, and ends the run.
static int RUNAREAS(SYSFILE fd) {
  // The journal is had (held, trusted, its own) before any record is
  // touched, and held to the run's end: one run or /U at a time.
  if (JOURNALPATH[0] && !TESTMODE) {
    int j = JOURNALOPEN();
    if (j != 0) {
      FS.close(fd);
      JOURNALEND();
      return STOP(j);
    }
  }
  // Find out now, before any record is touched, whether the report can be written.
  if (OUTFLUSH() != 0) {
    FS.close(fd);
    JOURNALEND();
    TELLLOST(RUNWORDS);
    return EXIT_FAILED;
  }
  DOSOPEN(&STREAM, fd);
  WALKAREAS(&STREAM);
  FS.close(fd);
  JOURNALEND();
  return ENDRUN(RUNWORDS, nullptr, nullptr);
}

int MAIN() {
  if (UNKNOWN())
    return STOP(EXIT_STOPPED);
  if (ASKED())
    return OUTFLUSH() == 0 ? EXIT_DONE : EXIT_FAILED;

  if (PARSE('T', LINE) != 0)
    TESTMODE = -1;
  OUT("TOSWAP v%s, released %s,   by Orbanek\n", VERSION, RELEASED);
  OUT("Re-Address Messages on this system\n");
  int unset;
  if (TAKEGTPATH(&unset) != 0 || SETWAIT() != 0 || JOURNALSETUP() != 0)
    return STOP(EXIT_STOPPED);
  SYSFILE fd;
  if (PARSE('U', LINE) != 0) {
    // /U writes only the header files that the area directory names.
    if (OPENAREAS(&fd) != 0)
      return STOP(EXIT_STOPPED);
    FS.close(fd);
    return STOP(UNDO());
  }
  if (TAKELIST(unset) != 0)
    return STOP(EXIT_STOPPED);
  OUT("\n");
  if (OPENAREAS(&fd) != 0)
    return STOP(EXIT_STOPPED);
  return RUNAREAS(fd);
}
