// Runs a program to completion with a given environment and working
// directory and collects its output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"

namespace testproc {

struct Outcome {
  int status = -1;  // exit status, -1 when killed
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Outcome Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd = "", const std::string& exe = "") {
  char out_name[] = "/tmp/termdesc-out-XXXXXX";
  char err_name[] = "/tmp/termdesc-err-XXXXXX";
  const int out = ::mkstemp(out_name);
  const int err = ::mkstemp(err_name);
  Outcome o;
  if (out < 0 || err < 0) return o;
  // In the cross build a program for the board starts through the emulator.
  const emulation::Command command = emulation::For(exe.empty() ? argv[0] : exe, argv);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> a, e;
    for (const std::string& s : command.argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    ::execve(command.path.c_str(), a.data(), e.data());
    ::_exit(127);
  }
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) o.status = WEXITSTATUS(st);
  ::close(out);
  ::close(err);
  o.out = Slurp(out_name);
  o.err = Slurp(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return o;
}

}  // namespace testproc
