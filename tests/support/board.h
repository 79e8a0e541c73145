// Test fixture: tiny BBS trees in a temporary directory, and runs of the
// real program over them.
#ifndef TESTS_SUPPORT_BOARD_H_
#define TESTS_SUPPORT_BOARD_H_

#include <cstdint>
#include <string>
#include <vector>

// One 128-byte message header record. The bytes the program must carry
// through untouched get a pattern of their own.
struct Rec {
  int num = 1;
  std::string from = "Sender";
  std::string to;
  std::string subj = "Subject";
  unsigned flag1 = 0, flag2 = 0;
};
std::string REC(const Rec& r);

// The same record with its To name replaced as the program does: the new
// name and its NUL over the field, the rest of the field left as it was.
std::string READDRESSED(std::string rec, const std::string& to);

// Records of the simulated live board: record i at version v, addressed to
// "Old Name" (a target) or "Someone", every other byte derived from (i, v)
// so a record mixed from two writes shows.
std::string LIVEREC(int i, int v, bool target);
// True when rec is a whole live-board record: as the board wrote it, or
// that record readdressed to "New Name".
bool LIVEWHOLE(const std::string& rec);

// A temporary directory, removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes (creating directories on the way) the file at rel, a host path.
  void Write(const std::string& rel, const std::string& bytes) const;
  std::string Read(const std::string& rel) const;
  std::string Full(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string READFILE(const std::string& path);
void WRITEFILE(const std::string& path, const std::string& bytes);

// How to run the program.
struct RunOpts {
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value; the environment holds nothing else
  std::string cwd;               // empty: stay where we are
  std::string stdout_path;       // empty: captured in Result::out
  bool as_nobody = false;        // when root, drop to the unprivileged user first
  std::string binary;            // empty: the toswap under test
  std::vector<std::string> wrapper;  // e.g. strace and its options, before the program
  size_t read_limit = 0;         // nonzero: stop reading the output after this much and close it
  std::vector<int> ignored;      // signals the program starts with ignored, as under nohup
  bool nonblock_out = false;     // the captured output is a non-blocking pipe
  int stdout_fd = -1;            // >= 0: standard output is this descriptor (a terminal, say)
};

struct Result {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
};

// The arguments for a run with switch sw, or none when sw is "" (an empty
// argument is refused like any other that is no switch).
std::vector<std::string> SWITCHES(const char* sw);

// Path of the toswap binary under test.
const char* TOSWAPBIN();

// Runs the program (or wrapper + program) and waits for it.
Result RUN(const RunOpts& o);

// A program started by START and not yet waited for; out reads what it
// writes (standard output unless stdout_fd or stdout_path took that).
struct Child {
  int pid = -1;
  int out = -1;          // a descriptor (on Windows, one of the C library's)
  intptr_t process = 0;  // Windows: the process's HANDLE
};
Child START(const RunOpts& o);
// Reads the rest of c's output (up to o.read_limit) and waits for it.
Result FINISH(Child c, const RunOpts& o);

// True when the programs under test run under a user-mode emulator (a
// cross build), where /proc shows the emulator and strace traces it.
bool EMULATED();
#define NATIVE(why) \
  if (EMULATED())   \
  GTEST_SKIP() << "under a user-mode emulator " << why

// Sets the test process's own environment variable name (nullptr: unsets it).
void SETENV(const char* name, const char* value);

// True when the tool is on the PATH.
bool HAVE(const char* tool);
#define NEED(tool) \
  if (!HAVE(tool)) \
  GTEST_SKIP() << tool << " is not installed (.ci/run installs it)"

// The standard report pieces, with CR LF line ends.
std::string CRLF(const std::string& text);
extern const char BANNER[];
extern const char TESTLINE[];
// The two report lines of a readdressed message, and the totals.
std::string MSGLINES(int num, const std::string& from, const std::string& subj, const std::string& was,
                     const std::string& now);
std::string TOTALS(long checked, long done);

// The journal's text. JOURNALHEAD is its first line, with its CR LF.
// CHECKED(line) is the line as the journal holds it: line (no line end),
// a space, its CRC-32 in 8 upper-case hex digits, CR LF. UNCHECKED(text)
// is the journal text with the check of every line taken off where it
// matches, and " <- BAD CHECK" put at the end of a line where it does
// not; the first line is kept as it is. So tests write and compare the
// lines as a reader sees them.
extern const char JOURNALHEAD[];
std::string CHECKED(const std::string& line);
// The CRC-32 of bytes in 8 upper-case hex digits, as the journal has it.
std::string CRCHEX(const std::string& bytes);
std::string UNCHECKED(const std::string& text);
// The journal text as UNCHECKED gives it, with its dates and times as "D T".
std::string UNDATED(const std::string& text);

// What the program says of drive d when TOSWAP_DRIVE_d is unset: after a
// list or area file that does not exist, and for an area on it. Windows
// takes the host's own drive, where the test's files do not exist.
std::string NODRIVELINE(char d);
std::string NODRIVEAREA(char d);

// What is wrong with help, the /? text of a build for platform ("Linux",
// "Windows" or "DOS"), beside mine, this build's: "" when nothing. They
// must agree up to the environment; after it, help names only what applies
// on its platform, and no line is wider than 79 columns.
std::string HELPFAULTS(const std::string& mine, const std::string& help, const std::string& platform);

// A board under one TempDir: drive C: is the directory, the BBS home is C:\BBS.
struct Board {
  TempDir dir;
  std::vector<std::string> Env() const;
  // The list file and area directory as text (LF line ends become CR LF).
  void List(const std::string& text) const { dir.Write("BBS/TOSWAP.BBS", CRLF(text)); }
  void Areas(const std::string& text) const { dir.Write("BBS/GTMDIR.BBS", CRLF(text)); }
  // Writes records into MSG/<area>/MESSAGE.CTL.
  void Msgs(const std::string& area, const std::vector<std::string>& recs) const;
  std::string Ctl(const std::string& area) const { return dir.Read("MSG/" + area + "/MESSAGE.CTL"); }
  std::string CtlPath(const std::string& area) const { return dir.Full("MSG/" + area + "/MESSAGE.CTL"); }
  Result Run(std::vector<std::string> args = {}) const;
};

// A random board, the same for a seed: areas of random records addressed
// to names of a list that readdresses some of them (a > b and b > c too).
// list2 gets a second list, for a second run.
void RANDOMBOARD(unsigned seed, const Board& b, std::string* list2);

#endif  // TESTS_SUPPORT_BOARD_H_
