/*
 * Builds the bytes that tests feed to the program and the text they expect back, so that results
 * can be compared whole. REC packs a 128-byte record, Board's methods put records and settings
 * into a temporary tree, and RUN starts the program there and collects its output. MSGLINES,
 * TOTALS, NODRIVELINE and NODRIVEAREA rebuild pieces of the report, while UNCHECKED and UNDATED
 * turn a journal into text that can be compared. The live-board helpers make records that can
 * later be proved whole from their own contents.
 */
#include "tests/support/board.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

const char BANNER[] =
    "TOSWAP v2.00, released June 24, 1990,   by Orbanek\r\n"
    "Re-Address Messages on this system\r\n";

const char TESTLINE[] = "\r\nTEST MODE ONLY: nothing has been changed.\r\n";

// From and was are cut or padded to 30 columns so the text after them lines up; subj and now go in
// at full length. A number below 10000 gets leading zeros, so 7 prints as 00007.
std::string MSGLINES(int num, const std::string& from, const std::string& subj, const std::string& was,
                     const std::string& now) {
  char buf[512];
  snprintf(buf, sizeof buf, "%05d from %-30.30s subj: %s\r\n       was %-30.30s   now %s\r\n", num,
           from.c_str(), subj.c_str(), was.c_str(), now.c_str());
  return buf;
}

std::string TOTALS(long checked, long done) {
  char buf[128];
  snprintf(buf, sizeof buf, "\r\nTotal messages checked    : %6ld\r\nTotal messages readdressed: %6ld\r\n",
           checked, done);
  return buf;
}

// The number is stored low byte first: 300 gives 0x2c at offset 1 and 0x01 at offset 2. Text
// beyond a field's width is dropped, and a 31-byte name fills its field to the last byte, leaving
// no NUL before the next one.
std::string REC(const Rec& r) {
  std::string b(128, '\0');
  b[1] = char(r.num & 0xff);
  b[2] = char((r.num >> 8) & 0xff);
  memcpy(&b[3], r.from.data(), std::min<size_t>(r.from.size(), 31));
  memcpy(&b[34], r.to.data(), std::min<size_t>(r.to.size(), 31));
  memcpy(&b[65], r.subj.data(), std::min<size_t>(r.subj.size(), 40));
  b[105] = char(r.flag1 & 0xff);
  b[106] = char(r.flag1 >> 8);
  b[116] = char(r.flag2 & 0xff);
  b[117] = char(r.flag2 >> 8);
  b[0] = char(0xe0 | (r.num & 0x0f));
  // Filler depends on both position and number, so a byte that was moved, or taken from another
  // record, is likely to differ from the expected one.
  for (int i = 107; i < 116; i++)
    b[i] = char(0x80 + i + r.num);
  for (int i = 118; i < 128; i++)
    b[i] = char(0xc0 + i - r.num);
  return b;
}

// The name may have at most 30 bytes, or its NUL lands in the subject at offset 65. Putting "B"
// over "Old Name" leaves B, NUL, then "d Name".
std::string READDRESSED(std::string rec, const std::string& to) {
  memcpy(&rec[34], to.c_str(), to.size() + 1);
  return rec;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WRITEFILE(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw std::runtime_error("cannot write " + path);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A file that can't be opened gives a marker with its path, so a comparison fails with a readable
// message instead of an exception.
std::string READFILE(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return "<missing " + path + ">";
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  fclose(f);
  return s;
}

void TempDir::Write(const std::string& rel, const std::string& bytes) const {
  std::filesystem::path p(Full(rel));
  std::filesystem::create_directories(p.parent_path());
  WRITEFILE(p.string(), bytes);
}

std::string TempDir::Read(const std::string& rel) const { return READFILE(Full(rel)); }

const char* TOSWAPBIN() { return TOSWAP_BINARY; }

// Expects bare LF ends: text that already has CR LF would come out with two CRs.
std::string CRLF(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n')
      s += '\r';
    s += c;
  }
  return s;
}

Result RUN(const RunOpts& o) { return FINISH(START(o), o); }

const char JOURNALHEAD[] = "# toswap journal v1\r\n";

// The CRC-32 of zip and PNG, a bit at a time (the program has its own).
std::string CRCHEX(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  // Bytes are taken as unsigned, since a sign-extended one from 0x80 up would disturb the upper
  // bits of crc. "123456789" gives CBF43926.
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; k++)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  char hex[9];
  snprintf(hex, sizeof hex, "%08X", unsigned(~crc));
  return hex;
}

