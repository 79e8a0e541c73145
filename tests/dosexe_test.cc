// TOSWAP.EXE, the DOS build, run by real DOSBox from a batch file, as a
// board's event runs it: each board, odd ones and random ones among them,
// is run through it and through the build under test, and the reports, exit
// statuses and files must be the same byte for byte. One DOSBox start runs
// every case, mounting each board as C: in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/dosboard.h"

namespace {

namespace fs = std::filesystem;

// One case: a board made in a directory, and the arguments of the run.
struct Case {
  std::string what;
  std::function<void(const std::string&)> make;
  std::vector<std::string> args;
  std::vector<std::string> env = {};  // NAME=value, set for this run only (GTPATH among them)
};

void PUT(const std::string& dir, const std::string& rel, const std::string& bytes) {
  fs::create_directories(fs::path(dir + "/" + rel).parent_path());
  WRITEFILE(dir + "/" + rel, bytes);
}

// The sample board of the repository.
void SAMPLE(const std::string& dir) { fs::copy(SAMPLEDIR, dir, fs::copy_options::recursive); }

// A board with lines and records of every odd kind the two builds must
// read alike.
void ODD(const std::string& dir) {
  std::string list = "\xef\xbb\xbfjohn smith>jon smythe\r\n   \r\n>>>\r\nno arrow\r\na > b > c\r\n" +
                     std::string(30, 'x') + " > y\r\nx > " + std::string(90, 'z') + "\r\nname\0x > n\r\n";
  list.insert(list.find("name") + 4, 1, '\0');
  PUT(dir, "BBS/TOSWAP.BBS", list);
  PUT(dir, "BBS/GTMDIR.BBS",
      "10 C:\\MSG\\GEN\\ General Chat\r\n \r\n 1 C:\\MSG\\GEN\\ Space\r\n10\t+C:\\MSG\\GEN\tTabbed Name Here\r\n"
      "10 C:\\MSG\\NONE\\ No file\r\n10 C:\\MSG\\DIR\\ Directory\r\n10 C:\\MSG\\" +
      std::string(70, 'L') + " Long\r\n;x C:\\MSG\\A?B\\ Wild\r\nlonely\r\n10 +*+ No letters\r\n");
  std::string gen = REC({1, "Sysop", "ALL", "Welcome"}) + REC({2, "Mary", "John Smith", "Modems"}) +
                    REC({3, "Ann", "John Smith", "Barred", 1, 0}) + REC({4, "Ann", "A", "Short"}) +
                    REC({-3, "Bob", "John Smith", std::string(40, 'S')}) + REC({5, "Ann", std::string(31, 'q'), "x"}) +
                    std::string(100, 'Z');
  PUT(dir, "MSG/GEN/MESSAGE.CTL", gen);
  fs::create_directories(dir + "/MSG/DIR/MESSAGE.CTL");
}

// A full list: 500 entries and one past them.
void FULL(const std::string& dir) {
  std::string list;
  for (int i = 1; i <= 501; i++)
    list += "name" + std::to_string(i) + " > new" + std::to_string(i) + "\r\n";
  PUT(dir, "BBS/TOSWAP.BBS", list);
  PUT(dir, "BBS/GTMDIR.BBS", "1 C:\\MSG\\M\\ M\r\n");
  PUT(dir, "MSG/M/MESSAGE.CTL",
      REC({1, "F", "Name1", "S"}) + REC({2, "F", "Name500", "S"}) + REC({3, "F", "Name501", "S"}));
}

// One area with more changes than the DOS build's memory would hold were
// anything kept a change, and a list of 200 entries.
void MANY(const std::string& dir) {
  std::string list;
  for (int i = 1; i <= 200; i++)
    list += "name" + std::to_string(i) + " > new" + std::to_string(i) + "\r\n";
  PUT(dir, "BBS/TOSWAP.BBS", list);
  PUT(dir, "BBS/GTMDIR.BBS", "1 C:\\MSG\\M\\ M\r\n");
  std::string recs;
  for (int i = 0; i < 1100; i++)
    recs += REC({i + 1, "F", "Name" + std::to_string(1 + i % 200), "S"});
  PUT(dir, "MSG/M/MESSAGE.CTL", recs);
}

// Two boards on one drive: C:\BBS2 is the one GTPATH names, C:\BBS another
// whose list would readdress the same messages to other names.
void TWOBOARDS(const std::string& dir) {
  SAMPLE(dir);
  fs::copy(dir + "/BBS", dir + "/BBS2", fs::copy_options::recursive);
  PUT(dir, "BBS/TOSWAP.BBS", "john smith > wrong board\r\n");
}

// 21 variables of 45 characters ahead of GTPATH, over 1 KiB, as an event batch
// may have them.
std::vector<std::string> BIGENV() {
  std::vector<std::string> env;
  for (int i = 0; i < 21; i++)
    env.push_back("PAD" + std::to_string(i + 10) + "=" + std::string(45, char('A' + i)));
  env.push_back("GTPATH=C:\\BBS2");
  return env;
}

// Files where directories of a path should be: an area's, and the list's.
void FILEFORDIR(const std::string& dir) {
  SAMPLE(dir);
  PUT(dir, "MSG/FILE", "x");
  PUT(dir, "BBS/GTMDIR.BBS", "1 C:\\MSG\\FILE\\ File\r\n2 C:\\MSG\\GENERAL\\ General\r\n");
}

// A random board, the same for a seed: areas, names and flags at random.
void RANDOM(unsigned seed, const std::string& dir) {
  std::mt19937 g(seed);
  auto pick = [&](int n) { return int(g() % unsigned(n)); };
  const char* names[] = {"john smith", "mary jones", "jim brown", "sue", "al", "pat o'neill"};
  std::string list;
  for (int i = 0, n = 1 + pick(5); i < n; i++)
    list += std::string(names[pick(6)]) + " > " + names[pick(6)] + " " + std::to_string(i) + "\r\n";
  PUT(dir, "BBS/TOSWAP.BBS", list);
  std::string areas;
  for (int a = 0, n = 1 + pick(4); a < n; a++) {
    std::string d = "A" + std::to_string(a);
    areas += std::to_string(pick(100)) + " C:\\MSG\\" + d + "\\ Area " + std::to_string(a) + "\r\n";
    std::string recs;
    for (int r = 0, m = pick(30); r < m; r++) {
      const char* to[] = {"John Smith", "Mary Jones", "Jim Brown", "Sue", "Al", "O'neill", "ALL"};
      recs += REC({pick(30000), "Someone", to[pick(7)], "Subject " + std::to_string(r), unsigned(pick(8) == 0),
                   unsigned(pick(8) == 0)});
    }
    if (pick(5) != 0)
      PUT(dir, "MSG/" + d + "/MESSAGE.CTL", recs + std::string(size_t(pick(3) == 0 ? 50 : 0), 'T'));
  }
  PUT(dir, "BBS/GTMDIR.BBS", areas);
}

// An area on drive Q:, which DOSBox has not, beside one that is there.
void QDRIVE(const std::string& dir) {
  SAMPLE(dir);
  PUT(dir, "BBS/QAREA.BBS", "1 Q:\\MSG\\ Gone\r\n2 C:\\MSG\\GENERAL\\ General\r\n");
  PUT(dir, "BBS/TOSWAP.BBS", "nobody here > somebody\r\n");
}

// Cases only DOS can show, with what it must say: devices stand in every
// directory there.
struct DosOnly {
  std::vector<std::string> args;
  void (*make)(const std::string&);
  std::string report;  // after the banner, unless it stops before one
  int status;
  bool banner = true;
  std::string env = "";  // NAME=value, set for this run only
};
const DosOnly DOSONLY[] = {
    {{"/NNUL"}, SAMPLE, "Readdressing File: C:\\BBS\\NUL does not exist\r\nC:\\BBS\\NUL: not a regular file\r\n", 1},
    {{"/ACON"}, SAMPLE,
     "\r\nArea Directory File: C:\\BBS\\CON does not exist\r\nC:\\BBS\\CON: not a regular file\r\n", 1},
    // A command tail DOS may have cut: its end might have been a /T.
    {{"/N" + std::string(118, 'X'), "/A", "/T"}, SAMPLE,
     "** ERROR **: the command line is 126 characters or more, so DOS may have cut its end; shorten it (nothing"
     " was done)\r\n",
     1, false},
    // A value longer than the program holds is refused, never shortened.
    {{}, SAMPLE, "** ERROR **: the environment variable GTPATH is too long (more than 255 characters)\r\n", 1, true,
     "GTPATH=C:\\" + std::string(300, 'G')},
    // A drive that is not there: named, and the area passed over as on the
    // hosts (where it is a drive with no host directory).
    {{"/AQAREA.BBS"}, QDRIVE,
     "\r\n\r\n    1:  Gone\r\n** WARNING **: Area skipped: drive Q: is not there\r\n\r\n    2:  General\r\n"
     "\r\nTotal messages checked    :      6\r\nTotal messages readdressed:      0\r\n",
     0},
};

std::vector<Case> CASES() {
  std::vector<Case> all = {
      {"sample, test mode", SAMPLE, {"/T"}},
      {"sample", SAMPLE, {}},
      {"version", SAMPLE, {"--version"}},
      {"help", SAMPLE, {"/?"}},
      {"unknown switch", SAMPLE, {"/X"}},
      {"missing list", SAMPLE, {"/NNOPE.BBS"}},
      {"list is a directory", SAMPLE, {"/N"}},
      {"missing area file", SAMPLE, {"-aNONE.BBS"}},
      {"odd lines and records", ODD, {}},
      {"500 entries", FULL, {}},
      {"1,100 changes in one area", MANY, {}},
      {"1,100 changes in one area, test mode", MANY, {"/T"}},
      {"a large environment before GTPATH", TWOBOARDS, {}, BIGENV()},
      {"an area's directory is a file", FILEFORDIR, {}},
      {"the list's directory is a file", FILEFORDIR, {"/NGTMDIR.BBS\\X"}},
  };
  for (unsigned seed = 1; seed <= 20; seed++)
    all.push_back({"random board " + std::to_string(seed),
                   [seed](const std::string& d) { RANDOM(seed, d); }, seed % 3 == 0 ? std::vector<std::string>{"/T"}
                                                                                    : std::vector<std::string>{}});
  return all;
}

// Every file under dir, by its path inside it, with its bytes.
std::vector<std::pair<std::string, std::string>> FILES(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      got.push_back({fs::relative(e.path(), dir).string(), READFILE(e.path().string())});
  std::sort(got.begin(), got.end());
  return got;
}

// The emulators the DOS cases run under.
enum Emu { DOSBOX, DOSBOXX };

// Whether the emulator's own words say DOSBox-X's wasm build died as a
// program ended: Node's line for an exception nobody caught, thrown in the
// emulator's own script (dist/wdosbox-x.js, line 1: it is one line), which
// Node follows with that line. That, and nothing else, is worth a second
// try: a batch that ends any other way, or a wrong report, fails.
bool EMULATORDIED(const std::string& said) {
  static const std::regex died(R"((^|\n)[^\n]*/emulators/dist/wdosbox-x\.js:\d+\n)");
  return std::regex_search(said, died);
}

// Runs the batch dos/E/RUN.BAT under emu, E: being dos/E; true when it
// finished. DOSBox mounts the host's directories; DOSBox-X gets the whole
// tree in its own file system (tests/dosboxx/run.js) and gives it back.
// *died is set when DOSBox-X itself died (EMULATORDIED). DOSBox runs as
// dos/dosbox.conf says, DOSBox-X at the speed cycles names; DOSBox for at
// most seconds, when given (DOSBox-X for 240).
bool RUNBATCH(Emu emu, const TempDir& dos, std::string* why, bool* died, const std::string& cycles = "max",
              int seconds = 0) {
  Result r;
  if (emu == DOSBOX) {
    r = RUNDOSBOX(dos, {"mount e " + dos.Full("E"), "e:", "CALL RUN.BAT"}, seconds);
  } else {
    RunOpts o;
    o.stdout_path = dos.Full("emu.out");
    o.binary = NODEJS;
    o.args = {DOSBOXXDIR "/run.js", EMULATORSDIR, dos.path(), "240", cycles};
    r = RUN(o);
  }
  // Its standard error comes back in r.out, its standard output in emu.out.
  std::string said = READFILE(dos.Full("emu.out")) + r.out;
  *died = emu == DOSBOXX && EMULATORDIED(said);
  *why = "status " + std::to_string(r.status) + ", the emulator's last words: " +
         said.substr(said.size() > 1500 ? said.size() - 1500 : 0);
  return fs::exists(dos.Full("E/DONE.TXT"));
}

// Every case through TOSWAP.EXE under emu and through this build: the same
// report, exit status and files, byte for byte; and the DOS-only cases'
// own reports. One emulator start runs them all, each board C: in turn.
void COMPAREALL(Emu emu) {
  std::vector<Case> cases = CASES();
  TempDir dos, here;
  // Where a batch mounts a directory of the tree: its host path for
  // DOSBox, its path in the tree for DOSBox-X.
  auto at = [&](const std::string& k) { return emu == DOSBOX ? dos.Full(k) : k; };
  // E: holds the program, the batch and what the runs leave.
  EDRIVE(dos, TOSWAP_DOS_EXE);
  WRITEFILE(dos.Full("E/DONE.IN"), "done\r\n");
  std::string bat = "@echo off\r\nSET GTPATH=C:\\BBS\r\n";
  for (size_t i = 0; i < cases.size(); i++) {
    std::string k = std::to_string(i);
    cases[i].make(dos.Full("C" + k));
    cases[i].make(here.Full("C" + k));
    std::string args;
    for (auto& a : cases[i].args)
      args += " " + a;
    bat += "mount c " + at("C" + k) + " > NUL\r\n";
    for (auto& e : cases[i].env)
      bat += "SET " + e + "\r\n";
    bat += "E:\\TOSWAP.EXE" + args + " > E:\\R" + k + ".TXT\r\n";
    for (auto& e : cases[i].env)
      bat += "SET " + e.substr(0, e.find('=')) + "=\r\n";
    if (!cases[i].env.empty())
      bat += "SET GTPATH=C:\\BBS\r\n";
    bat += STATUSTO(k, {3, 2, 1});
    bat += "mount -u c > NUL\r\n";
  }
  for (size_t j = 0; j < std::size(DOSONLY); j++) {
    std::string k = "D" + std::to_string(j);
    DOSONLY[j].make(dos.Full(k));
    std::string args;
    for (auto& a : DOSONLY[j].args)
      args += " " + a;
    bat += "mount c " + at(k) + " > NUL\r\n";
    if (!DOSONLY[j].env.empty())
      bat += "SET " + DOSONLY[j].env + "\r\n";
    bat += "E:\\TOSWAP.EXE" + args + " > E:\\R" + k + ".TXT\r\n";
    bat += STATUSTO(k, {2, 1}) + "mount -u c > NUL\r\nSET GTPATH=C:\\BBS\r\n";
  }
  bat += "COPY E:\\DONE.IN E:\\DONE.TXT > NUL\r\n";
  WRITEFILE(dos.Full("E/RUN.BAT"), bat);

  std::string why;
  bool died = false;
  if (!RUNBATCH(emu, dos, &why, &died)) {
    // DOSBox-X's wasm build at times dies as a program ends (in its own
    // DOS_CloseFile); the tree is then as it was, and it runs once more.
    // Any other end of the batch is a failure.
    ASSERT_TRUE(died) << "the batch did not finish: " << why;
    std::printf("DOSBox-X itself died before the batch finished (%s); running it once more\n", why.c_str());
    ASSERT_TRUE(RUNBATCH(emu, dos, &why, &died)) << "the batch did not finish: " << why;
  }

  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    std::string k = std::to_string(i);
    RunOpts o;
    // The case's own settings, GTPATH among them, stand before the usual one.
    o.env = cases[i].env;
    o.env.push_back("TOSWAP_DRIVE_C=" + here.Full("C" + k));
    o.env.push_back("GTPATH=C:\\BBS");
    o.args = cases[i].args;
    Result want = RUN(o);
    std::string got = READFILE(dos.Full("E/R" + k + ".TXT"));
    // Help names what applies in DOS.
    if (cases[i].args == std::vector<std::string>{"/?"})
      EXPECT_EQ("", HELPFAULTS(want.out, got, "DOS")) << got;
    else
      EXPECT_EQ(want.out, got);
    EXPECT_EQ(std::to_string(want.status), STATUS(dos.Full("E/S" + k + ".TXT")));
    EXPECT_EQ(FILES(here.Full("C" + k)), FILES(dos.Full("C" + k)));
  }
  for (size_t j = 0; j < std::size(DOSONLY); j++) {
    std::string k = "D" + std::to_string(j);
    SCOPED_TRACE(DOSONLY[j].args.empty() ? DOSONLY[j].env.substr(0, 20) : DOSONLY[j].args[0]);
    EXPECT_EQ((DOSONLY[j].banner ? std::string(BANNER) : std::string()) + DOSONLY[j].report,
              READFILE(dos.Full("E/R" + k + ".TXT")));
    EXPECT_EQ(std::to_string(DOSONLY[j].status), STATUS(dos.Full("E/S" + k + ".TXT")));
  }
}

