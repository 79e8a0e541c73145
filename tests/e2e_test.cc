// End-to-end: build a tiny board, run the real program, compare its report
// and the header files byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/board.h"

namespace {

// A board with two areas and the cases every run must get right.
struct Sample {
  Board b;
  // The records as they were before the run. Tests build the expected files from these, so they
  // must stay in step with what the constructor writes.
  std::vector<std::string> gen, chat;
  Sample() {
    // Names are given in lower case and match headers written "John Smith", with new names
    // capitalised too. The second entry has no spaces round its ">", which must make no
    // difference.
    b.List("john smith > john smythe\nJIM BROWN>jim\n");
    // The first directory ends in a backslash and the second does not; both forms must find
    // MESSAGE.CTL.
    b.Areas("10 C:\\MSG\\GENERAL\\ General Chat\n20 C:\\MSG\\CHAT Chat\n");
    std::string noNul(31, 'q');
    std::string fullSubj(40, 'S');
    gen = {
        REC({1, "Sysop", "ALL", "Welcome"}),                    // second letter upper: not counted
        REC({2, "Mary Jones", "John Smith", "Modems"}),         // readdressed
        REC({3, "Mary Jones", "john smith", "Lower case"}),     // never matches
        REC({4, "Ann", "John Smith", "Barred", 1, 0}),          // flag word 1 set
        REC({5, "Ann", "John Smith", "Barred", 0, 0x100}),      // flag word 2 set
        REC({6, "Ann", "X", "One letter"}),                     // one-letter name is checked
        REC({7, "Ann", noNul, "No NUL"}),                       // never equal to an entry
        REC({-3, "Bob", "Jim Brown", fullSubj}),                // subject fills its field
    };
    chat = {REC({9, "Sue", "Jim Brown", "Chess"})};
    b.Msgs("GENERAL", gen);
    b.Msgs("CHAT", chat);
    // A trailing partial record is neither counted nor changed.
    std::string ctl = b.Ctl("CHAT") + std::string(100, 'Z');
    // The file is now one whole 128-byte record and 100 bytes more.
    b.dir.Write("MSG/CHAT/MESSAGE.CTL", ctl);
  }
};

TEST(EndToEnd, ReaddressesAndReports) {
  Sample s;
  Result r = s.b.Run();
  // Nine records were written and eight count as checked, since "ALL" is passed over while the two
  // with flag words set still count. Three change: Modems, the one from Bob, and Chess. The sign
  // takes one of the five places in a message number, so -3 prints as -0003.
  std::string want = std::string(BANNER) + "\r\n" +
                     "\r\n    1:  General Chat\r\n"
                     "00002 from Mary Jones                     subj: Modems\r\n"
                     "       was John Smith                       now John Smythe\r\n"
                     "-0003 from Bob                            subj: " + std::string(40, 'S') + "\r\n"
                     "       was Jim Brown                        now Jim\r\n"
                     "\r\n    2:  Chat\r\n" +
                     MSGLINES(9, "Sue", "Chess", "Jim Brown", "Jim") +
                     "\r\nTotal messages checked    :      8\r\n"
                     "Total messages readdressed:      3\r\n";
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(0, r.status);

  std::vector<std::string> gen = s.gen;
  // Indexes follow the order in Sample: 1 is the Modems record and 7 is the one from Bob. The
  // other six must come back byte for byte.
  gen[1] = READDRESSED(gen[1], "John Smythe");
  gen[7] = READDRESSED(gen[7], "Jim");
  std::string all;
  for (auto& g : gen)
    all += g;
  EXPECT_EQ(all, s.b.Ctl("GENERAL"));
  // "Jim" is shorter than "Jim Brown": the rest of the old name stays behind the NUL.
  EXPECT_EQ(std::string("Jim\0Brown\0", 10), s.b.Ctl("GENERAL").substr(7 * 128 + 34, 10));
  EXPECT_EQ(READDRESSED(s.chat[0], "Jim") + std::string(100, 'Z'), s.b.Ctl("CHAT"));
}

// The switch is taken with either prefix, in either case, and as a whole word.
TEST(EndToEnd, TestModeReportsAndWritesNothing) {
  for (const char* sw : {"/T", "-t", "/TEST", "-T"}) {
    SCOPED_TRACE(sw);
    Sample s;
    std::string before = s.b.Ctl("GENERAL"), chat = s.b.Ctl("CHAT");
    Result r = s.b.Run({sw});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("was John Smith                       now John Smythe\r\n"));
    // Compares the end of the report, where the test notice must come last. The three readdressed
    // messages are counted as in a real run, though the files stay as they were.
    EXPECT_EQ(TOTALS(8, 3) + TESTLINE, r.out.substr(r.out.size() - TOTALS(8, 3).size() - strlen(TESTLINE)));
    EXPECT_EQ(before, s.b.Ctl("GENERAL"));
    EXPECT_EQ(chat, s.b.Ctl("CHAT"));
  }
}

