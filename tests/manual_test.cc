// The manuals against the program's own /?: every switch, setting and exit
// status the usage names must be in the manual page, the README and (what
// DOS's /? names) TOSWAP.TXT, so that none of the four falls behind the
// others. And what is shipped as text reads on an 80-column screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/dosboard.h"

namespace fs = std::filesystem;

namespace {

// What a usage text names.
struct Named {
  std::vector<std::string> switches;  // as written: /T, /Nlistfile, -?, --version
  std::vector<std::string> settings;  // GTPATH, TOSWAP_DRIVE_X
  std::vector<std::string> statuses;  // 0, 1, 2, 130
};

// The lines of text, without their CRs.
std::vector<std::string> LINES(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r')
      l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

// Reads what a /? text names: each word that starts with / or - on an
// option's line (one that starts with two blanks and / or -, before
// "Environment:"), the word at the head of each line of "Environment:", and
// the numbers at the head of each line of "Exit status".
Named NAMED(const std::string& help) {
  Named n;
  const std::regex sw(R"((?:^|[\s(,])([/-]-?[A-Za-z?]+))"), var(R"(^  ([A-Z][A-Z_]+)\s)"),
      st(R"(^  ((?:\d+, )*\d+)\s)"), num(R"(\d+)");
  enum { OPTIONS, ENVIRONMENT, STATUSES } part = OPTIONS;
  for (const std::string& l : LINES(help)) {
    std::smatch m;
    if (l.rfind("Environment:", 0) == 0)
      part = ENVIRONMENT;
    else if (l.rfind("Exit status", 0) == 0)
      part = STATUSES;
    else if (part == OPTIONS && std::regex_search(l, std::regex("^  [/-]")))
      for (std::sregex_iterator i(l.begin(), l.end(), sw), e; i != e; ++i)
        n.switches.push_back((*i)[1]);
    else if (part == ENVIRONMENT && std::regex_search(l, m, var))
      n.settings.push_back(m[1]);
    else if (part == STATUSES && std::regex_search(l, m, st)) {
      std::string all = m[1];
      for (std::sregex_iterator i(all.begin(), all.end(), num), e; i != e; ++i)
        n.statuses.push_back(i->str());
    }
  }
  return n;
}

// Whether doc holds word where it stands as a word of its own: the
// characters either side are not of the kinds in around (so /H is not
// found in /HELP, nor -help in --help). Letters are compared case-blind.
bool HOLDS(const std::string& doc, const std::string& word, const std::string& around) {
  auto low = [](std::string s) {
    for (char& c : s)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string d = low(doc), w = low(word);
  auto apart = [&](size_t at) { return at >= d.size() || (!std::isalnum(static_cast<unsigned char>(d[at])) &&
                                                         around.find(d[at]) == std::string::npos); };
  for (size_t at = d.find(w); at != std::string::npos; at = d.find(w, at + 1))
    if ((at == 0 || apart(at - 1)) && apart(at + w.size()))
      return true;
  return false;
}

// The lines of doc's part headed by the line heading (a line of its own),
// up to the next heading: a line that starts with '#', or one that starts
// with a letter and holds no lower-case letter. Empty when there is none.
std::vector<std::string> PART(const std::string& doc, const std::string& heading) {
  std::vector<std::string> part;
  bool in = false;
  for (const std::string& l : LINES(doc)) {
    auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    bool head = !l.empty() && (l[0] == '#' || (std::isalpha(static_cast<unsigned char>(l[0])) &&
                                               std::none_of(l.begin(), l.end(), lower)));
    if (l == heading)
      in = true;
    else if (in && head)
      break;
    else if (in)
      part.push_back(l);
  }
  return part;
}

// What of named doc does not tell, as "switch /X; setting Y; status N; ":
// a switch or setting anywhere in it, a status at the head of a line of its
// part headed exitheading ("0", "| 0 |", "- 0:", "129, 130, 143").
std::string MISSING(const Named& named, const std::string& doc, const std::string& exitheading) {
  std::string missing;
  for (const std::string& s : named.switches)
    if (!HOLDS(doc, s, "/-"))
      missing += "switch " + s + "; ";
  for (const std::string& v : named.settings)
    if (!HOLDS(doc, v, "_"))
      missing += "setting " + v + "; ";
  std::vector<std::string> told;
  const std::regex head(R"(^[\s|*-]*((?:\d+, )*\d+)(?:\D|$))"), num(R"(\d+)");
  for (std::string l : PART(doc, exitheading)) {
    l.erase(std::remove(l.begin(), l.end(), '`'), l.end());
    std::smatch m;
    if (std::regex_search(l, m, head)) {
      std::string all = m[1];
      for (std::sregex_iterator i(all.begin(), all.end(), num), e; i != e; ++i)
        told.push_back(i->str());
    }
  }
  for (const std::string& st : named.statuses)
    if (std::find(told.begin(), told.end(), st) == told.end())
      missing += "status " + st + " (under " + exitheading + "); ";
  return missing;
}

// The lines of text longer than columns, as "line N: ...; ".
std::string WIDE(const std::string& text, size_t columns) {
  std::string wide;
  std::vector<std::string> lines = LINES(text);
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].size() > columns)
      wide += "line " + std::to_string(i + 1) + " has " + std::to_string(lines[i].size()) + ": " + lines[i] + "; ";
  return wide;
}

// The manual page as groff sets it in ASCII (as the Windows package's
// toswap.txt is made), lines of at most width characters; "" when groff
// cannot.
std::string GROFF(const std::string& width) {
  std::string cmd = "groff -mandoc -Tascii -P-c -P-b -P-u -rLL=" + width + "n '" + SOURCEDIR "/man/toswap.1' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    if (pclose(p) != 0)
      return "";
  }
  return out;
}