TEST(DosExe, SameReportsStatusesAndFilesAsThisBuild) {
  if (std::string(TOSWAP_DOS_EXE).empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  if (!HAVE("dosbox"))
    GTEST_SKIP() << "dosbox is not installed (.ci/run installs it)";
  NATIVE("the native build compares it; DOSBox runs on the build machine");
  ASSERT_TRUE(fs::exists(TOSWAP_DOS_EXE)) << TOSWAP_DOS_EXE << " is not built";
  COMPAREALL(DOSBOX);
}

TEST(DosExe, SameUnderDosboxX) {
  if (std::string(TOSWAP_DOS_EXE).empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NATIVE("the native build compares it; DOSBox-X runs on the build machine");
  if (std::string(NODEJS).empty())
    GTEST_SKIP() << "node is not installed (.ci/run installs it)";
  if (!fs::exists(EMULATORSDIR "/dist/emulators.js"))
    GTEST_SKIP() << "the npm package emulators is not in " << EMULATORSDIR << " (.ci/run installs it)";
  ASSERT_TRUE(fs::exists(TOSWAP_DOS_EXE)) << TOSWAP_DOS_EXE << " is not built";
  COMPAREALL(DOSBOXX);
}

// The manual in the DOS package is one for DOS: DOS text a DOS screen
// shows whole, with what DOS needs, and nothing of the hosts.
TEST(DosExe, TheManualIsForDos) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  std::string path = fs::path(exe).replace_filename("TOSWAP.TXT").string();
  ASSERT_TRUE(fs::exists(path)) << path << " is not built";
  std::string text = READFILE(path);
  size_t line = 1;
  for (size_t at = 0; at < text.size(); line++) {
    size_t end = text.find('\n', at);
    ASSERT_NE(std::string::npos, end) << "line " << line << " has no line end";
    ASSERT_TRUE(end > at && text[end - 1] == '\r') << "line " << line << " does not end in CR LF";
    EXPECT_LE(end - 1 - at, 79u) << "line " << line << ": " << text.substr(at, end - 1 - at);
    at = end + 1;
  }
  for (const char* wanted : {"80386", "FILES=", "KiB", "ERRORLEVEL 2", "SET GTPATH=", "Ctrl-C", "Sharing violation"})
    EXPECT_NE(std::string::npos, text.find(wanted)) << wanted;
  for (const char* foreign : {"/proc", "SIGTERM", "SIGINT", "TOSWAP_DRIVE", "TOSWAP_WAIT", "flock", "/srv"})
    EXPECT_EQ(std::string::npos, text.find(foreign)) << foreign;
}

// The journal moves with the board: DOS writes the lines this build writes,
// and each undoes what the other did.
TEST(DosExe, TheJournalAndItsUndoAreTheSameInDosAndOnTheHost) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NATIVE("the native build compares it; DOSBox runs on the build machine");
  TempDir d;
  SAMPLE(d.Full("DOSRUN"));
  SAMPLE(d.Full("HOSTRUN"));
  SAMPLE(d.Full("ORIG"));
  auto host = [&](const char* dir, std::vector<std::string> args) {
    RunOpts o;
    o.env = {"TOSWAP_DRIVE_C=" + d.Full(dir), "GTPATH=C:\\BBS", "TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND"};
    o.args = args;
    return RUN(o);
  };
  ASSERT_EQ(0, host("HOSTRUN", {}).status);
  std::string hostjournal = READFILE(d.Full("HOSTRUN/BBS/TOSWAP.UND"));
  EDRIVE(d, exe);
  RUNBAT(d, "@echo off\r\nSET GTPATH=C:\\BBS\r\nSET TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND\r\n"
            "mount c " + d.Full("DOSRUN") + " > NUL\r\nE:\\TOSWAP.EXE > E:\\R1.TXT\r\n" + STATUSTO("1", {2, 1}) +
            "mount -u c > NUL\r\nmount c " + d.Full("HOSTRUN") + " > NUL\r\nE:\\TOSWAP.EXE /U > E:\\R2.TXT\r\n" +
            STATUSTO("2", {2, 1}));
  EXPECT_EQ("0", STATUS(d.Full("E/S1.TXT"))) << READFILE(d.Full("E/R1.TXT"));
  EXPECT_EQ("0", STATUS(d.Full("E/S2.TXT"))) << READFILE(d.Full("E/R2.TXT"));
  EXPECT_EQ(UNDATED(hostjournal), UNDATED(READFILE(d.Full("DOSRUN/BBS/TOSWAP.UND"))));
  // DOS took back the host's run, and marked it so.
  EXPECT_EQ(UNDATED(hostjournal) + "UNDONE 1 D T 0\r\n", UNDATED(READFILE(d.Full("HOSTRUN/BBS/TOSWAP.UND"))));
  // The host takes back DOS's.
  EXPECT_EQ(0, host("DOSRUN", {"/U"}).status);
  for (const char* dir : {"DOSRUN", "HOSTRUN"}) {
    fs::remove(d.Full(std::string(dir) + "/BBS/TOSWAP.UND"));
    EXPECT_EQ(FILES(d.Full("ORIG")), FILES(d.Full(dir))) << dir;
  }
}