// A name just changed is not looked up again in the same run. The first run turns A into B through
// the first entry, and only the second run finds B and makes it C.
TEST(EndToEnd, ChainsTakeOneStepPerRun) {
  Board b;
  b.List("a > b\nb > c\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.Msgs("M", {rec});
  EXPECT_EQ(0, b.Run().status);
  EXPECT_EQ(READDRESSED(rec, "B"), b.Ctl("M"));
  EXPECT_EQ(0, b.Run().status);
  EXPECT_EQ(READDRESSED(rec, "C"), b.Ctl("M"));
}

// The base directory may come with or without its closing backslash and in lower case; all three
// spellings must give the same report.
TEST(EndToEnd, BaseDirectoryAndListSwitch) {
  Board b;
  b.dir.Write("BBS/NEWNAMES.LST", "x > y\r\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "X", "S"})});
  std::string want = std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "X", "Y") + TOTALS(1, 1);
  for (const char* base : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    SCOPED_TRACE(base);
    // Each run changes X to Y in the file, so the record is put back before the next.
    b.Msgs("M", {REC({1, "F", "X", "S"})});
    RunOpts o;
    o.env = {"TOSWAP_DRIVE_C=" + b.dir.path(), std::string("GTPATH=") + base};
    // The value follows the letter directly and is taken relative to the base directory, giving
    // C:\BBS\NEWNAMES.LST.
    o.args = {"/NNEWNAMES.LST"};
    Result r = RUN(o);
    EXPECT_EQ(want, r.out);
    EXPECT_EQ(0, r.status);
  }
}

TEST(EndToEnd, MissingFilesStopTheRun) {
  // Expected as the last line of the report in the cases where GTPATH is unset or empty.
  const std::string NOGTPATH =
      "GTPATH is not set: the board's home directory is taken to be the root of the current drive\r\n";
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string drive = "TOSWAP_DRIVE_C=" + b.dir.path();
  // Each case gives the complete settings for its run, so one that leaves out the drive variable
  // really runs without a drive C:. With no GTPATH the search goes to a real root directory, hence
  // a list name that is unlikely to exist there.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;  // after the banner
  } cases[] = {
      {{}, {"GTPATH=C:\\BBS"}, "Readdressing File: C:\\BBS\\TOSWAP.BBS does not exist\r\n" + NODRIVELINE('C')},
      // GTPATH unset or empty: the root directory, and the sysop is told.
      {{"/NNO-SUCH-TOSWAP-LIST"}, {drive},
       "Readdressing File: \\NO-SUCH-TOSWAP-LIST does not exist\r\n" + NOGTPATH},
      {{"/NNO-SUCH-TOSWAP-LIST"}, {drive, "GTPATH="},
       "Readdressing File: \\NO-SUCH-TOSWAP-LIST does not exist\r\n" + NOGTPATH},
      {{"/N"}, {drive}, "Readdressing File: \\ does not exist\r\n\\: not a regular file\r\n" + NOGTPATH},
      {{"/NNOPE.BBS"}, {drive, "GTPATH=C:\\BBS"}, "Readdressing File: C:\\BBS\\NOPE.BBS does not exist\r\n"},
      // /N with nothing behind it: the list path is the base directory itself.
      {{"/N"}, {drive, "GTPATH=C:\\BBS"},
       "Readdressing File: C:\\BBS\\ does not exist\r\nC:\\BBS\\: not a regular file\r\n"},
      {{"/AGONE.BBS"}, {drive, "GTPATH=C:\\BBS"},
       "\r\nArea Directory File: C:\\BBS\\GONE.BBS does not exist\r\n"},
      {{"/AD:\\GTMDIR.BBS"}, {drive, "GTPATH=C:\\BBS"},
       "\r\nArea Directory File: C:\\BBS\\D:\\GTMDIR.BBS does not exist\r\n"},
      // A host path behind a drive letter still needs the drive.
      {{}, {"GTPATH=C:" + b.dir.path() + "/BBS"},
       "Readdressing File: C:" + b.dir.path() + "/BBS\\TOSWAP.BBS does not exist\r\n" + NODRIVELINE('C')},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.out);
    RunOpts o;
    o.args = c.args;
    o.env = c.env;
    Result r = RUN(o);
    EXPECT_EQ(std::string(BANNER) + c.out, r.out);
    // A list or area file that cannot be opened ends the run with 1, before any area is walked.
    EXPECT_EQ(1, r.status);
  }
}

