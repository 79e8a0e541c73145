// The benchmark: toswap against the floor of its prescribed I/O.
//   runner [--quick] [--runs K] [--dir DIR] [--dos TOSWAP.EXE FLOOR.COM TICKS.COM]
// Makes boards with genboard, times whole processes (median of K runs, the
// program's and the floor's taking turns) and
// reads their peak resident memory, and prints the figures and ratios.
// --quick runs tiny boards once and checks the program's totals: a test.
// --dos times TOSWAP.EXE against bench/dos/floor.asm under DOSBox instead.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

int RUNS = 7;
std::string DIR;

struct Timing {
  double secs = 0;  // median wall-clock time
  long maxrss = 0;  // largest peak resident set, KiB
};

// Runs argv with env added, standard output to out; returns its exit status.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* out,
          double* secs, long* maxrss) {
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    for (auto& e : env)
      putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> av;
    for (auto& a : argv)
      av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int st;
  rusage ru;
  while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  *secs = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
  *maxrss = ru.ru_maxrss;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void Must(int status, const std::string& what) {
  if (status != 0) {
    printf("runner: %s failed with status %d\n", what.c_str(), status);
    exit(1);
  }
}

long TARGETS;

// Makes a board in DIR/name. Returns its directory.
std::string Gen(const std::string& name, long areas, long records, const char* layout,
                const char* names = "exact", int share = 10) {
  std::string d = DIR + "/" + name;
  std::filesystem::remove_all(d);
  double s;
  long m;
  std::string log = DIR + "/genboard.out";
  Must(Spawn({GENBOARD, d, std::to_string(areas), std::to_string(records), "500", std::to_string(share), layout, names}, {},
             log.c_str(), &s, &m),
       "genboard");
  FILE* f = fopen(log.c_str(), "r");
  long made = 0;
  if (f == nullptr || fscanf(f, "%ld records, %ld", &made, &TARGETS) != 2)
    Must(1, "reading genboard's output");
  fclose(f);
  sync();
  return d;
}

// A command to time: its arguments and what it adds to the environment.
struct Cmd {
  std::vector<std::string> argv, env;
};

// Times K runs each of a and b, taking turns so that both meet the same
// machine; before each run, restore() (not timed) when given.
void Time2(const Cmd& a, const Cmd& b, void (*restore)(const std::string&), const std::string& board,
           Timing* ta, Timing* tb) {
  std::vector<double> sa, sb;
  for (int i = 0; i < RUNS; i++) {
    for (int k = 0; k < 2; k++) {
      const Cmd& c = k == 0 ? a : b;
      Timing* t = k == 0 ? ta : tb;
      if (restore)
        restore(board);
      double s;
      long m;
      Must(Spawn(c.argv, c.env, "/dev/null", &s, &m), c.argv[0]);
      (k == 0 ? sa : sb).push_back(s);
      t->maxrss = std::max(t->maxrss, m);
    }
  }
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  ta->secs = sa[sa.size() / 2];
  tb->secs = sb[sb.size() / 2];
}

long AREAS;
long RECORDS;
const char* LAYOUT;

// Puts a board back as genboard made it, for the next normal-mode run.
void Regen(const std::string& board) {
  std::string name = board.substr(DIR.size() + 1);
  Gen(name, AREAS, RECORDS, LAYOUT);
}

std::vector<std::string> Env(const std::string& board) {
  return {"TOSWAP_DRIVE_C=" + board, "GTPATH=C:\\BBS"};
}

struct Row {
  long records;
  Timing prog_test, floor_test, prog_normal, floor_normal;
};

Row Measure(long areas, long records, bool normal) {
  AREAS = areas;
  RECORDS = records;
  LAYOUT = "spread";
  std::string b = Gen("board", areas, records, LAYOUT);
  Row r;
  r.records = records;
  Time2({{TOSWAP, "/T"}, Env(b)}, {{FLOOR, b, std::to_string(areas), "test"}, {}}, nullptr, b, &r.prog_test,
        &r.floor_test);
  if (normal)
    Time2({{TOSWAP}, Env(b)}, {{FLOOR, b, std::to_string(areas), "normal"}, {}}, Regen, b, &r.prog_normal,
          &r.floor_normal);
  return r;
}

// Checks that the program readdresses what genboard made on board b of
// the given records.
void Check(const std::string& b, long records) {
  double s;
  long m;
  std::string out = DIR + "/report.txt";
  Must(Spawn({TOSWAP}, Env(b), out.c_str(), &s, &m), "toswap");
  FILE* f = fopen(out.c_str(), "rb");
  std::string rep;
  char buf[1 << 16];
  for (size_t n; f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0;)
    rep.append(buf, n);
  if (f != nullptr)
    fclose(f);
  char want[128];
  snprintf(want, sizeof want, "Total messages checked    : %6ld\r\nTotal messages readdressed: %6ld\r\n", records,
           TARGETS);
  if (rep.find(want) == std::string::npos) {
    printf("runner: the report does not end in\n%s\n", want);
    exit(1);
  }
}

// Starts n idle stand-ins for DOSBox (a copy of sleep named dosbox, which
// holds none of the board's files). Returns their process IDs.
std::vector<pid_t> IDLEDOSBOXES(int n) {
  std::string exe = DIR + "/idle/dosbox";
  std::filesystem::create_directories(DIR + "/idle");
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(exe.c_str(), "dosbox", "100000", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  return pids;
}

void STOPALL(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

// DOSBox processes on the machine that are none of ours.
int OTHERDOSBOXES(const std::vector<pid_t>& ours) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (pid.empty() || pid[0] < '1' || pid[0] > '9')
      continue;
    char target[4096];
    ssize_t k = readlink((e.path() / "exe").c_str(), target, sizeof target - 1);
    if (k <= 0)
      continue;
    target[k] = '\0';
    const char* base = strrchr(target, '/');
    base = base ? base + 1 : target;
    if (strncasecmp(base, "dosbox", 6) == 0 &&
        std::find(ours.begin(), ours.end(), pid_t(atol(pid.c_str()))) == ours.end())
      n++;
  }
  return n;
}

// DOSBox with its default settings, as a new user gets it (real-mode
// programs at about 3,000 cycles a millisecond), headless.
const char DOSCONF[] =
    "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n";

// Times DOS commands one after another (each may be batch lines, the last
// the one to time) in one DOSBox session, boards
// C: and D: mounted, the program, the floor and the clock (TICKS.COM) on
// E:. Returns the seconds each took by the emulated clock (BIOS ticks,
// which follow the emulated cycles), and the session's wall-clock seconds
// in *wall.
std::vector<double> DOSTIMES(const std::string& c, const std::string& d, const std::string& tools,
                             const std::vector<std::string>& commands, double* wall) {
  std::string text = "@echo off\r\nSET GTPATH=C:\\BBS\r\nE:\\TICKS.COM > E:\\T0.TXT\r\n";
  for (size_t i = 0; i < commands.size(); i++)
    text += commands[i] + " > E:\\REPORT.TXT\r\nE:\\TICKS.COM > E:\\T" + std::to_string(i + 1) + ".TXT\r\n";
  FILE* f = fopen((tools + "/RUN.BAT").c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  std::string conf = tools + "/dosbox.conf";
  f = fopen(conf.c_str(), "wb");
  fwrite(DOSCONF, 1, sizeof DOSCONF - 1, f);
  fclose(f);
  long m;
  Must(Spawn({"/usr/bin/dosbox", "-conf", conf, "-c", "mount c " + c, "-c", "mount d " + d, "-c",
              "mount e " + tools, "-c", "c:", "-c", "call E:\\RUN.BAT", "-c", "exit"},
             {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + tools}, "/dev/null", wall, &m),
       "dosbox");
  std::vector<double> ticks;
  for (size_t i = 0; i <= commands.size(); i++) {
    std::string t = tools + "/T" + std::to_string(i) + ".TXT";
    f = fopen(t.c_str(), "rb");
    long v = -1;
    if (!f || fscanf(f, "%ld", &v) != 1) {
      printf("runner: %s was not written: the batch did not run to its end\n", t.c_str());
      exit(1);
    }
    fclose(f);
    ticks.push_back(double(v));
  }
  std::vector<double> secs;
  for (size_t i = 1; i < ticks.size(); i++) {
    double dt = ticks[i] - ticks[i - 1];
    if (dt < 0)
      dt += 1573040;  // past midnight
    secs.push_back(dt / 18.2065);
  }
  return secs;
}

// The DOS rows: TOSWAP.EXE against a floor that makes the same DOS calls,
// all in one DOSBox session, each board twice (C: for the program, D: the
// same for the floor's normal run, which writes it).
int DOSBENCH(const std::string& exe, const std::string& floorcom, const std::string& tickscom) {
  std::string tools = DIR + "/dostools";
  std::filesystem::create_directories(tools);
  for (auto [from, to] : {std::pair{exe, "TOSWAP.EXE"}, {floorcom, "FLOOR.COM"}, {tickscom, "TICKS.COM"}})
    std::filesystem::copy_file(from, tools + "/" + to, std::filesystem::copy_options::overwrite_existing);
  printf("DOS: TOSWAP.EXE under DOSBox with its default settings, a 500-entry list, one DOSBox session\n");
  printf("for each row, seconds by the emulated clock\n\n");
  printf("| areas x records | readdressed | test mode s | floor s | ratio | normal mode s | floor s | ratio |\n");
  printf("|-----------------|-------------|-------------|---------|-------|---------------|---------|-------|\n");
  struct Row {
    long areas, records;
    int share;
  };
  for (Row r : {Row{100, 500, 10}, Row{100, 500, 0}, Row{1000, 10, 10}}) {
    std::string c = Gen("dosc", r.areas, r.areas * r.records, "spread", "exact", r.share);
    std::string d = Gen("dosd", r.areas, r.areas * r.records, "spread", "exact", r.share);
    double wall;
    std::vector<double> s = DOSTIMES(c, d, tools,
                                     {"E:\\FLOOR.COM T", "E:\\TOSWAP.EXE /T", "E:\\TOSWAP.EXE", "D:\r\nE:\\FLOOR.COM N"},
                                     &wall);
    printf("| %6ld x %6ld | %10d%% | %11.2f | %7.2f | %5.2f | %13.2f | %7.2f | %5.2f |\n", r.areas, r.records,
           r.share, s[1], s[0], s[1] / s[0], s[2], s[3], s[2] / s[3]);
    fflush(stdout);
  }
  std::filesystem::remove_all(DIR);
  return 0;
}

}  // namespace

// A journaled normal run against a plain one of the same program, on the
// same board made again before each run, taking turns.
int JOURNALBENCH(long areas, long records) {
  AREAS = areas;
  RECORDS = records;
  LAYOUT = "spread";
  std::string jb = Gen("board", areas, records, LAYOUT);
  std::vector<std::string> env = Env(jb);
  env.push_back("TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND");
  Timing withj, plain;
  Time2({{TOSWAP}, env}, {{TOSWAP}, Env(jb)}, Regen, jb, &withj, &plain);
  printf("journal on against off, normal mode, %ld areas, %ld records, median of %d: %.3f s against %.3f s, ratio %.2f\n",
         areas, records, RUNS, withj.secs, plain.secs, withj.secs / plain.secs);
  std::filesystem::remove_all(DIR);
  return 0;
}

int main(int argc, char** argv) {
  bool quick = false;
  bool journalonly = false;
  std::string dosexe, floorcom, tickscom;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--journal"))
      journalonly = true;
    else if (!strcmp(argv[i], "--quick"))
      quick = true;
    else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
      RUNS = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
      DIR = argv[++i];
    else if (!strcmp(argv[i], "--dos") && i + 3 < argc) {
      dosexe = argv[++i];
      floorcom = argv[++i];
      tickscom = argv[++i];
    }
    else {
      printf("usage: runner [--quick] [--journal] [--runs K] [--dir DIR] [--dos TOSWAP.EXE FLOOR.COM TICKS.COM]\n");
      return 2;
    }
  }
  if (quick)
    RUNS = 1;
  if (DIR.empty()) {
    // A folder of its own under the temporary directory: two benchmarks,
    // or two users, never share one.
    std::string tmpl = (std::filesystem::temp_directory_path() / "toswap-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      perror(tmpl.c_str());
      return 2;
    }
    DIR = tmpl;
  }
  std::filesystem::create_directories(DIR);
  if (!dosexe.empty())
    return DOSBENCH(dosexe, floorcom, tickscom);
  if (journalonly)
    return JOURNALBENCH(quick ? 4 : 200, quick ? 4000 : 1000000);
  long areas = quick ? 4 : 200;
  std::vector<long> sizes = quick ? std::vector<long>{1000, 4000} : std::vector<long>{10000, 100000, 1000000};

  Check(Gen("check", areas, sizes.front(), "spread"), sizes.front());
  printf("toswap benchmark: %ld areas, 500-entry list, 10%% of records to readdress, median of %d runs\n\n",
         areas, RUNS);
  printf("| records   | test mode s | floor s | ratio | normal mode s | floor s | ratio | peak KiB |\n");
  printf("|-----------|-------------|---------|-------|---------------|---------|-------|----------|\n");
  std::vector<Row> rows;
  for (long n : sizes) {
    Row r = Measure(areas, n, true);
    rows.push_back(r);
    printf("| %9ld | %11.3f | %7.3f | %5.2f | %13.3f | %7.3f | %5.2f | %8ld |\n", n, r.prog_test.secs,
           r.floor_test.secs, r.prog_test.secs / r.floor_test.secs, r.prog_normal.secs, r.floor_normal.secs,
           r.prog_normal.secs / r.floor_normal.secs, std::max(r.prog_test.maxrss, r.prog_normal.maxrss));
    fflush(stdout);
  }

  // The journal on: a normal run against the floor that also makes the
  // journal's writes and flushes, and against the plain floor of the table.
  {
    AREAS = areas;
    RECORDS = sizes.back();
    LAYOUT = "spread";
    std::string jb = Gen("board", areas, sizes.back(), LAYOUT);
    std::vector<std::string> env = Env(jb);
    env.push_back("TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND");
    Timing withj, floorj;
    Time2({{TOSWAP}, env}, {{FLOOR, jb, std::to_string(areas), "normal", jb + "/BBS/FLOOR.UND"}, {}}, Regen, jb,
          &withj, &floorj);
    double plain = rows.back().floor_normal.secs;
    printf("\njournal on, normal mode, %ld records: %.3f s; floor with a journal's writes %.3f s, ratio %.2f;"
           " plain floor %.3f s, ratio %.2f\n",
           sizes.back(), withj.secs, floorj.secs, withj.secs / floorj.secs, plain, withj.secs / plain);
  }

  // Beside DOSBox processes that hold none of the board's files: the same
  // runs with none and with 8 idle stand-ins, each counted as the board's,
  // taking turns (the stand-ins started for each turn of theirs), so that
  // both meet the same machine.
  {
    unsetenv("TOSWAP_TEST_DOSBOXES");
    long recs = quick ? sizes.back() : 500000;
    AREAS = areas;
    RECORDS = recs;
    LAYOUT = "spread";
    std::string ib = Gen("idle", areas, recs, LAYOUT);
    std::vector<double> v[2][4];  // [stand-ins][test, its floor, normal, its floor]
    int others = 0;
    for (int i = 0; i < RUNS; i++)
      for (int k = 0; k < 2; k++) {
        std::vector<pid_t> idle = k ? IDLEDOSBOXES(8) : std::vector<pid_t>{};
        others = std::max(others, OTHERDOSBOXES(idle));
        Cmd runs[4] = {{{TOSWAP, "/T"}, Env(ib)},
                       {{FLOOR, ib, std::to_string(areas), "test"}, {}},
                       {{TOSWAP}, Env(ib)},
                       {{FLOOR, ib, std::to_string(areas), "normal"}, {}}};
        for (int c = 0; c < 4; c++) {
          if (c >= 2)
            Regen(ib);
          double secs;
          long m;
          Must(Spawn(runs[c].argv, runs[c].env, "/dev/null", &secs, &m), runs[c].argv[0]);
          v[k][c].push_back(secs);
        }
        STOPALL(idle);
      }
    double med[2][4];
    for (int k = 0; k < 2; k++)
      for (int c = 0; c < 4; c++) {
        std::sort(v[k][c].begin(), v[k][c].end());
        med[k][c] = v[k][c][v[k][c].size() / 2];
      }
    printf("\nbeside idle DOSBox stand-ins, %ld records (%d other DOSBox processes on the machine):\n", recs, others);
    for (int k = 0; k < 2; k++)
      printf("  %d: test mode %.3f s (floor %.3f, ratio %.2f), normal mode %.3f s (floor %.3f, ratio %.2f)\n", k * 8,
             med[k][0], med[k][1], med[k][0] / med[k][1], med[k][2], med[k][3], med[k][2] / med[k][3]);
    printf("  8 against 0: test mode %.2f, normal mode %.2f\n", med[1][0] / med[0][0], med[1][2] / med[0][2]);
  }

  // The list's size: the same board, all targets addressed to the list's last name.
  AREAS = areas;
  RECORDS = sizes.back();
  LAYOUT = "onename";
  std::string b = Gen("onename", areas, sizes.back(), "onename");
  Timing one, five;
  Time2({{TOSWAP, "/T", "/NONE.BBS"}, Env(b)}, {{TOSWAP, "/T"}, Env(b)}, nullptr, b, &one, &five);
  printf("\nlist size, test mode, %ld records: 1 entry %.3f s, 500 entries %.3f s, ratio %.2f\n", sizes.back(),
         one.secs, five.secs, five.secs / one.secs);

  // Many areas, in exact-case and in lower-case host names: finding the
  // names ignoring case must cost no more, and the cost must grow linearly.
  long many = quick ? 400 : 8000;
  std::string exact4 = Gen("exact4", many / 4, many / 4 * 10, "spread");
  std::string lower4 = Gen("lower4", many / 4, many / 4 * 10, "spread", "lower");
  Timing e4, l4;
  Time2({{TOSWAP, "/T"}, Env(exact4)}, {{TOSWAP, "/T"}, Env(lower4)}, nullptr, exact4, &e4, &l4);
  std::string exact = Gen("exact", many, many * 10, "spread");
  std::string lower = Gen("lower", many, many * 10, "spread", "lower");
  Check(lower, many * 10);
  Timing e, l;
  Time2({{TOSWAP, "/T"}, Env(exact)}, {{TOSWAP, "/T"}, Env(lower)}, nullptr, exact, &e, &l);
  printf("\nareas of 10 records, test mode: %ld areas exact-case %.3f s, lower-case %.3f s, ratio %.2f\n", many,
         e.secs, l.secs, l.secs / e.secs);
  printf("  %ld areas: exact-case %.3f s, lower-case %.3f s; %ld areas against 4 x %ld: exact %.2f, lower %.2f\n",
         many / 4, e4.secs, l4.secs, many, many / 4, e.secs / (4 * e4.secs), l.secs / (4 * l4.secs));

  // Half the areas without a directory yet: each missing name must cost
  // what a present one does, however many there are.
  std::string half4 = Gen("half4", many / 4, many / 4 * 10, "spread", "halfmissing");
  std::string half = Gen("half", many, many * 10, "spread", "halfmissing");
  Timing h4, h;
  Time2({{TOSWAP, "/T"}, Env(half4)}, {{TOSWAP, "/T"}, Env(half)}, nullptr, half, &h4, &h);
  printf("  half the areas without a directory: %ld areas %.3f s, %ld areas %.3f s; %ld against 4 x %ld: %.2f;"
         " against every directory: %.2f\n",
         many / 4, h4.secs, many, h.secs, many, many / 4, h.secs / (4 * h4.secs), h.secs / e.secs);

  // Peak memory for a small and the largest board.
  Row small = Measure(areas < 10 ? areas : 10, 1000, false);
  printf("peak memory, test mode: %ld KiB for 1,000 records, %ld KiB for %ld records\n", small.prog_test.maxrss,
         rows.back().prog_test.maxrss, sizes.back());
  if (!quick)
    std::filesystem::remove_all(DIR);
  return 0;
}