// A run of more changes, over more files, than DOS's memory holds at once:
// /U puts them back a part at a time, and every file is as it was.
TEST(DosExe, AnUndoLargerThanItsMemoryGoesBackInParts) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NATIVE("DOSBox runs on the build machine");
  TempDir d;
  const int areas = 90, per = 12;  // 1,080 changes in 90 files
  std::string dirfile;
  for (int a = 0; a < areas; a++) {
    char name[16];
    snprintf(name, sizeof name, "A%02d", a);
    dirfile += std::to_string(a + 1) + " C:\\MSG\\" + name + "\\ Area " + name + "\r\n";
    std::string recs;
    for (int i = 0; i < per + 2; i++)
      recs += REC({i + 1, "Sender", i < per ? "Old Name" : "Someone", "Subject " + std::to_string(i)});
    for (const char* top : {"ORIG", "C"}) {
      fs::create_directories(d.Full(std::string(top) + "/MSG/" + name));
      WRITEFILE(d.Full(std::string(top) + "/MSG/" + name + "/MESSAGE.CTL"), recs);
    }
  }
  for (const char* top : {"ORIG", "C"}) {
    fs::create_directories(d.Full(std::string(top) + "/BBS"));
    WRITEFILE(d.Full(std::string(top) + "/BBS/TOSWAP.BBS"), "old name > A New Name\r\n");
    WRITEFILE(d.Full(std::string(top) + "/BBS/GTMDIR.BBS"), dirfile);
  }
  EDRIVE(d, exe);
  RUNBAT(d, "@echo off\r\nSET GTPATH=C:\\BBS\r\nSET TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND\r\n"
            "E:\\TOSWAP.EXE > E:\\R1.TXT\r\n" + STATUSTO("1", {2, 1}) +
            "E:\\TOSWAP.EXE /U > E:\\R2.TXT\r\n" + STATUSTO("2", {2, 1}),
         {"mount c " + d.Full("C")});
  std::string run = READFILE(d.Full("E/R1.TXT")), undo = READFILE(d.Full("E/R2.TXT"));
  EXPECT_EQ("0", STATUS(d.Full("E/S1.TXT"))) << run;
  EXPECT_NE(std::string::npos, run.find("Total messages readdressed:   1080")) << run;
  EXPECT_EQ("0", STATUS(d.Full("E/S2.TXT"))) << undo;
  EXPECT_NE(std::string::npos, undo.find("Total messages restored   :   1080")) << undo;
  EXPECT_NE(std::string::npos, READFILE(d.Full("C/BBS/TOSWAP.UND")).find("\r\nUNDONE 1 "));
  fs::remove(d.Full("C/BBS/TOSWAP.UND"));
  EXPECT_EQ(FILES(d.Full("ORIG")), FILES(d.Full("C")));
}

