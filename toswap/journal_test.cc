#include "toswap/journal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"

namespace {

TEST(UndoJournalText, EveryByteComesBackAsItWas) {
  unsigned char all[256];
  for (int i = 0; i < 256; i++)
    all[i] = uint8_t(i);
  char text[1024];
  char* end = JQUOTE(all, sizeof all, text);
  *end = '\0';
  // Nothing in it that would break a DOS text line or the quoting.
  for (const char* p = text; p < end; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " written as it is";
  }
  EXPECT_EQ(nullptr, memchr(text + 1, '"', size_t(end - text - 2)));
  unsigned char back[256];
  size_t n = 0;
  const char* p = text;
  ASSERT_EQ(0, JUNQUOTE(&p, back, sizeof back, &n));
  EXPECT_EQ(end, p);
  ASSERT_EQ(256u, n);
  EXPECT_EQ(0, memcmp(all, back, 256));
}

// A prefix known to need no quoting is copied as it stands: the field is
// the one JQUOTE writes of all its bytes; and JPLAIN knows which names
// those are.
TEST(UndoJournalText, APlainPrefixGivesTheSameField) {
  struct {
    std::string bytes;
    size_t plain;
  } fields[] = {
      {"", 0}, {"A", 1}, {"Ann Smith", 9}, {"Ann Smith", 4}, {std::string("New Name\0r 0", 12), 8},
      {std::string("Jo\0%\x7f\x01\"", 7), 2}, {"Abcdefghijklmnopqrstuvwxyz0123", 30},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.bytes + " plain " + std::to_string(f.plain));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(f.bytes.data());
    char whole[128], copied[128];
    std::string a(whole, size_t(JQUOTE(s, f.bytes.size(), whole) - whole));
    std::string b(copied, size_t(JQUOTE(s, f.bytes.size(), copied, f.plain) - copied));
    EXPECT_EQ(a, b);
  }
  struct {
    const char* name;
    int plain;
  } names[] = {
      {"", 1},       {"Ann Smith", 1}, {"O'Brien-Smith (2)", 1}, {"\xc9mile \x84", 1}, {"100%", 0},
      {"A \"B\"", 0}, {"Tab\there", 0}, {"Del\x7f", 0},           {"\x1f", 0},
  };
  for (const auto& n : names)
    EXPECT_EQ(n.plain, JPLAIN(n.name)) << n.name;
}

// The text of each form, its check made here independently of JCRC.
TEST(UndoJournalText, EachFormIsWrittenAsAReaderSeesIt) {
  JLINE r = {};
  r.kind = 'R';
  r.run = 3;
  strcpy(r.when, "2026-12-23 19:40:05");
  strcpy(r.path, "C:\\BBS\\TOSWAP.BBS");
  JLINE c = {};
  c.kind = 'C';
  c.run = 3;
  c.area = 1;
  c.off = 384;
  c.msgnum = 2;
  c.id = 0x0A1B2C3D;
  strcpy(c.path, "C:\\MSG\\GEN\\MESSAGE.CTL");
  memcpy(c.before, "John Smith", 10);
  memcpy(c.after, "John Smythe", 11);
  JLINE u = {};
  u.kind = 'U';
  u.run = 3;
  strcpy(u.when, "2026-12-24 08:00:10");
  u.left = 12;
  struct {
    const JLINE* l;
    const char* text;
  } FORMS[] = {
      {&r, "RUN 3 2026-12-23 19:40:05 \"C:\\BBS\\TOSWAP.BBS\""},
      {&c, "CHG 3 1 384 2 0A1B2C3D \"C:\\MSG\\GEN\\MESSAGE.CTL\" \"John Smith\" \"John Smythe\""},
      {&u, "UNDONE 3 2026-12-24 08:00:10 12"},
  };
  for (auto& f : FORMS) {
    char line[JLINEMAX];
    size_t n = JFORMAT(*f.l, line);
    EXPECT_EQ(CHECKED(f.text), std::string(line, n));
  }
}