std::string CHECKED(const std::string& line) { return line + " " + CRCHEX(line) + "\r\n"; }

std::string UNCHECKED(const std::string& text) {
  std::string out;
  size_t at = 0;
  if (text.compare(0, strlen(JOURNALHEAD), JOURNALHEAD) == 0) {
    out = JOURNALHEAD;
    at = strlen(JOURNALHEAD);
  }
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    std::string end = lf == std::string::npos ? "" : "\n";
    // CR counts as part of the line end only when LF follows. On a last line cut off after its CR,
    // the CR stays in the text and the check fails.
    if (!line.empty() && line.back() == '\r' && !end.empty()) {
      line.pop_back();
      end = "\r\n";
    }
    // More than 9 characters means at least one before the space and the 8 digits. The CRC covers
    // only what precedes that space.
    if (line.size() > 9 && line[line.size() - 9] == ' ' &&
        line.compare(line.size() - 8, 8, CRCHEX(line.substr(0, line.size() - 9))) == 0)
      out += line.substr(0, line.size() - 9) + end;
    else
      out += line + " <- BAD CHECK" + end;
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

// Checks are verified before the dates are replaced, because each CRC was computed over the real
// date.
std::string UNDATED(const std::string& text) {
  return std::regex_replace(UNCHECKED(text), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "D T");
}

std::string NODRIVELINE(char d) {
  std::string x(1, d);
#ifdef _WIN32
  return "Drive " + x + ": is the host's own drive " + x + ": (set TOSWAP_DRIVE_" + x + " for an emulator's drive)\r\n";
#else
  return "Drive " + x + ": has no host directory: set TOSWAP_DRIVE_" + x + "\r\n";
#endif
}

std::string NODRIVEAREA(char d) {
#ifdef _WIN32
  (void)d;
  return "";
#else
  std::string x(1, d);
  return "** WARNING **: Area skipped: drive " + x + ": has no host directory (set TOSWAP_DRIVE_" + x + ")\r\n";
#endif
}

std::vector<std::string> Board::Env() const {
  return {"TOSWAP_DRIVE_C=" + dir.path(), "GTPATH=C:\\BBS"};
}

void Board::Msgs(const std::string& area, const std::vector<std::string>& recs) const {
  std::string all;
  for (auto& r : recs)
    all += r;
  dir.Write("MSG/" + area + "/MESSAGE.CTL", all);
}

Result Board::Run(std::vector<std::string> args) const {
  RunOpts o;
  o.args = std::move(args);
  o.env = Env();
  return RUN(o);
}

// The subject carries i and v in full, which lets LIVEWHOLE rebuild the record, while the number
// field keeps only the low 15 bits of i. The loop overwrites just the bytes outside number, names,
// subject and flags, taking the top byte of h because the low bits of such a generator repeat
// soonest.
std::string LIVEREC(int i, int v, bool target) {
  char subj[40];
  snprintf(subj, sizeof subj, "rec %d v %d", i, v);
  std::string r = REC({i & 0x7fff, "Board", target ? "Old Name" : "Someone", subj});
  uint32_t h = uint32_t(i) * 2654435761u ^ uint32_t(v) * 40503u;
  for (int k : {0, 107, 108, 109, 110, 111, 112, 113, 114, 115, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127}) {
    h = h * 1103515245u + 12345u;
    r[size_t(k)] = char(h >> 24);
  }
  return r;
}

// Reads i and v back from the subject at offset 65, then compares against complete rebuilt
// records. The size test must come first, as it keeps that offset inside the string.
bool LIVEWHOLE(const std::string& rec) {
  int i, v;
  if (rec.size() != 128 || sscanf(rec.c_str() + 65, "rec %d v %d", &i, &v) != 2)
    return false;
  return rec == LIVEREC(i, v, true) || rec == LIVEREC(i, v, false) ||
         rec == READDRESSED(LIVEREC(i, v, true), "New Name");
}

std::vector<std::string> SWITCHES(const char* sw) {
  return *sw ? std::vector<std::string>{sw} : std::vector<std::string>{};
}

std::string HELPFAULTS(const std::string& mine, const std::string& help, const std::string& platform) {
  std::string faults;
  size_t env = mine.find("Environment:");
  if (env == std::string::npos || help.compare(0, env, mine, 0, env) != 0)
    faults += "differs before \"Environment:\"; ";
  // Widths leave out the CR LF, so 79 columns pass and 80 are reported. A last line without an end
  // is measured too.
  for (size_t at = 0; at < help.size();) {
    size_t end = help.find("\r\n", at);
    if (end == std::string::npos)
      end = help.size();
    if (end - at > 79)
      faults += "a line of " + std::to_string(end - at) + " columns; ";
    at = end + 2;
  }
  // What each platform must name, and what it must not.
  struct Word {
    const char* platform;
    const char* text;
    bool wanted;
  };
  // Words are sought as substrings of the whole help text, so an unwanted "SIG" also rules out
  // SIGTERM. A platform that has no rows here gets no word checks.
  const Word WORDS[] = {
      {"Linux", "TOSWAP_DRIVE_X", true}, {"Linux", "TOSWAP_WAIT", true},   {"Linux", "SIGTERM", true},
      {"Windows", "TOSWAP_DRIVE_X", true}, {"Windows", "TOSWAP_WAIT", true}, {"Windows", "Ctrl-C", true},
      {"Windows", "SIG", false},           {"Windows", "/srv", false},       {"DOS", "GTPATH", true},
      {"DOS", "ERRORLEVEL", true},         {"DOS", "Ctrl-C", true},          {"DOS", "TOSWAP_DRIVE", false},
      {"DOS", "TOSWAP_WAIT", false},       {"DOS", "SIG", false},            {"DOS", "DOSBox", false},
  };
  for (const Word& w : WORDS)
    if (platform == w.platform && (help.find(w.text) != std::string::npos) != w.wanted)
      faults += std::string(w.wanted ? "does not name " : "names ") + w.text + "; ";
  return faults;
}

void RANDOMBOARD(unsigned seed, const Board& b, std::string* list2) {
  std::mt19937 g(seed);
  // Draws come straight from the generator, whose sequence the C++ standard fixes, unlike that of
  // the library's distributions. Adding or moving a draw changes everything drawn after it for the
  // same seed.
  auto pick = [&](int n) { return int(g() % unsigned(n)); };
  const char* names[] = {"john smith", "mary jones", "jim brown", "sue", "al", "new al"};
  std::string list, areas;
  for (int i = 0, n = 1 + pick(4); i < n; i++)
    list += std::string(names[pick(6)]) + " > " + names[pick(6)] + "\n";
  *list2 = std::string(names[pick(6)]) + " > " + names[pick(6)] + "\n";
  b.List(list);
  for (int a = 0, n = 1 + pick(4); a < n; a++) {
    std::string d = "A" + std::to_string(a);
    areas += std::to_string(a + 1) + " C:\\MSG\\" + d + "\\ Area " + std::to_string(a) + "\n";
    std::vector<std::string> recs;
    const char* to[] = {"John Smith", "Mary Jones", "Jim Brown", "Sue", "Al", "New Al", "ALL"};
    // An area gets 0 to 24 records, so an empty message file is among the cases. "ALL" is never in
    // the list, and about one record in nine has flag1 set to 1.
    for (int r = 0, m = pick(25); r < m; r++)
      recs.push_back(REC({pick(30000), "Someone", to[pick(7)], "Subject " + std::to_string(r), unsigned(pick(9) == 0)}));
    b.Msgs(d, recs);
  }
  b.Areas(areas);
}