TEST(DosExe, AReadOnlyFileOnAFatDiskIsNotWritten) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NEED("mkfs.fat");
  NEED("mcopy");
  NATIVE("DOSBox runs on the build machine");
  // A floppy image made with mtools: on it DOSBox keeps the read-only
  // attribute but lets a program write the file all the same.
  TempDir d;
  std::string img = d.Full("A.IMG"), rec = REC({1, "F", "A", "S"});
  WRITEFILE(d.Full("TOSWAP.BBS"), "a > b\r\n");
  WRITEFILE(d.Full("GTMDIR.BBS"), "1 A:\\MSG\\RO\\ Read only\r\n2 A:\\MSG\\RW\\ Writable\r\n");
  WRITEFILE(d.Full("MESSAGE.CTL"), rec);
  std::string m = "MTOOLS_SKIP_CHECK=1 ", i = " -i " + img + " ";
  std::string cmd = "mkfs.fat -C " + img + " 1440 >/dev/null && " + m + "mmd" + i + "::BBS ::MSG ::MSG/RO ::MSG/RW && " +
                    m + "mcopy" + i + d.Full("TOSWAP.BBS") + " " + d.Full("GTMDIR.BBS") + " ::BBS/ && " + m + "mcopy" + i +
                    d.Full("MESSAGE.CTL") + " ::MSG/RO/ && " + m + "mcopy" + i + d.Full("MESSAGE.CTL") + " ::MSG/RW/ && " +
                    m + "mattrib" + i + "+r ::MSG/RO/MESSAGE.CTL";
  ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  EDRIVE(d, exe);
  // (DOSBox makes a redirection's file even where IF does not run the command.)
  RUNBAT(d, "@echo off\r\nSET GTPATH=A:\\BBS\r\nE:\\TOSWAP.EXE > E:\\R.TXT\r\n"
            "IF ERRORLEVEL 1 GOTO FAILED\r\nGOTO END\r\n:FAILED\r\nECHO 1 > E:\\S.TXT\r\n:END\r\n",
         {"imgmount a " + img + " -t floppy"}, nullptr);
  // As the host builds treat a file that cannot be written: the sysop's
  // protection, told, and no failure.
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  Read only\r\n** WARNING **: Area skipped: A:\\MSG\\RO\\MESSAGE.CTL:"
                " Access denied\r\n\r\n    2:  Writable\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1),
            READFILE(d.Full("E/R.TXT")));
  EXPECT_FALSE(fs::exists(d.Full("E/S.TXT"))) << "a nonzero exit status";
  for (auto [area, want] : {std::pair<std::string, std::string>{"RO", rec}, {"RW", READDRESSED(rec, "B")}}) {
    std::string out = d.Full(area + ".CTL");
    std::string get = m + "mcopy" + i + "::MSG/" + area + "/MESSAGE.CTL " + out;
    ASSERT_EQ(0, system(get.c_str())) << get;
    EXPECT_EQ(want, READFILE(out)) << area;
  }
}

