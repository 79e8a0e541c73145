// What the tests beside real DOSBox share: a headless configuration, and
// which readdresses a report claims as made.
#ifndef TESTS_SUPPORT_DOSBOARD_H_
#define TESTS_SUPPORT_DOSBOARD_H_

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/board.h"

inline const char CONF[] =
    "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n"
    "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n";

// How to start DOSBox headless on the board in dir (mounted as C:),
// running C:\BOARD.COM and then leaving; its output goes to dosbox.out.
inline RunOpts DOSBOXRUN(const std::string& dir) {
  WRITEFILE(dir + "/dosbox.conf", CONF);
  RunOpts d;
  d.binary = "dosbox";
  d.args = {"-conf", dir + "/dosbox.conf", "-c", "mount c " + dir, "-c", "c:", "-c", "BOARD.COM", "-c", "exit"};
  d.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir};
  d.stdout_path = dir + "/dosbox.out";
  return d;
}

// The message numbers whose readdress a run reported as made: not those
// listed after a wait that ran out, nor any when the run warned that its
// changes may be undone or are not proven, nor one it says was written
// back, is gone or was not rewritten.
inline void MADE(const std::string& report, std::set<int>* made) {
  std::istringstream in(report);
  std::vector<int> listed;
  size_t waited = std::string::npos;
  bool notmade = false, undone = false;
  std::set<int> back;
  std::regex msg(R"(^(\d{5}) from )"), wroteback(R"(message (\d{5}) (was written back|is no longer|not rewritten|changed while))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, msg))
      listed.push_back(std::stoi(m[1]));
    else if (line.find("** WAITING **") != std::string::npos)
      waited = listed.size();
    else if (line.find("were not made") != std::string::npos)
      notmade = true;
    else if (line.find("may still be undone") != std::string::npos || line.find("not proven") != std::string::npos)
      undone = true;
    else if (std::regex_search(line, m, wroteback))
      back.insert(std::stoi(m[1]));
  }
  if (undone)
    return;
  for (size_t k = 0; k < listed.size(); k++)
    if (!(notmade && waited != std::string::npos && k >= waited) && !back.count(listed[k]))
      made->insert(listed[k]);
}

#endif  // TESTS_SUPPORT_DOSBOARD_H_
