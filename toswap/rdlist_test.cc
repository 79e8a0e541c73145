/*
 * Checks how a list line is parsed, how a list is loaded and how an old name is then looked up.
 * The parsing test calls PARSELIST directly on a table of lines. The others write a list to a
 * temporary file through ListFile, load it and query the shared table with FINDRDIR. That table,
 * the allocator hook and the report target are globals, so the RdListLoad fixture resets them
 * around each test.
 */
#include "toswap/rdlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "toswap/report.h"
#include "toswap/state.h"

namespace {

TEST(RdList, ParseLine) {
  struct Case {
    std::string line;
    int want;
    const char* old_name;
    const char* new_name;
  } cases[] = {
      {"  john SMITH>jon smythe  ", LIST_ENTRY, "John Smith", "Jon Smythe"},
      {"a > b > c", LIST_ENTRY, "A", "B > C"},
      {"o'brien > mary-ann o'hara", LIST_ENTRY, "O'brien", "Mary-ann O'hara"},
      {"john\t> x", LIST_ENTRY, "John\t", "X"},             // a tab is not trimmed
      {">>john>x", LIST_ENTRY, "John", "X"},                // leading > skipped
      {"\x81" "ber > \xe9" "t\xe9", LIST_ENTRY, "\x81" "ber", "\xe9" "t\xe9"},  // high bytes unchanged
      {"x\ty > a\tb c", LIST_ENTRY, "X\ty", "A\tb C"},      // only a space starts a word
      {std::string(29, 'a') + ">" + std::string(29, 'b'), LIST_ENTRY, "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "Bbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {"", LIST_BLANK, "", ""},
      {" \t\v\f ", LIST_BLANK, "", ""},
      {">>>", LIST_NOOLD, "", ""},
      {" >  > x", LIST_NOOLD, "", ""},
      {"john smith", LIST_NOGT, "", ""},
      {"john >", LIST_NONEW, "", ""},
      {"john >    ", LIST_NONEW, "", ""},
      {std::string(30, 'a') + ">b", LIST_NAMELONG, "", ""},
      {"a>" + std::string(30, 'b'), LIST_NAMELONG, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Fresh empty buffers for each case; they are compared only when an entry is expected, so what
    // a rejected line leaves in them is not pinned down.
    char L1[NAMESIZE] = "", R1[NAMESIZE] = "";
    ASSERT_EQ(c.want, PARSELIST(c.line.c_str(), long(c.line.size()), L1, R1));
    if (c.want == LIST_ENTRY) {
      EXPECT_STREQ(c.old_name, L1);
      EXPECT_STREQ(c.new_name, R1);
    }
  }
  // The text alone would be LIST_BLANK, so this holds PARSELIST to judging the full length first.
  char L1[NAMESIZE], R1[NAMESIZE];
  EXPECT_EQ(LIST_TOOLONG, PARSELIST("   ", 80, L1, R1));  // the whole line was longer
}

struct ListFile {
  TempDir d;
  SYSFILE fd;
  DOSTEXT t;
  explicit ListFile(const std::string& text) {
    fd = HOSTFILE(d.Full("list"), text);
    DOSOPEN(&t, fd);
  }
  // Runs before d is destroyed, so the list is closed before its directory object goes.
  ~ListFile() { SYSFS.close(fd); }
};

struct RdListLoad : ::testing::Test {
  TempDir d;
  // Needs d declared above it: members are initialised in declaration order.
  int out = REPORTFD(d.Full("report"));
  void SetUp() override {
    RESETSTATE();
    CLEARLIST();
    OUTTARGET(out);
  }
  void TearDown() override {
    CLEARLIST();
    // Turns the report away from out before that descriptor is closed, and drops text still
    // buffered.
    OUTTARGET(-1);
    RDALLOC = malloc;
    CLOSEREPORT(out);
  }
  std::string Report() {
    // Short reports sit in the buffer until flushed, so the file would read back incomplete
    // without this.
    OUTFLUSH();
    return d.Read("report");
  }
};

TEST_F(RdListLoad, FirstEntryForANameWins) {
  ListFile f("ann > first\nbob > b\nann > second\n");
  ASSERT_EQ(0, LOADLIST(&f.t));
  // The duplicate is stored too, yet lookup gives index 0. Stored names are capitalised and the
  // lookup is not, so "ann" misses; "First" is only a new name.
  EXPECT_EQ(3, TOTALRDIRS);
  EXPECT_EQ(0, FINDRDIR("Ann", 3));
  EXPECT_EQ(1, FINDRDIR("Bob", 3));
  EXPECT_EQ(-1, FINDRDIR("ann", 3));
  EXPECT_EQ(-1, FINDRDIR("First", 5));
  EXPECT_EQ("", Report());
}

TEST_F(RdListLoad, EveryEntryIsFound) {
  std::string text;
  for (int i = 0; i < MAXRDIRS; i++)
    text += "n" + std::to_string(i) + " > x\n";
  ListFile f(text);
  ASSERT_EQ(0, LOADLIST(&f.t));
  ASSERT_EQ(MAXRDIRS, TOTALRDIRS);
  for (int i = 0; i < MAXRDIRS; i++) {
    std::string name = "N" + std::to_string(i);
    ASSERT_EQ(i, FINDRDIR(name.c_str(), name.size()));
  }
}

// Names of every length, each found, and none of the names one byte away
// from one (every position, every length) found: the first look at a name
// and the hash behind it take the bytes in pieces.
TEST_F(RdListLoad, EveryLengthFoundAndNoNearMiss) {
  // Each prefix is already in capitalised form, so it is stored unchanged, the one of length len
  // at index len - 1.
  std::string text, letters = "Abcdefghijklmnopqrstuvwxyzabc";
  for (size_t len = 1; len <= 29; len++)
    text += letters.substr(0, len) + " > x\n";
  ListFile f(text);
  ASSERT_EQ(0, LOADLIST(&f.t));
  for (size_t len = 1; len <= 29; len++) {
    std::string name = letters.substr(0, len);
    EXPECT_EQ(int(len) - 1, FINDRDIR(name.c_str(), len)) << name;
    for (size_t at = 0; at < len; at++) {
      std::string miss = name;
      miss[at] = miss[at] == 'Q' ? 'R' : 'Q';
      EXPECT_EQ(-1, FINDRDIR(miss.c_str(), len)) << miss;
    }
    // At length 29 this makes 30 bytes, more than a list line may give as a name.
    std::string longer = name + "#";
    EXPECT_EQ(-1, FINDRDIR(longer.c_str(), len + 1)) << longer;
  }
}

void* NOMEMORY(size_t) { return nullptr; }

TEST_F(RdListLoad, OutOfMemoryStops) {
  ListFile f("a > b\nc > d\n");
  RDALLOC = NOMEMORY;
  EXPECT_EQ(1, LOADLIST(&f.t));
  EXPECT_EQ(0, TOTALRDIRS);
  // Entries are numbered from 1 here, and a single error line shows that loading stopped before
  // the second pair.
  EXPECT_EQ("** ERROR **: out of memory for readdressing entry 1\r\n", Report());
}

}  // namespace