// A journal on a full FAT disk: DOSBox says every write done that its FAT
// driver cannot hold, so the program asks DOS for the room (int 21h 36h)
// before each line. On a floppy image with no room at all (no journal yet,
// or one that its last cluster cannot take a line more of), nothing is
// changed; with a few clusters free the run stops where its journal is
// full, every line in it whole, and /U, once room is made, gives every
// record back.
TEST(DosExe, AFullDiskStopsTheRunWhereItsJournalHasNoRoom) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NEED("mkfs.fat");
  NEED("mcopy");
  NATIVE("DOSBox runs on the build machine");
  TempDir d;
  std::string ctl;
  for (int i = 1; i <= 300; i++)
    ctl += REC({i, "Sender", "Old Name", "Subject"});
  const std::string m = "MTOOLS_SKIP_CHECK=1 ", seed = "# toswap journal v1\r\n" + CHECKED("RUN 1 2026-01-01 00:00:00 \"X\"");
  WRITEFILE(d.Full("TOSWAP.BBS"), "old name > A New Name\r\n");
  WRITEFILE(d.Full("MESSAGE.CTL"), ctl);
  WRITEFILE(d.Full("TOSWAP.UND"), seed);
  struct Disk {
    char drive;
    long left;      // bytes left free on it
    bool journal;   // a journal there already
  } disks[] = {{'C', 0, false}, {'D', 0, true}, {'F', 4096, false}};
  std::string bat = "@echo off\r\n";
  std::vector<std::string> mounts;
  for (const Disk& k : disks) {
    std::string img = d.Full(std::string(1, k.drive) + ".IMG"), i = " -i " + img + " ", dl(1, k.drive);
    WRITEFILE(d.Full("GTMDIR.BBS"), "1 " + dl + ":\\MSG\\ Area\r\n");
    std::string cmd = "mkfs.fat -C " + img + " 1440 >/dev/null && " + m + "mmd" + i + "::BBS ::MSG && " + m + "mcopy" +
                      i + d.Full("TOSWAP.BBS") + " " + d.Full("GTMDIR.BBS") + (k.journal ? " " + d.Full("TOSWAP.UND") : "") +
                      " ::BBS/ && " + m + "mcopy" + i + d.Full("MESSAGE.CTL") + " ::MSG/ && " + m + "mdir" + i +
                      ":: > " + d.Full("free.txt");
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    std::smatch free;
    std::string said = READFILE(d.Full("free.txt")), digits;
    ASSERT_TRUE(std::regex_search(said, free, std::regex(R"(([0-9 ,.]+) bytes free)"))) << said;
    for (char c : free[1].str())
      if (isdigit(static_cast<unsigned char>(c)))
        digits += c;
    WRITEFILE(d.Full("FILL.BIN"), std::string(size_t(std::stol(digits) - k.left), '\0'));
    cmd = m + "mcopy" + i + d.Full("FILL.BIN") + " ::";
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    mounts.push_back("imgmount " + dl + " " + img + " -t floppy");
    bat += "SET GTPATH=" + dl + ":\\BBS\r\nSET TOSWAP_JOURNAL=" + dl + ":\\BBS\\TOSWAP.UND\r\nE:\\TOSWAP.EXE > E:\\R" + dl +
           ".TXT\r\n" + STATUSTO(dl, {2, 1});
    if (k.left > 0)
      bat += "DEL " + dl + ":\\FILL.BIN\r\nE:\\TOSWAP.EXE /U > E:\\U" + dl + ".TXT\r\n" + STATUSTO("U" + dl, {2, 1});
  }
  EDRIVE(d, exe);
  RUNBAT(d, bat, mounts);
  auto get = [&](char drive, const std::string& path) {
    std::string out = d.Full("got"), cmd = m + "mcopy -o -i " + d.Full(std::string(1, drive) + ".IMG") + " ::" + path + " " + out;
    return system(cmd.c_str()) == 0 ? READFILE(out) : std::string("(none)");
  };
  for (const Disk& k : disks) {
    std::string dl(1, k.drive), report = READFILE(d.Full("E/R" + dl + ".TXT"));
    SCOPED_TRACE(dl + ": " + report);
    EXPECT_EQ("2", STATUS(d.Full("E/S" + dl + ".TXT")));
    std::string told = "** ERROR **: journal " + dl + ":\\BBS\\TOSWAP.UND: its disk is full; ";
    std::string journal = get(k.drive, "BBS/TOSWAP.UND");
    if (k.left == 0) {
      EXPECT_NE(std::string::npos, report.find(told + "nothing has been changed\r\n"));
      EXPECT_EQ(ctl, get(k.drive, "MSG/MESSAGE.CTL"));
      // A journal there keeps what it held, and gets no more than whole
      // lines that fit its last cluster (DOSBox's FAT driver does not cut
      // a file short, so the lines of the changes not made stay).
      EXPECT_EQ(k.journal ? seed : "", journal.substr(0, k.journal ? seed.size() : 0));
      EXPECT_TRUE(k.journal ? journal.substr(journal.size() - 2) == "\r\n" : journal.empty()) << journal;
      continue;
    }
    EXPECT_NE(std::string::npos, report.find(told + "the run stopped here")) << report;
    EXPECT_EQ("\r\n", journal.substr(journal.size() - 2)) << "a line cut short at the journal's end";
    std::string undo = READFILE(d.Full("E/U" + dl + ".TXT"));
    EXPECT_EQ("0", STATUS(d.Full("E/SU" + dl + ".TXT"))) << undo;
    EXPECT_EQ(ctl, get(k.drive, "MSG/MESSAGE.CTL")) << undo;
  }
}