// The reader itself finds what this build's /? names, so that a /? it
// could no longer read fails here rather than passing with nothing to find.
TEST(Manual, HelpIsRead) {
  RunOpts o;
  o.args = {"/?"};
  Named n = NAMED(RUN(o).out);
  for (const char* s : {"/T", "/Nlistfile", "/Aareafile", "/U", "/?", "-h", "--help", "--version"})
    EXPECT_NE(n.switches.end(), std::find(n.switches.begin(), n.switches.end(), s)) << s;
  for (const char* v : {"GTPATH", "TOSWAP_JOURNAL", "TOSWAP_DRIVE_X", "TOSWAP_WAIT"})
    EXPECT_NE(n.settings.end(), std::find(n.settings.begin(), n.settings.end(), v)) << v;
  for (const char* st : {"0", "1", "2", "129", "130", "143"})
    EXPECT_NE(n.statuses.end(), std::find(n.statuses.begin(), n.statuses.end(), st)) << st;
  // And the checks find what is missing.
  EXPECT_EQ("switch --version; setting TOSWAP_WAIT; status 2 (under Exit status); ",
            MISSING(n, "/T /Nlistfile /Aareafile /U /? /H -? -h /help -help --help --versions\n"
                       "GTPATH TOSWAP_JOURNAL TOSWAP_DRIVE_X TOSWAP_WAITS\n"
                       "Exit status\n  0 x\n- 1: y\n| 129, 130, 143 | z\n  a 2\nNEXT\n2 3\n",
                    "Exit status"));
}

TEST(Manual, ThePageAndTheReadmeTellAllThatHelpNames) {
  NEED("groff");
  RunOpts o;
  o.args = {"/?"};
  Named n = NAMED(RUN(o).out);
  // Set wide, so that no word is broken across two lines.
  std::string page = GROFF("1000");
  ASSERT_NE("", page) << "groff could not set man/toswap.1";
  EXPECT_EQ("", MISSING(n, page, "EXIT STATUS")) << "man/toswap.1";
  EXPECT_EQ("", MISSING(n, READFILE(SOURCEDIR "/README.md"), "### Exit status")) << "README.md";
}

// What the packages carry as text reads on an 80-column screen and in
// Notepad: the manual page as man and groff set it (toswap.txt) and the
// README (README.txt).
TEST(Manual, NoLinePast79Columns) {
  NEED("groff");
  std::string page = GROFF("78");
  ASSERT_NE("", page) << "groff could not set man/toswap.1";
  EXPECT_EQ("", WIDE(page, 79)) << "man/toswap.1";
  EXPECT_EQ("", WIDE(READFILE(SOURCEDIR "/README.md"), 79)) << "README.md";
}

// TOSWAP.TXT tells what TOSWAP.EXE's own /? names.
TEST(Manual, TheDosManualTellsAllThatDosHelpNames) {
  std::string exe = TOSWAP_DOS_EXE;
  if (exe.empty())
    GTEST_SKIP() << "no DOS build named (TOSWAP_DOS_EXE; .ci/run builds build-dos and names it)";
  NEED("dosbox");
  NATIVE("DOSBox runs on the build machine");
  TempDir d;
  EDRIVE(d, exe);
  RUNBAT(d, "@echo off\r\nE:\\TOSWAP.EXE /? > E:\\HELP.TXT\r\n");
  ASSERT_TRUE(fs::exists(d.Full("E/HELP.TXT"))) << READFILE(d.Full("emu.out"));
  std::string help = READFILE(d.Full("E/HELP.TXT"));
  Named n = NAMED(help);
  ASSERT_FALSE(n.switches.empty() || n.settings.empty() || n.statuses.empty()) << help;
  EXPECT_EQ("", MISSING(n, READFILE(SOURCEDIR "/dos/TOSWAP.TXT"), "ERRORLEVEL")) << "dos/TOSWAP.TXT";
}

}  // namespace
