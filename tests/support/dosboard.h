// What the tests beside real DOSBox share: a headless configuration, a
// DOS machine that runs TOSWAP.EXE from a batch file and tells its exit
// statuses, and which readdresses a report claims as made.
#ifndef TESTS_SUPPORT_DOSBOARD_H_
#define TESTS_SUPPORT_DOSBOARD_H_

#include <filesystem>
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

// Batch lines that put the exit status of the command before them into
// E:\S<k>.TXT, as a batch file can tell it: ERRORLEVEL n means n or more,
// so levels go from the highest down. The file is a copy of E:\L<n>.TXT
// (LEVELFILES), since DOSBox-X's shell does not redirect ECHO; and DOSBox
// makes a redirection's file even where IF does not run the command, hence
// the GOTOs.
inline std::string STATUSTO(const std::string& k, const std::vector<int>& levels) {
  std::string bat;
  for (int st : levels)
    bat += "IF ERRORLEVEL " + std::to_string(st) + " GOTO S" + k + "_" + std::to_string(st) + "\r\n";
  bat += "COPY E:\\L0.TXT E:\\S" + k + ".TXT > NUL\r\nGOTO N" + k + "\r\n";
  for (int st : levels)
    bat += ":S" + k + "_" + std::to_string(st) + "\r\nCOPY E:\\L" + std::to_string(st) + ".TXT E:\\S" + k +
           ".TXT > NUL\r\nGOTO N" + k + "\r\n";
  return bat + ":N" + k + "\r\n";
}

// The files STATUSTO copies, in the directory that is E:.
inline void LEVELFILES(const std::string& e) {
  for (int st = 0; st <= 9; st++)
    WRITEFILE(e + "/L" + std::to_string(st) + ".TXT", std::to_string(st) + "\r\n");
}

// The status STATUSTO left in file, or "" when it left none.
inline std::string STATUS(const std::string& file) {
  std::string st = std::filesystem::exists(file) ? READFILE(file) : "";
  return st.substr(0, st.find_first_of(" \r\n"));
}

// Runs real DOSBox headless in d, as d/dosbox.conf says (with DOSBox's own
// settings when there is none): each of commands, then exit, for at most
// seconds when given. Its console goes to d/emu.out.
inline Result RUNDOSBOX(const TempDir& d, const std::vector<std::string>& commands, int seconds = 0) {
  RunOpts o;
  o.binary = "dosbox";
  // Bounded, when seconds: a program that hangs in it fails the test, not stall it.
  if (seconds > 0)
    o.wrapper = {"/usr/bin/timeout", "-k", "10", std::to_string(seconds)};
  o.args = {"-conf", d.Full("dosbox.conf")};
  for (const std::string& c : commands) {
    o.args.push_back("-c");
    o.args.push_back(c);
  }
  o.args.insert(o.args.end(), {"-c", "exit"});
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + d.path()};
  o.stdout_path = d.Full("emu.out");
  return RUN(o);
}

// Makes the DOS machine's drive E:, d/E, with the DOS build exe in it as
// TOSWAP.EXE and the files STATUSTO copies.
inline void EDRIVE(const TempDir& d, const std::string& exe) {
  std::filesystem::create_directories(d.Full("E"));
  std::filesystem::copy_file(exe, d.Full("E/TOSWAP.EXE"));
  LEVELFILES(d.Full("E"));
}

// Runs bat as E:\RUN.BAT under DOSBox (RUNDOSBOX), from E: (EDRIVE), the
// drives mounts names mounted first. DOSBox runs as conf says, or with its
// own settings (a sound card among them, and so a longer environment) when
// conf is null.
inline Result RUNBAT(const TempDir& d, const std::string& bat, std::vector<std::string> mounts = {},
                     const char* conf = CONF) {
  WRITEFILE(d.Full("E/RUN.BAT"), bat);
  if (conf)
    WRITEFILE(d.Full("dosbox.conf"), conf);
  mounts.insert(mounts.end(), {"mount e " + d.Full("E"), "e:", "CALL RUN.BAT"});
  return RUNDOSBOX(d, mounts);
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