TEST(DosExe, LittleMemorySaysSo) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NEED("nasm");
  NATIVE("DOSBox runs on the build machine");
  // tests/dos/lowmem.asm starts TOSWAP.EXE /T with LEAVE paragraphs free,
  // at the figures the README states (measured as here: the environment
  // DOSBox's and GTPATH): the least DOS loads it with, and 10 less; the most
  // the sample board does not run with, and the least it runs with.
  std::smatch m;
  std::string readme = READFILE(SAMPLEDIR "/../README.md");
  const std::regex figures(R"(the sample board runs, `/T` or not, with ([0-9,]+) paragraphs\s+free, not with ([0-9,]+))");
  ASSERT_TRUE(std::regex_search(readme, m, figures)) << "the README states no memory figures for the sample board";
  auto number = [](std::string t) { return std::stoi(std::regex_replace(t, std::regex(","), "")); };
  const int runs = number(m[1]), refused = number(m[2]);
  const std::regex load(R"(not even room to load it \(under about \d+ KiB: ([0-9,]+) paragraphs)");
  ASSERT_TRUE(std::regex_search(readme, m, load)) << "the README states no figure for the load";
  const int loads = number(m[1]);
  TempDir d;
  SAMPLE(d.Full("C"));
  EDRIVE(d, exe);
  std::string bat = "@echo off\r\nSET GTPATH=C:\\BBS\r\n";
  for (int leave : {loads - 10, loads, refused, runs}) {
    std::string k = std::to_string(leave);
    std::string cmd = "nasm -f bin -DLEAVE=" + k + " -o " + d.Full("E/LOW" + k + ".COM") + " " + DOSDIR + "/lowmem.asm";
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    bat += "E:\\LOW" + k + ".COM > E:\\R" + k + ".TXT\r\n";
    bat += STATUSTO(k, {9, 2, 1});
  }
  // With DOSBox's own settings, as the README's figures were measured.
  RUNBAT(d, bat, {"mount c " + d.Full("C")}, nullptr);
  auto status = [&](int k) { return STATUS(d.Full("E/S" + std::to_string(k) + ".TXT")); };
  auto report = [&](int k) { return READFILE(d.Full("E/R" + std::to_string(k) + ".TXT")); };
  // Under the least, DOS does not start it (9: lowmem's own status).
  EXPECT_EQ("9", status(loads - 10)) << "the README says DOS does not load it with " << loads - 10 << " paragraphs";
  // DOS loads it, and it says itself that the rest is not there: exit 1,
  // never the status of whatever ran before.
  const std::string nomem = "TOSWAP: not enough memory (it needs about 95 KiB free, more for a long list)\r\n";
  for (int k : {loads, refused}) {
    EXPECT_EQ(nomem, report(k)) << k << " paragraphs free";
    EXPECT_EQ("1", status(k)) << k << " paragraphs free";
  }
  EXPECT_EQ(0u, report(runs).find(BANNER)) << report(runs);
  EXPECT_EQ("0", status(runs)) << "the README says the sample board runs with " << runs << " paragraphs free";
}