#ifndef _WIN32
TEST(EndToEnd, AMissingFileNamesTheDriveSettingThatLeadsNowhere) {
  // A drive setting that names no directory, or a relative one: the host
  // path tried is named, so the sysop sees which setting is wrong.
  Board b;
  struct Case {
    // An empty cwd goes with the absolute drive path. The relative one is run from the board's
    // directory, which holds no c-drive.
    std::string drive, cwd, line;
  } cases[] = {
      {b.dir.Full("nowhere"), "",
       "Drive C: is TOSWAP_DRIVE_C=" + b.dir.Full("nowhere") + ", which is no directory here: the file was looked for at " +
           b.dir.Full("nowhere") + "/BBS/TOSWAP.BBS\r\n"},
      {"c-drive", b.dir.path(),
       "Drive C: is TOSWAP_DRIVE_C=c-drive, a relative path: the file was looked for at c-drive/BBS/TOSWAP.BBS, from"
       " the current directory\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.drive);
    RunOpts o;
    o.env = {"TOSWAP_DRIVE_C=" + c.drive, "GTPATH=C:\\BBS"};
    o.cwd = c.cwd;
    Result r = RUN(o);
    EXPECT_EQ(std::string(BANNER) + "Readdressing File: C:\\BBS\\TOSWAP.BBS does not exist\r\n" + c.line, r.out);
    EXPECT_EQ(1, r.status);
  }
  // A drive that is a directory, where the file is missing: nothing more to say.
  RunOpts o;
  // The drive is the board's own directory, which exists, and no list was written to it, so the
  // short message stands alone.
  o.env = b.Env();
  Result r = RUN(o);
  EXPECT_EQ(std::string(BANNER) + "Readdressing File: C:\\BBS\\TOSWAP.BBS does not exist\r\n", r.out);
}
#endif

// The limit of 79 characters is checked at three places: the base directory with its closing
// backslash, the value of a switch, and the path joined from the two. Messages about the area file
// start with a blank line, as that file comes after the list.
TEST(EndToEnd, OverlongSettingsAreRefused) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  // "C:\" is 3 characters and 76 more make 79. The backslash still to be added would make 80, one
  // too many.
  std::string d79 = "C:\\" + std::string(76, 'D');  // 79 characters, no closing backslash
  // 80 letters are too long as a switch value. 73 letters pass that check but fail once joined,
  // because "C:\BBS\" is 7 characters and 7 + 73 = 80.
  struct Case {
    std::string gtpath;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {d79, {}, "** ERROR **: GTPATH is too long (more than 79 characters with its closing \\)\r\n"},
      {"C:\\BBS", {"/N" + std::string(80, 'N')},
       "** ERROR **: the value of switch N is too long (more than 79 characters)\r\n"},
      {"C:\\BBS", {"/N" + std::string(73, 'N')},
       "** ERROR **: the Readdressing File path is too long (more than 79 characters)\r\n"},
      {"C:\\BBS", {"/A" + std::string(73, 'A')},
       "\r\n** ERROR **: the Area Directory File path is too long (more than 79 characters)\r\n"},
      {"C:\\BBS", {"/A" + std::string(80, 'A')},
       "\r\n** ERROR **: the value of switch A is too long (more than 79 characters)\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.out);
    RunOpts o;
    o.args = c.args;
    o.env = {"TOSWAP_DRIVE_C=" + b.dir.path(), "GTPATH=" + c.gtpath};
    Result r = RUN(o);
    EXPECT_EQ(std::string(BANNER) + c.out, r.out);
    EXPECT_EQ(1, r.status);
  }
  // 79 characters ending in the backslash fit.
  RunOpts o;
  // 3 + 75 + 1 = 79, the longest base that is accepted. With an empty /N the list path is the base
  // itself, so it stays at 79 and the run gets as far as reporting the file missing.
  o.env = {"TOSWAP_DRIVE_C=" + b.dir.path(), "GTPATH=C:\\" + std::string(75, 'D') + "\\"};
  o.args = {"/N"};
  EXPECT_NE(std::string::npos, RUN(o).out.find("Readdressing File: C:\\DDD"));
}

// With no entries nothing can match, yet the areas are still listed and their messages counted:
// two in A and one in B.
TEST(EndToEnd, EmptyListStillWalksEveryArea) {
  Board b;
  b.List("");
  b.Areas("1 C:\\MSG\\A\\ First\n2 C:\\MSG\\B\\ Second\n");
  b.Msgs("A", {REC({1, "F", "John", "S"}), REC({2, "F", "Mary", "S"})});
  b.Msgs("B", {REC({3, "F", "Sue", "S"})});
  Result r = b.Run();
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  First\r\n\r\n    2:  Second\r\n" + TOTALS(3, 0), r.out);
  EXPECT_EQ(0, r.status);
}

TEST(EndToEnd, ListLinesThatGiveNoEntry) {
  Board b;
  // "x > " is 4 characters and 76 more make 80, one above the longest line accepted.
  std::string longline = "x > " + std::string(76, 'y');  // 80 characters
  b.dir.Write("BBS/TOSWAP.BBS",
              "\r\n   \t\r\n" + longline + "\r\n>>>\r\njohn smith\r\njohn smith >   \r\n" +
                  std::string(30, 'a') + " > b\r\n" + "  john smith >   mary  jones  \r\n" +
                  "x > " + std::string(75, 'z') + "\r\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "John Smith", "S"})});
  Result r = b.Run();
  std::string want = std::string(BANNER) +
                     "\r\n** WARNING **: Line 3 ignored: line too long\r\n"
                     "\r\n** WARNING **: Line 4 ignored: no old name\r\n"
                     "\r\n** WARNING **: Line 5 ignored: missing >\r\n"
                     "\r\n** WARNING **: Line 6 ignored: no new name\r\n"
                     "\r\n** WARNING **: Line 7 ignored: name too long\r\n"
                     "\r\n** WARNING **: Line 9 ignored: name too long\r\n"
                     "\r\n\r\n    1:  M\r\n" +
                     MSGLINES(1, "F", "S", "John Smith", "Mary  Jones") + TOTALS(1, 1);
  EXPECT_EQ(want, r.out);
}

TEST(EndToEnd, TableHoldsFiveHundredEntries) {
  // One below the limit, at it, and one above it.
  for (int n : {499, 500, 501}) {
    SCOPED_TRACE(n);
    Board b;
    std::string list;
    for (int i = 1; i <= n; i++)
      list += "name" + std::to_string(i) + " > new" + std::to_string(i) + "\n";
    b.List(list);
    b.Areas("1 C:\\MSG\\M\\ M\n");
    // One message for the 500th entry and one for the 501st, to show which of the two was stored.
    b.Msgs("M", {REC({1, "F", "Name500", "S"}), REC({2, "F", "Name501", "S"})});
    Result r = b.Run();
    std::string warn = "\r\n** WARNING **: Maximum redirections exceeded\r\n";
    // The warning comes as soon as the table is full. With exactly 500 entries it is given
    // although none was dropped, and the 500th is still used.
    std::string head = std::string(BANNER) + (n >= 500 ? warn : "") + "\r\n\r\n    1:  M\r\n";
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(std::string::npos, r.out.find("now New501"));
    EXPECT_EQ(n >= 500, r.out.find("now New500") != std::string::npos);
    // Both messages are checked whatever the size. Name500 changes when n is 500 or 501, and
    // Name501 never does.
    EXPECT_NE(std::string::npos, r.out.find(TOTALS(2, n >= 500 ? 1 : 0)));
  }
}

TEST(EndToEnd, AreaLines) {
  Board b;
  b.List("john > jack\n");
  // The text before the title is 12 characters, and 12 + 67 = 79, the longest area line kept
  // whole.
  std::string area79 = "1 C:\\MSG\\A\\ " + std::string(67, 'n');  // 79 characters
  // The first three lines, empty or starting with a space or tab, give no area and take no number.
  // Only spaces set off the title: in the line with tabs "General" is lost with the text before it
  // and the title is "Room", while the directory is still found. A leading semicolon does not make
  // a comment.
  b.dir.Write("BBS/GTMDIR.BBS",
              "\r\n"
              " 1 C:\\MSG\\A\\ Starts with a space\r\n"
              "\t1 C:\\MSG\\A\\ Starts with a tab\r\n"
              "10   +C:\\MSG\\A    Spaced   Out  \r\n"
              "10\tC:\\MSG\\A\\\tGeneral Chat Room\r\n"
              "10 C:\\MSG\\A\\\r\n"
              "lonely\r\n"
              "10 +*+ No Letters\r\n"
              "10 C:\\MSG\\NONE\\ Missing file\r\n"
              "10 D:\\MSG\\ Unset drive\r\n"
              "10 C:\\" + std::string(66, 'L') + " Long\r\n" +
              area79 + "\r\n"
              "1 C:\\MSG\\A\\ " + std::string(67, 'x') + "2 C:\\MSG\\A\\ Tail\r\n"
              ";x C:\\MSG\\A Semicolon\r\n");
  b.Msgs("A", {REC({1, "F", "John", "S"})});
  // Six of the areas lead to the same file. A test run leaves John in place, so each of the six
  // finds him; a real run would change him at the first.
  Result r = b.Run({"/T"});
  std::string one = MSGLINES(1, "F", "S", "John", "Jack");
  // Areas 1, 2, 3, 9, 10 and 11 reach the message, which gives the totals of 6 and 6. The missing
  // file in area 6 is passed over silently, while the other unusable areas get a warning. The
  // 69-character directory of area 8 is refused although its line is short enough.
  std::string want = std::string(BANNER) + "\r\n" +
                     "\r\n    1:  Spaced   Out  \r\n" + one +
                     "\r\n    2:  Room\r\n" + one +
                     "\r\n    3:  \r\n" + one +
                     "\r\n    4:  \r\n** WARNING **: Area skipped: no message directory\r\n"
                     "\r\n    5:  No Letters\r\n** WARNING **: Area skipped: no message directory\r\n"
                     "\r\n    6:  Missing file\r\n"
                     "\r\n    7:  Unset drive\r\n" +
                     NODRIVEAREA('D') +
                     "\r\n    8:  Long\r\n** WARNING **: Area skipped: path too long\r\n"
                     "\r\n    9:  " + std::string(67, 'n') + "\r\n" + one +
                     // An overlong line is one area: its first 79 characters, the rest dropped.
                     "\r\n   10:  " + std::string(67, 'x') + "\r\n" + one +
                     "\r\n   11:  Semicolon\r\n" + one + TOTALS(6, 6) + TESTLINE;
  EXPECT_EQ(want, r.out);
  // None of these skipped areas makes the run a failure.
  EXPECT_EQ(0, r.status);
}

TEST(EndToEnd, AreaNumbersPastThreeDigits) {
  // Each area's heading numbered as "%3d" gives it, however many digits.
  Board b;
  b.List("john > jack\n");
  std::string areas, want = std::string(BANNER) + "\r\n";
  // Going to 1001 crosses from three digits to four, where "%3d" widens instead of cutting the
  // number.
  for (int i = 1; i <= 1001; i++) {
    areas += "1 C:\\MSG\\NONE\\ N\r\n";
    char head[32];
    snprintf(head, sizeof head, "\r\n  %3d:  N\r\n", i);
    want += head;
  }
  b.dir.Write("BBS/GTMDIR.BBS", areas);
  Result r = b.Run({"/T"});
  EXPECT_EQ(want + TOTALS(0, 0) + TESTLINE, r.out);
  EXPECT_EQ(0, r.status);
}

// The program's own file names and the directories in the area file differ in case from what is on
// disk. Reading the result back under the lower-case name shows that the existing file was
// changed, not a second one made.
TEST(EndToEnd, DosNamesMatchHostFilesInAnyCase) {
  Board b;
  b.dir.Write("bbs/toswap.bbs", "a > b\r\n");
  b.dir.Write("bbs/GtMdir.Bbs", "1 C:\\Msg\\General\\ G\r\n");
  b.dir.Write("msg/general/message.ctl", REC({1, "F", "A", "S"}));
  Result r = b.Run();
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  G\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1), r.out);
  EXPECT_EQ(READDRESSED(REC({1, "F", "A", "S"}), "B"), b.dir.Read("msg/general/message.ctl"));
}

