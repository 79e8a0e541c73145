// Test fixture: tiny BBS trees in a temporary directory, and runs of the
// real program over them.
#ifndef TESTS_BOARD_H_
#define TESTS_BOARD_H_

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
};

struct Result {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
};

// Path of the toswap binary under test.
const char* TOSWAPBIN();

// Runs the program (or wrapper + program) and waits for it.
Result RUN(const RunOpts& o);

// The standard report pieces, with CR LF line ends.
std::string CRLF(const std::string& text);
extern const char BANNER[];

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

#endif  // TESTS_BOARD_H_
