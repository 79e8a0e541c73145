// DOS drives as boundaries, and symbolic links judged by their owners, on
// tiny boards run by root and by an unprivileged user.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/board.h"

namespace {


// Both areas climb out of the drive by different routes and must land on the same c/out/M file.
// The same record is planted in out/M too, so a ".." that escaped the drive would show as a change
// there.
TEST(Drives, DotDotStopsAtTheDrivesRoot) {
  // Drive C: is <tmp>/c; <tmp>/out lies outside it.
  TempDir t;
  std::string rec = REC({1, "F", "A", "S"});
  t.Write("c/BBS/TOSWAP.BBS", "a > b\r\n");
  // Area 1 takes one ".." at the root already. Area 2 goes down into MSG, so its first ".."
  // returns to the root and the next two must have no effect. Both end at C:\out\M.
  t.Write("c/BBS/GTMDIR.BBS", "1 C:\\..\\out\\M\\ Out\r\n2 C:\\MSG\\..\\..\\..\\out\\M\\ Deeper\r\n");
  t.Write("c/out/M/MESSAGE.CTL", rec);
  t.Write("out/M/MESSAGE.CTL", rec);
  std::vector<std::string> gtpaths = {"C:\\..\\BBS", "C:\\BBS\\..\\..\\BBS"};
#ifndef _WIN32
  // A host path with no drive keeps its "..": Windows's own paths all have a drive.
  gtpaths.push_back(t.path() + "/x/../c/BBS");
#endif
  for (const std::string& gtpath : gtpaths) {
    SCOPED_TRACE(gtpath);
    // The pass before readdressed this record to B, so without a fresh copy the next GTPATH would
    // find nothing to change.
    t.Write("c/out/M/MESSAGE.CTL", rec);
    // The host resolves "x/.." itself, which works only while x exists.
    std::filesystem::create_directories(t.Full("x"));
    RunOpts o;
    o.env = {"TOSWAP_DRIVE_C=" + t.Full("c"), "GTPATH=" + gtpath};
    Result r = RUN(o);
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  Out\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                  // The same file again, now readdressed: checked, not changed.
                  "\r\n    2:  Deeper\r\n" + TOTALS(2, 1),
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(READDRESSED(rec, "B"), t.Read("c/out/M/MESSAGE.CTL"));
    EXPECT_EQ(rec, t.Read("out/M/MESSAGE.CTL")) << "a file outside the drive was rewritten";
  }
}

#ifndef _WIN32
// Three distinct ids are needed: the user who runs the program, the owner of the target, and a
// third party who is neither.
const uid_t ROOT = 0, DAEMON = 1, NOBODY = 65534;

// A board whose area A (or whose list file) is reached through a link.
struct LinkCase {
  const char* what;
  uid_t runas;
  // Links, each made as path -> text with an owner; targets with owners.
  struct Link {
    // The path is relative to the board's directory. The text is stored in the link as it stands
    // and is resolved from the directory holding the link.
    std::string path, text;
    uid_t owner;
  };
  std::vector<Link> links;
  // Given to both T and T/MESSAGE.CTL, so a link to the directory and a link to the file are
  // judged against the same owner.
  uid_t target_owner;
  enum { FOLLOWED, REFUSED, MISSING } want;
};

// The table shows the rule: a link is followed when it belongs to the user running the program or
// to the owner of what it points at. One foreign link anywhere in a chain is enough to refuse the
// whole path.
TEST(Drives, LinksAreFollowedOnlyWhenTheirOwnerMaySpeakForTheTarget) {
  if (geteuid() != 0)
    GTEST_SKIP() << "links of other users can only be made as root";
  // From MSG/A, two steps up reach the board's directory, so the link leads to T/MESSAGE.CTL.
  const std::string ctl = "MSG/A/MESSAGE.CTL", target = "../../T/MESSAGE.CTL";
  LinkCase cases[] = {
      {"own link", ROOT, {{ctl, target, ROOT}}, ROOT, LinkCase::FOLLOWED},
      {"another user's link to that user's file", ROOT, {{ctl, target, NOBODY}}, NOBODY, LinkCase::FOLLOWED},
      {"another user's link to root's file", ROOT, {{ctl, target, NOBODY}}, ROOT, LinkCase::REFUSED},
      {"a directory link", ROOT, {{"MSG/A", "../T", NOBODY}}, ROOT, LinkCase::REFUSED},
      {"a chain with a foreign link in it", ROOT, {{ctl, "../../L2", ROOT}, {"L2", "T/MESSAGE.CTL", NOBODY}},
       ROOT, LinkCase::REFUSED},
      {"a link that leads nowhere", ROOT, {{ctl, "../../NOWHERE", NOBODY}}, ROOT, LinkCase::MISSING},
      {"unprivileged: own link", NOBODY, {{ctl, target, NOBODY}}, ROOT, LinkCase::FOLLOWED},
      {"unprivileged: root's link to root's file", NOBODY, {{ctl, target, ROOT}}, ROOT, LinkCase::FOLLOWED},
      {"unprivileged: a third user's link", NOBODY, {{ctl, target, DAEMON}}, ROOT, LinkCase::REFUSED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\A\\ A\n");
    std::string rec = REC({1, "F", "A", "S"});
    b.dir.Write("T/MESSAGE.CTL", rec);
    // Writable by all, so that in the unprivileged cases the outcome depends on the link's owner
    // and not on the file's mode.
    chmod(b.dir.Full("T/MESSAGE.CTL").c_str(), 0666);
    lchown(b.dir.Full("T/MESSAGE.CTL").c_str(), c.target_owner, c.target_owner);
    lchown(b.dir.Full("T").c_str(), c.target_owner, c.target_owner);
    std::filesystem::create_directories(b.dir.Full("MSG/A"));
    for (auto& l : c.links) {
      // symlink fails on a name that exists. For the directory link this removes the MSG/A made
      // just above.
      std::filesystem::remove_all(b.dir.Full(l.path));
      ASSERT_EQ(0, symlink(l.text.c_str(), b.dir.Full(l.path).c_str()));
      // lchown changes the link itself, where chown would go through it and change the target's
      // owner.
      ASSERT_EQ(0, lchown(b.dir.Full(l.path).c_str(), l.owner, l.owner));
    }
    std::filesystem::copy_file(TOSWAPBIN(), b.dir.Full("toswap"));
    chmod(b.dir.Full("toswap").c_str(), 0755);
    RunOpts o;
    o.env = b.Env();
    o.as_nobody = c.runas == NOBODY;
    o.binary = b.dir.Full("toswap");
    Result r = RUN(o);
    std::string head = std::string(BANNER) + "\r\n\r\n    1:  A\r\n";
    switch (c.want) {
      case LinkCase::FOLLOWED:
        EXPECT_EQ(head + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1), r.out);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(READDRESSED(rec, "B"), b.dir.Read("T/MESSAGE.CTL"));
        break;
      case LinkCase::REFUSED:
        EXPECT_EQ(head +
                      "** WARNING **: Area skipped: C:\\MSG\\A\\MESSAGE.CTL: symbolic link not followed "
                      "(owner differs)\r\n" +
                      TOTALS(0, 0),
                  r.out);
        // A refused link counts as a failure of the run (2), though the run goes on to its totals.
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(rec, b.dir.Read("T/MESSAGE.CTL"));
        break;
      // A dangling link is treated like an area with no header file: no warning and status 0,
      // although another user owns the link.
      case LinkCase::MISSING:
        EXPECT_EQ(head + TOTALS(0, 0), r.out);
        EXPECT_EQ(0, r.status);
        break;
    }
  }
}

TEST(Drives, RefusedLinkToTheListOrAreaFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "links of other users can only be made as root";
  for (const char* file : {"TOSWAP.BBS", "GTMDIR.BBS"}) {
    SCOPED_TRACE(file);
    Board b;
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\A\\ A\n");
    std::string bbs = std::string("BBS/") + file;
    // The real file stays root's and moves up beside BBS, so the link left in its place, once
    // given to NOBODY, has an owner who differs from the target's.
    std::filesystem::rename(b.dir.Full(bbs), b.dir.Full("real"));
    symlink("../real", b.dir.Full(bbs).c_str());
    lchown(b.dir.Full(bbs).c_str(), NOBODY, NOBODY);
    Result r = b.Run();
    std::string what = std::string(file) == "TOSWAP.BBS" ? "Readdressing File" : "\r\nArea Directory File";
    EXPECT_EQ(std::string(BANNER) + what + ": C:\\BBS\\" + file + " does not exist\r\nC:\\BBS\\" + file +
                  ": symbolic link not followed (owner differs)\r\n",
              r.out);
    EXPECT_EQ(1, r.status);
    // The sysop's own link works.
    lchown(b.dir.Full(bbs).c_str(), 0, 0);
    // No header file was made for the area, so status 0 here shows that the list and area files
    // were both opened through the link.
    EXPECT_EQ(0, b.Run().status);
  }
}

#endif

}  // namespace