TEST(EndToEnd, HostPathsWithoutDrive) {
  Board b;
  b.List("a > b\n");
  // The directory has neither drive nor leading slash. The run below starts in BBS, so M2 is found
  // there.
  b.dir.Write("BBS/GTMDIR.BBS", "2 M2 Relative\r\n");
  b.dir.Write("BBS/M2/MESSAGE.CTL", REC({2, "F", "A", "S"}));
  RunOpts o;
  // No drive variable is set, since neither the base nor the area uses a drive letter.
  o.env = {"GTPATH=" + b.dir.path() + "/BBS"};
  o.cwd = b.dir.Full("BBS");
  Result r = RUN(o);
  EXPECT_NE(std::string::npos, r.out.find(TOTALS(1, 1))) << r.out;
}

#ifndef _WIN32
TEST(EndToEnd, ReadOnlyHeaderFileIsSkippedAndTold) {
  // Root may write a read-only file, so the program runs as the unprivileged user.
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\M\\RO\\ Read only\n2 C:\\M\\RW\\ Writable\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.dir.Write("M/RO/MESSAGE.CTL", rec);
  b.dir.Write("M/RW/MESSAGE.CTL", rec);
  chmod(b.dir.Full("M/RO/MESSAGE.CTL").c_str(), 0444);
  // The file belongs to whoever runs the tests, so the unprivileged user needs write permission
  // for others.
  chmod(b.dir.Full("M/RW/MESSAGE.CTL").c_str(), 0666);
  std::filesystem::copy_file(TOSWAPBIN(), b.dir.Full("toswap"));
  chmod(b.dir.Full("toswap").c_str(), 0755);
  // The test run must come first. It leaves the writable file alone, so the real run still finds A
  // to change.
  for (const char* sw : {"/T", ""}) {
    SCOPED_TRACE(sw);
    RunOpts o;
    o.env = b.Env();
    o.args = SWITCHES(sw);
    o.as_nobody = true;
    o.binary = b.dir.Full("toswap");  // the build tree may be closed to that user
    Result r = RUN(o);
    // The test run gives the same warning for the protected file as the real one, so a sysop
    // learns of it before anything is written.
    std::string want = std::string(BANNER) + "\r\n\r\n    1:  Read only\r\n" +
                       "** WARNING **: Area skipped: C:\\M\\RO\\MESSAGE.CTL: Permission denied\r\n" +
                       "\r\n    2:  Writable\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1) +
                       (*sw ? TESTLINE : "");
    EXPECT_EQ(want, r.out);
    // A file the sysop has protected is told, but is not a failure.
    EXPECT_EQ(0, r.status);
  }
  EXPECT_EQ(rec, b.dir.Read("M/RO/MESSAGE.CTL"));
  EXPECT_EQ(READDRESSED(rec, "B"), b.dir.Read("M/RW/MESSAGE.CTL"));
}
#endif