// A break from the keyboard, mid-run and mid-undo, as each emulator's BIOS
// leaves it (tests/dos/breakin.asm breaks in once the program has read a
// few hundred records): a Ctrl-C in the keyboard buffer, and Ctrl-Break's
// INT 1Bh. Each stops the run between two records with exit status 130,
// INT 1Bh and 1Ch put back as they were; the records the report names are
// changed and no others, and /U then gives every record back. The emulated
// CPU runs at DOSBox's default speed, so that a timer tick comes every few
// hundred records.
void BREAKIN(Emu emu) {
  const int areas = 2, per = 1500, every = 5;  // 600 changes in 3,000 records
  TempDir dos;
  auto at = [&](const std::string& k) { return emu == DOSBOX ? dos.Full(k) : k; };
  fs::create_directories(dos.Full("E"));
  fs::copy_file(TOSWAP_DOS_EXE, dos.Full("E/TOSWAP.EXE"));
  LEVELFILES(dos.Full("E"));
  WRITEFILE(dos.Full("E/L130.TXT"), "130\r\n");
  WRITEFILE(dos.Full("E/DONE.IN"), "done\r\n");
  const char* keys[] = {"C", "B"};  // Ctrl-C, Ctrl-Break
  std::string dirfile;
  for (int a = 0; a < areas; a++)
    dirfile += std::to_string(a + 1) + " C:\\MSG\\A" + std::to_string(a) + "\\ Area " + std::to_string(a) + "\r\n";
  auto make = [&](const std::string& top) {
    PUT(top, "BBS/TOSWAP.BBS", "old name > A New Name\r\n");
    PUT(top, "BBS/GTMDIR.BBS", dirfile);
    for (int a = 0; a < areas; a++) {
      std::string recs;
      for (int i = 0; i < per; i++)
        recs += REC({i + 1, "Sender", i % every == 0 ? "Old Name" : "Someone", "Subject " + std::to_string(i)});
      PUT(top, "MSG/A" + std::to_string(a) + "/MESSAGE.CTL", recs);
    }
  };
  make(dos.Full("ORIG"));
  std::string bat = "@echo off\r\nSET GTPATH=C:\\BBS\r\nSET TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND\r\n";
  for (int key = 0; key < 2; key++) {
    std::string b = keys[key];
    std::string cmd = "nasm -f bin -DKEY=" + std::to_string(key + 1) + " -DAFTER=" + (key ? "300" : "400") + " -o " +
                      dos.Full("E/BREAK" + b + ".COM") + " " + DOSDIR + "/breakin.asm";
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
    make(dos.Full(b));
    bat += "mount c " + at(b) + " > NUL\r\n";
    // Broken into, taken back, run whole, broken into while taken back,
    // taken back.
    const char* steps[] = {"E:\\BREAK%s.COM", "E:\\TOSWAP.EXE /U", "E:\\TOSWAP.EXE", "E:\\BREAK%s.COM /U",
                           "E:\\TOSWAP.EXE /U"};
    for (int s = 0; s < 5; s++) {
      char line[64];
      snprintf(line, sizeof line, steps[s], b.c_str());
      std::string k = b + std::to_string(s);
      bat += std::string(line) + " > E:\\R" + k + ".TXT\r\n" + STATUSTO(k, {130, 9, 8, 2, 1});
    }
    bat += "mount -u c > NUL\r\n";
  }
  bat += "COPY E:\\DONE.IN E:\\DONE.TXT > NUL\r\n";
  WRITEFILE(dos.Full("E/RUN.BAT"), bat);
  WRITEFILE(dos.Full("dosbox.conf"), std::regex_replace(CONF, std::regex("cycles=max"), "cycles=fixed 3000"));
  std::string why;
  bool died = false;
  // About ten seconds here: 300 is a program that hangs (as one build did
  // under breakin.asm, whether it broke in or not).
  if (!RUNBATCH(emu, dos, &why, &died, "fixed 3000", 300)) {
    ASSERT_TRUE(died) << "the batch did not finish: " << why;
    std::printf("DOSBox-X itself died before the batch finished (%s); running it once more\n", why.c_str());
    ASSERT_TRUE(RUNBATCH(emu, dos, &why, &died, "fixed 3000", 300)) << "the batch did not finish: " << why;
  }

  // The records that hold the new name now.
  auto changed = [&](const std::string& top) {
    long n = 0;
    for (int a = 0; a < areas; a++) {
      std::string f = READFILE(dos.Full(top + "/MSG/A" + std::to_string(a) + "/MESSAGE.CTL"));
      for (size_t at = 0; (at = f.find("A New Name", at)) != std::string::npos; at++)
        n++;
    }
    return n;
  };
  auto total = [](const std::string& report, const char* what) {
    std::smatch m;
    return std::regex_search(report, m, std::regex(std::string("Total messages ") + what + " *: *(\\d+)"))
               ? std::stol(m[1])
               : -1L;
  };
  const long all = areas * per / every;
  const std::string stopped = "** INTERRUPTED **: the run was stopped before its end",
                    undostopped = "** INTERRUPTED **: the undo was stopped before its end";
  for (std::string b : keys) {
    SCOPED_TRACE(b == "C" ? "Ctrl-C" : "Ctrl-Break");
    // Each report, and its end to show.
    std::string r[5], end[5];
    for (int s = 0; s < 5; s++) {
      r[s] = READFILE(dos.Full("E/R" + b + std::to_string(s) + ".TXT"));
      end[s] = r[s].substr(r[s].size() > 400 ? r[s].size() - 400 : 0);
    }
    auto status = [&](int s) { return STATUS(dos.Full("E/S" + b + std::to_string(s) + ".TXT")); };
    // The run stopped between two records: what it reported, and only that,
    // was made, and /U took it all back.
    EXPECT_EQ("130", status(0)) << end[0];
    EXPECT_NE(std::string::npos, r[0].find(stopped)) << end[0];
    long made = total(r[0], "readdressed");
    EXPECT_GT(made, 0) << end[0];
    EXPECT_LT(made, all) << end[0];
    EXPECT_EQ("0", status(1)) << end[1];
    EXPECT_EQ(made, total(r[1], "restored")) << end[1];
    EXPECT_EQ("0", status(2)) << end[2];
    EXPECT_EQ(all, total(r[2], "readdressed")) << end[2];
    // The undo stopped the same way, and the next one finished it.
    EXPECT_EQ("130", status(3)) << end[3];
    EXPECT_NE(std::string::npos, r[3].find(undostopped)) << end[3];
    long back = total(r[3], "restored");
    EXPECT_GT(back, 0) << end[3];
    EXPECT_LT(back, all) << end[3];
    EXPECT_EQ("0", status(4)) << end[4];
    EXPECT_EQ(all - back, total(r[4], "restored")) << end[4];
    EXPECT_EQ(0, changed(b));
    fs::remove(dos.Full(b + "/BBS/TOSWAP.UND"));
    EXPECT_EQ(FILES(dos.Full("ORIG")), FILES(dos.Full(b)));
  }
}