// Every field at the ends of its bounds, and names of bytes that must be
// escaped, come back from the line as they went in.
TEST(UndoJournalText, EachFormComesBackAsWritten) {
  JLINE c = {};
  c.kind = 'C';
  c.run = JNUMMAX;
  c.area = int(JNUMMAX);
  c.off = JOFFMAX;
  c.msgnum = -32768;
  c.id = 0xFEDCBA98;
  strcpy(c.path, "C:\\MSG\\A \"B\"\\MESSAGE.CTL");
  memcpy(c.before, "John\0\r\n\x1a" "x", 9);
  memcpy(c.after, "Jon Smythe", 10);
  JLINE big = c;  // the longest line there can be
  big.msgnum = -32767;
  memset(big.path, '"', LINEMAX);
  big.path[LINEMAX] = '\0';
  memset(big.before, '%', REC_NAMELEN);
  memset(big.after, 0x7f, REC_NAMELEN);
  JLINE small = c;
  small.run = 1;
  small.area = 1;
  small.off = 0;
  small.msgnum = 32767;
  small.id = 0;
  small.path[0] = '\0';
  memset(small.before, 0, REC_NAMELEN);
  JLINE r = {};
  r.kind = 'R';
  r.run = JNUMMAX;
  strcpy(r.when, "2026-12-23 19:40:05");
  strcpy(r.path, "C:\\BBS\\%LIST%.BBS");
  JLINE u = {};
  u.kind = 'U';
  u.run = 1;
  strcpy(u.when, "1999-01-01 00:00:00");
  u.left = JNUMMAX;
  JLINE u0 = u;
  u0.left = 0;
  for (const JLINE* l : {&c, &big, &small, &r, &u, &u0}) {
    char line[JLINEMAX];
    size_t n = JFORMAT(*l, line);
    ASSERT_LE(n, size_t(JLINEMAX));
    ASSERT_GE(n, 2u);
    EXPECT_EQ("\r\n", std::string(line + n - 2, 2));
    std::string text(line, n - 2);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::string::npos, text.find_first_of(std::string("\r\n\x1a\0", 4)));
    JLINE back;
    memset(&back, 0x55, sizeof back);
    ASSERT_EQ(0, JPARSE(text.c_str(), &back));
    EXPECT_EQ(l->kind, back.kind);
    EXPECT_EQ(l->run, back.run);
    if (l->kind == 'C') {
      EXPECT_EQ(l->area, back.area);
      EXPECT_EQ(l->off, back.off);
      EXPECT_EQ(l->msgnum, back.msgnum);
      EXPECT_EQ(l->id, back.id);
      EXPECT_EQ(0, memcmp(l->before, back.before, sizeof l->before));
      EXPECT_EQ(0, memcmp(l->after, back.after, sizeof l->after));
    } else {
      EXPECT_STREQ(l->when, back.when);
    }
    if (l->kind != 'U')
      EXPECT_STREQ(l->path, back.path);
    else
      EXPECT_EQ(l->left, back.left);
  }
}