TEST(EndToEnd, ReaddressedCountDoesNotWrap) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string all;
  // 40000 is more than a signed 16-bit counter can hold (32767). The message numbers are kept
  // below 30000 so that they themselves fit such a field.
  for (int i = 0; i < 40000; i++)
    all += REC({i % 30000, "F", "A", "S"});
  b.dir.Write("MSG/M/MESSAGE.CTL", all);
  Result r = b.Run({"/T"});
  // The whole report lists 40000 messages, so a failure prints just its end.
  EXPECT_NE(std::string::npos, r.out.find(TOTALS(40000, 40000))) << r.out.substr(r.out.size() - 200);
}

// A caller's line feed in a field goes out as every line feed of the report
// does, CR LF; a CR alone stays as it is.
TEST(EndToEnd, FieldsHoldingLineFeedsInTheReport) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "x\ny", "A", "s\r\nt"}), REC({2, "F", "A", "S"})});
  Result r = b.Run();
  EXPECT_EQ(0, r.status);
  // Padding is worked out before line feeds are expanded: "x\ny" counts as 3 characters and gets
  // 27 spaces to fill 30, then its LF goes out as CR LF. The subject already has a CR before its
  // LF, so it shows two.
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + "00001 from x\r\ny" + std::string(27, ' ') +
                " subj: s\r\r\nt\r\n       was A" + std::string(29, ' ') + "   now B\r\n" + MSGLINES(2, "F", "S", "A", "B") +
                TOTALS(2, 2),
            r.out);
}