TEST(DosExe, ABreakFromTheKeyboardStopsBetweenTwoRecords) {
  if (std::string(TOSWAP_DOS_EXE).empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NEED("nasm");
  NATIVE("DOSBox runs on the build machine");
  BREAKIN(DOSBOX);
}

TEST(DosExe, ABreakFromTheKeyboardStopsBetweenTwoRecordsUnderDosboxX) {
  if (std::string(TOSWAP_DOS_EXE).empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("nasm");
  NATIVE("DOSBox-X runs on the build machine");
  if (std::string(NODEJS).empty())
    GTEST_SKIP() << "node is not installed (.ci/run installs it)";
  if (!fs::exists(EMULATORSDIR "/dist/emulators.js"))
    GTEST_SKIP() << "the npm package emulators is not in " << EMULATORSDIR << " (.ci/run installs it)";
  BREAKIN(DOSBOXX);
}

TEST(DosExe, FaultsThroughTheSeamWithDosErrorCodes) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  if (!HAVE("dosbox"))
    GTEST_SKIP() << "dosbox is not installed (.ci/run installs it)";
  NATIVE("the native build runs it; DOSBox runs on the build machine");
  // The DOS build's seam test stands beside TOSWAP.EXE.
  std::string tseam = fs::path(exe).replace_filename("TSEAM.EXE").string();
  ASSERT_TRUE(fs::exists(tseam)) << tseam << " is not built";
  TempDir d;
  fs::create_directories(d.Full("C/M"));
  fs::copy_file(tseam, d.Full("C/TSEAM.EXE"));
  WRITEFILE(d.Full("C/RUN.BAT"), "@echo off\r\nTSEAM.EXE > OUT.TXT\r\n");
  RUNDOSBOX(d, {"mount c " + d.Full("C"), "c:", "CALL RUN.BAT"});
  std::string out = READFILE(d.Full("C/OUT.TXT"));
  EXPECT_NE(std::string::npos, out.find("all checks passed")) << out;
  EXPECT_EQ(std::string::npos, out.find("FAIL")) << out;
  // Every check ran.
  size_t oks = 0;
  for (size_t at = 0; (at = out.find("ok ", at)) != std::string::npos; at++)
    oks += at == 0 || out[at - 1] == '\n';
  EXPECT_EQ(16u, oks) << out;
}

// A journal of thousands of runs, more of them undone in a row than the
// pick's window holds, and damaged lines among them: /U scans it in DOS's
// memory (nothing is kept for each run or line) and takes the newest run
// not undone.
TEST(UndoDos, AJournalOfThousandsOfRunsIsScannedInDosMemory) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NATIVE("DOSBox runs on the build machine");
  TempDir d;
  SAMPLE(d.Full("C"));
  std::string journal = JOURNALHEAD;
  for (int r = 1; r <= 3000; r++) {
    std::string n = std::to_string(r);
    journal += CHECKED("RUN " + n + " 2026-12-24 10:00:00 \"C:\\BBS\\TOSWAP.BBS\"");
    for (const char* off : {"0", "128"})
      journal += CHECKED("CHG " + n + " 1 " + off + " 1 0A1B2C3D \"C:\\MSG\\GENERAL\\MESSAGE.CTL\" \"Al\" \"Bo\"");
    if (r > 1500)
      journal += CHECKED("UNDONE " + n + " 2026-12-24 11:00:00 0");
    if (r % 1000 == 0)
      journal += "garbage\r\n";
  }
  WRITEFILE(d.Full("C/BBS/TOSWAP.UND"), journal);
  EDRIVE(d, exe);
  RUNBAT(d, "@echo off\r\nSET GTPATH=C:\\BBS\r\nSET TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND\r\n"
            "E:\\TOSWAP.EXE /U /T > E:\\R1.TXT\r\n" + STATUSTO("1", {2, 1}) +
            "E:\\TOSWAP.EXE > E:\\R2.TXT\r\n" + STATUSTO("2", {2, 1}),
         {"mount c " + d.Full("C")}, nullptr);
  std::string out = READFILE(d.Full("E/R1.TXT"));
  EXPECT_NE(std::string::npos, out.find("\r\nUndoing run 1500 of the journal\r\n")) << out;
  for (int line : {3002, 6503, 10504})
    EXPECT_NE(std::string::npos, out.find(": line " + std::to_string(line) + " is damaged: passed over\r\n"))
        << line << "\n" << out;
  // Its changes name no message of the file (their key is none of its
  // records'): left as they are, status 2.
  EXPECT_EQ("2", STATUS(d.Full("E/S1.TXT"))) << out;
  EXPECT_EQ(std::string::npos, out.find("memory")) << out;
  // A run opens the same journal, finds its newest run and goes on, in the
  // memory it has for the board.
  std::string run = READFILE(d.Full("E/R2.TXT"));
  EXPECT_EQ("0", STATUS(d.Full("E/S2.TXT"))) << run;
  EXPECT_EQ(std::string::npos, run.find("memory")) << run;
  EXPECT_NE(std::string::npos, READFILE(d.Full("C/BBS/TOSWAP.UND")).find("\r\nRUN 3001 ")) << run;
}

}  // namespace