// Damaged lines: a check that does not match or is not one, a number past
// its field (none may wrap to one that fits), a field missing or in a
// form the program never writes. Each would parse but for its fault.
TEST(UndoJournalText, DamagedLinesAreNone) {
  const std::string CHG = "CHG 1 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"";
  JLINE l;
  for (const std::string& good : {CHG, std::string("RUN 1 2026-12-23 01:00:00 \"C:\\L\""),
                                  std::string("UNDONE 1 2026-12-23 01:00:00 0")}) {
    std::string line = CHECKED(good);
    ASSERT_EQ(0, JPARSE(line.substr(0, line.size() - 2).c_str(), &l)) << good;
  }
  // The text as it stands (no check added): the check is at fault.
  std::string crc = CHECKED(CHG).substr(CHG.size() + 1, 8), lower = crc;
  for (char& ch : lower)
    ch = char(tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(crc, lower) << "the test needs a check with a letter in it";
  const std::string ASIS[] = {
      CHG,                                           // no check
      CHG + " " + lower,                             // in lower case
      CHG + " " + crc.substr(1),                     // 7 digits
      CHG + " 0" + crc,                              // 9 digits
      CHG + "  " + crc,                              // two spaces
      CHG + crc,                                     // no space
      "CHG 1 1 128 3 0A1B2C3D \"C:\\M\" \"A\" \"B\" " + crc,  // a byte changed
      "garbage",
      "",
  };
  for (const std::string& b : ASIS)
    EXPECT_EQ(-1, JPARSE(b.c_str(), &l)) << b;
  // Checked here: the line's form or its numbers are at fault.
  const char* FORM[] = {
      "CHG 2147483648 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",  // run past 32 bits signed
      "CHG 4294967297 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",  // ... that would wrap to 1
      "CHG 0 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",           // no run 0
      "CHG 1 2147483648 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",  // area
      "CHG 1 0 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "CHG 1 1 2147483648 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",     // off past a 2 GiB file
      "CHG 1 1 274877906944 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",   // ... its record past 31 bits
      "CHG 1 1 4294967296 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",     // ... that would wrap to 0
      "CHG 1 1 9223372036854775808 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",   // off past 63 bits
      "CHG 1 1 18446744073709551616 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",  // ... 2^64, would wrap to 0
      "CHG 1 1 100 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",          // not at a record
      "CHG 1 1 -128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "CHG 1 1 128 32768 0A1B2C3D \"C:\\M\" \"A\" \"B\"",      // message number past 16 bits
      "CHG 1 1 128 65538 0A1B2C3D \"C:\\M\" \"A\" \"B\"",      // ... that would wrap to 2
      "CHG 1 1 128 -32769 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "CHG 01 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",         // leading zero
      "CHG 1 1 128 -0 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "CHG 1 1 128 +2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "CHG 1 1 128 2 \"C:\\M\" \"A\" \"B\"",                   // no message key
      "CHG 1 1 128 2 A1B2C3D \"C:\\M\" \"A\" \"B\"",           // 7 hex digits
      "CHG 1 1 128 2 0a1b2c3d \"C:\\M\" \"A\" \"B\"",          // lower case
      "CHG 1 1 128 2 0A1B2C3D \"C:\\M\" \"A\"",                // no new name
      "CHG 1 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\" x",        // something after it
      "CHG 1 1 128 2 0A1B2C3D \"C:\\M\" \"%4\" \"B\"",         // half an escape
      "CHG 1 1 128 2 0A1B2C3D \"C:\\M\" \"" "0123456789012345678901234567890x\" \"B\"",  // 32 bytes
      "CHG  1 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "chg 1 1 128 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"",
      "RUN 1 2026-12-23 1:00:00 \"C:\\L\"",
      "RUN 1 2026-12-23 01:00:00",                             // no list
      "RUN 2147483648 2026-12-23 01:00:00 \"C:\\L\"",
      "UNDONE x 2026-12-23 01:00:00 0",
      "UNDONE 1 2026-12-23 01:00:00",                          // no count left
      "UNDONE 1 2026-12-23 01:00:00 2147483648",
      "UNDONE 1 2026-12-23 01:00:00 4294967296",               // would wrap to 0
      "UNDONE 1 2026-12-23 01:00:00 99999999999999999999",
      "UNDONE 1 2026-12-23 01:00:00 -1",
      "UNDONE 0 2026-12-23 01:00:00 0",
      "# toswap journal v1",
  };
  for (const char* b : FORM) {
    std::string line = CHECKED(b);
    EXPECT_EQ(-1, JPARSE(line.substr(0, line.size() - 2).c_str(), &l)) << b;
  }
  // Torn: every line cut short, with the check it had or one made for what
  // is left (an UNDONE line cut in its count would be one, of a smaller).
  for (const std::string& good : {CHG, std::string("RUN 1 2026-12-23 01:00:00 \"C:\\L\"")}) {
    std::string whole = CHECKED(good);
    whole.resize(whole.size() - 2);
    for (size_t cut = 0; cut < good.size(); cut++) {
      std::string rechecked = CHECKED(good.substr(0, cut));
      rechecked.resize(rechecked.size() - 2);
      EXPECT_EQ(-1, JPARSE(rechecked.c_str(), &l)) << rechecked;
    }
    for (size_t cut = 0; cut < whole.size(); cut++)
      EXPECT_EQ(-1, JPARSE(whole.substr(0, cut).c_str(), &l)) << whole.substr(0, cut);
  }
}

// What a scan hands its caller for each line.
struct SEEN {
  long number;
  FOFF at;
  char kind;
  long run;
  int ok;
};

void SEE(void* ctx, long number, FOFF at, const JLINE& l, int ok) {
  static_cast<std::vector<SEEN>*>(ctx)->push_back({number, at, l.kind, l.run, ok});
}

// A scan passes over the first line, hands on every line with its number
// (counted from the file's start) and whether it is sound, and stops
// before a last line that was cut short: where the next line goes.
TEST(UndoJournalScan, NamesEveryDamagedLineAndStopsBeforeATornEnd) {
  const std::string run = CHECKED("RUN 2 2026-12-23 01:00:00 \"C:\\L\"");
  const std::string chg = CHECKED("CHG 2 1 0 2 0A1B2C3D \"C:\\M\" \"A\" \"B\"");
  std::string badcrc = chg;
  badcrc[10] = '9';
  std::string barelf = chg.substr(0, chg.size() - 2) + "\n";
  std::string nul = chg;
  nul[30] = '\0';
  std::string lost(4096, '\0');  // a page the disk lost
  lost += "\r\n";
  const std::string done = CHECKED("UNDONE 2 2026-12-24 01:00:00 1");
  std::string text = std::string(JOURNALHEAD) + run + badcrc + "garbage\r\n" + barelf + nul + lost + chg + done;
  const std::string torn = chg.substr(0, 20);
  TempDir d;
  SYSFILE f = HOSTFILE(d.Full("j"), text + torn);
  ASSERT_GE(f, 0);
  std::vector<SEEN> seen;
  FOFF end = -1;
  ASSERT_EQ(0, JSCAN(f, SEE, &seen, &end));
  EXPECT_EQ(FOFF(text.size()), end);
  const int OK[] = {1, 0, 0, 0, 0, 0, 1, 1};
  const char KIND[] = {'R', 0, 0, 0, 0, 0, 'C', 'U'};
  ASSERT_EQ(8u, seen.size());
  FOFF at = JHEADERLEN;
  const std::string* LINES[] = {&run, &badcrc, nullptr, &barelf, &nul, &lost, &chg, &done};
  for (size_t i = 0; i < seen.size(); i++) {
    SCOPED_TRACE("line " + std::to_string(i + 2));
    EXPECT_EQ(long(i) + 2, seen[i].number);
    EXPECT_EQ(at, seen[i].at);
    EXPECT_EQ(OK[i], seen[i].ok);
    EXPECT_EQ(KIND[i], seen[i].kind);
    at += FOFF(LINES[i] ? LINES[i]->size() : strlen("garbage\r\n"));
  }
  // From a line's start on, numbered from there.
  seen.clear();
  FOFF from = FOFF(text.size() - chg.size() - done.size());
  ASSERT_EQ(0, JSCAN(f, SEE, &seen, &end, from));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(1, seen[0].number);
  EXPECT_EQ(from, seen[0].at);
  EXPECT_EQ('U', seen[1].kind);
  EXPECT_EQ(2, seen[1].run);
  // ... and up to a line's start: the lines before it, and the end there.
  seen.clear();
  ASSERT_EQ(0, JSCAN(f, SEE, &seen, &end, JHEADERLEN, from + FOFF(chg.size())));
  ASSERT_EQ(7u, seen.size());
  EXPECT_EQ('C', seen[6].kind);
  EXPECT_EQ(from + FOFF(chg.size()), end);
  SYSFS.close(f);
  // Lines ended by CR alone: no line feed, and longer than any line, so no
  // line cut short but a damaged one.
  std::string cronly;
  while (cronly.size() <= JLINEMAX)
    cronly += chg.substr(0, chg.size() - 1);
  f = HOSTFILE(d.Full("j"), JOURNALHEAD + run + cronly);
  seen.clear();
  ASSERT_EQ(0, JSCAN(f, SEE, &seen, &end));
  EXPECT_EQ(FOFF(JHEADERLEN + run.size()), end);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(1, seen[0].ok);
  EXPECT_EQ(3, seen[1].number);
  EXPECT_EQ(end, seen[1].at);
  EXPECT_EQ(0, seen[1].ok);
  SYSFS.close(f);
}

// A file that does not begin with the first line is not a journal: it is
// not scanned (so no run is found in it to undo, and no line is appended
// at its end), whatever follows. One that holds no more than a start of
// that line (empty, or cut short as it was written) is a journal with no
// lines.
TEST(UndoJournalScan, OnlyAFileThatSaysItIsAJournalIsOne) {
  const std::string line = CHECKED("RUN 1 2026-12-23 01:00:00 \"C:\\L\"");
  struct {
    std::string bytes;
    int scan;     // what JSCAN returns
    size_t end;   // where the next line goes
    size_t lines;
  } FILES[] = {
      {"", 0, 0, 0},
      {"# toswap journal", 0, 0, 0},                             // cut short
      {JOURNALHEAD, 0, JHEADERLEN, 0},
      {JOURNALHEAD + line, 0, JHEADERLEN + line.size(), 1},
      {line, 1, 0, 0},                                           // a journal of no version
      {"# toswap journal v2\r\n" + line, 1, 0, 0},
      {"# toswap journal v1\n" + line, 1, 0, 0},                 // LF only
      {"# toswap journal v1\r" + line, 1, 0, 0},                 // CR only
      {" # toswap journal v1\r\n" + line, 1, 0, 0},
      {"# TOSWAP JOURNAL V1\r\n" + line, 1, 0, 0},
      {"1 C:\\MSG\\GEN\\ General\r\n", 1, 0, 0},                  // an area directory
      {std::string("\x01\x02\0\0John Smith", 14), 1, 0, 0},      // a header file
  };
  TempDir d;
  for (auto& c : FILES) {
    SCOPED_TRACE(UNCHECKED(c.bytes));
    SYSFILE f = HOSTFILE(d.Full("j"), c.bytes);
    ASSERT_GE(f, 0);
    std::vector<SEEN> seen;
    FOFF end = -1;
    EXPECT_EQ(c.scan, JSCAN(f, SEE, &seen, &end));
    EXPECT_EQ(FOFF(c.end), end);
    EXPECT_EQ(c.lines, seen.size());
    SYSFS.close(f);
  }
  EXPECT_EQ(std::string(JOURNALHEAD), std::string(JHEADER));
}

// The line check is the CRC-32 of zip and PNG: its check value, and one
// carried on in two steps equal to one over the whole.
TEST(UndoJournalText, CrcIsTheStandardOne) {
  EXPECT_EQ(0xCBF43926u, JCRC("123456789", 9));
  EXPECT_EQ(JCRC("123456789", 9), JCRC("6789", 4, JCRC("12345", 5)));
  EXPECT_EQ(0u, JCRC("", 0));
}

// A message's key is its number, sender and subject, and nothing else.
TEST(UndoJournalText, MessageKeyIgnoresToNameAndFlags) {
  unsigned char a[REC_SIZE] = {}, b[REC_SIZE];
  memcpy(a + REC_FROM, "Sysop", 5);
  memcpy(a + REC_SUBJECT, "Hello", 5);
  a[REC_MSGNUM] = 7;
  memcpy(b, a, REC_SIZE);
  memcpy(b + REC_TO, "Someone Else", 12);
  b[REC_FLAG1] = 1;
  b[0] = 9;
  EXPECT_EQ(JMSGKEY(a), JMSGKEY(b));
  const int OTHER[] = {REC_MSGNUM, REC_FROM, REC_SUBJECT + REC_SUBJLEN - 1};
  for (int at : OTHER) {
    memcpy(b, a, REC_SIZE);
    b[at] ^= 1;
    EXPECT_NE(JMSGKEY(a), JMSGKEY(b)) << "byte " << at;
  }
}

}  // namespace