TEST(EndToEnd, HelpAndVersionTouchNothing) {
  for (const char* a : {"/?", "-?", "--help"}) {
    SCOPED_TRACE(a);
    RunOpts o;
    // Help takes precedence over a valid switch given before it.
    o.args = {"/T", a};
    Result r = RUN(o);
    EXPECT_EQ(0, r.status);
    // Position 0 means that no banner comes before the usage line.
    EXPECT_EQ(0u, r.out.find("usage: toswap [/T] [/Nlistfile] [/Aareafile]\r\n"));
#ifdef _WIN32
    EXPECT_EQ("", HELPFAULTS(r.out, r.out, "Windows")) << r.out;
#else
    EXPECT_EQ("", HELPFAULTS(r.out, r.out, "Linux")) << r.out;
#endif
    // No board is set up here, so this text would appear if the program went looking for its list.
    EXPECT_EQ(std::string::npos, r.out.find("does not exist"));
  }
  RunOpts o;
  o.args = {"--version"};
  Result r = RUN(o);
  EXPECT_EQ("TOSWAP v2.00, released June 24, 1990,   by Orbanek\r\n", r.out);
  EXPECT_EQ(0, r.status);
#ifndef _WIN32
  // Help that cannot be written is not a success.
  o.args = {"--help"};
  // Writes to /dev/full fail as on a full disk, so the output is lost and the status must tell of
  // it.
  o.stdout_path = "/dev/full";
  EXPECT_EQ(2, RUN(o).status);
#endif
}

#ifndef _WIN32
TEST(EndToEnd, NonRegularFilesCannotBeOpened) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\M\\ Fifo\n2 C:\\D\\ Dir\n");
  // mkfifo does not make parent directories, so M must be there first.
  mkdir(b.dir.Full("M").c_str(), 0755);
  ASSERT_EQ(0, mkfifo(b.dir.Full("M/MESSAGE.CTL").c_str(), 0666));
  // Here the header file's own name is a directory.
  std::filesystem::create_directories(b.dir.Full("D/MESSAGE.CTL"));
  Result r = b.Run();
  // Either kind is skipped with a warning and nothing is counted, and the run goes on to the next
  // area.
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  Fifo\r\n" +
                "** WARNING **: Area skipped: C:\\M\\MESSAGE.CTL: not a regular file\r\n" +
                "\r\n    2:  Dir\r\n" +
                "** WARNING **: Area skipped: C:\\D\\MESSAGE.CTL: not a regular file\r\n" + TOTALS(0, 0),
            r.out);
  EXPECT_EQ(0, r.status);
  // A FIFO as the list file: refused at once, never waited on.
  unlink(b.dir.Full("BBS/TOSWAP.BBS").c_str());
  ASSERT_EQ(0, mkfifo(b.dir.Full("BBS/TOSWAP.BBS").c_str(), 0666));
  r = b.Run();
  EXPECT_EQ(std::string(BANNER) + "Readdressing File: C:\\BBS\\TOSWAP.BBS does not exist\r\n" +
                "C:\\BBS\\TOSWAP.BBS: not a regular file\r\n",
            r.out);
  EXPECT_EQ(1, r.status);
}
#endif

// An argument starting with / or - is reported as a switch and anything else as a plain argument.
// The first one not known decides the message, even when a help switch stands before it.
TEST(EndToEnd, UnknownSwitchesAndArgumentsAreRefusedBeforeAnythingIsOpened) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.Msgs("M", {rec});
  auto sw = [](const std::string& a) { return "Unknown switch: " + a + " (/? lists the switches)\r\n"; };
  auto arg = [](const std::string& a) {
    return "Unknown argument: " + a +
           " (switches start with / or - and take their value right behind the letter, as in /NLIST.BBS; /?"
           " lists them)\r\n";
  };
  struct Case {
    std::vector<std::string> args;
    // There is no banner in it, because the arguments are refused before the banner is written.
    std::string line;  // the whole report
  } cases[] = {
      {{"--dry-run"}, sw("--dry-run")},
      {{"/X"}, sw("/X")},
      {{"-q"}, sw("-q")},
      {{"-"}, sw("-")},
      {{"/"}, sw("/")},
      {{"/hx"}, sw("/hx")},  // not quite a help switch
      {{"--helpme"}, sw("--helpme")},
      {{"--versions"}, sw("--versions")},
      // The first unknown one is named, wherever the known ones stand.
      {{"/T", "/X", "-Y"}, sw("/X")},
      {{"/Nx", "-z", "3"}, sw("-z")},
      {{"/?", "/Q"}, sw("/Q")},
      // The slash forgotten (a test run meant), a space after a switch
      // letter, an empty argument: the program takes no operands.
      {{"T"}, arg("T")},
      {{"test"}, arg("test")},
      {{"/N", "TOSWAP.BBS"}, arg("TOSWAP.BBS")},
      {{""}, arg("")},
      {{"/T", "3", "/X"}, arg("3")},
      {{"/?", "node"}, arg("node")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The list must not even be opened: a missing one would be told.
    Board empty;
    // This board has no list or area file. If the program tried them, its report would hold more
    // than the one line expected.
    RunOpts o;
    o.env = empty.Env();
    o.args = c.args;
    Result r = RUN(o);
    EXPECT_EQ(c.line, r.out);
    EXPECT_EQ(1, r.status);
    // The same arguments on a complete board: the record must stay as it was, so the refusal comes
    // before any change.
    r = b.Run(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(rec, b.Ctl("M"));
  }
}

// "does not exist" is always the first line, and a second gives the reason when something else
// stands in the way. The nested NONE\X gets no second line, because nothing is there at all.
TEST(EndToEnd, AFileThatIsThereIsNeverOnlyMissing) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  // Directories standing where the list and the area file are looked for.
  std::filesystem::create_directories(b.dir.Full("BBS/LISTDIR"));
  std::filesystem::create_directories(b.dir.Full("BBS/AREADIR"));
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
  } cases[] = {
      {{"/NLISTDIR"},
       "Readdressing File: C:\\BBS\\LISTDIR does not exist\r\nC:\\BBS\\LISTDIR: not a regular file\r\n"},
      {{"/AAREADIR"},
       "\r\nArea Directory File: C:\\BBS\\AREADIR does not exist\r\n"
       "C:\\BBS\\AREADIR: not a regular file\r\n"},
      // A file where a directory of the path should be.
      {{"/NTOSWAP.BBS\\X"},
       "Readdressing File: C:\\BBS\\TOSWAP.BBS\\X does not exist\r\n"
       "C:\\BBS\\TOSWAP.BBS\\X: Not a directory\r\n"},
      // Nothing there: the one line alone.
      {{"/NNONE\\X"}, "Readdressing File: C:\\BBS\\NONE\\X does not exist\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.out);
    Result r = b.Run(c.args);
    // The full comparison also shows that the last case adds no reason line.
    EXPECT_EQ(std::string(BANNER) + c.out, r.out);
    EXPECT_EQ(1, r.status);
  }
}

}  // namespace
