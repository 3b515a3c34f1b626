// Runs the built program (VERNALUX_BIN) as a child process for the program's tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace vx::testing {

// The program as a child process with its standard error on a pipe, started by env(1) with
// the test's environment without the program's own variables and without those given, then
// the given ones. Killed and reaped on every way out.
struct Child {
  explicit Child(std::vector<std::string> env, std::vector<std::string> args = {}) {
    auto overridden = [&env](const std::string& s) {
      for (const auto& e : env) {
        if (s.starts_with(e.substr(0, e.find('=') + 1))) return true;
      }
      return false;
    };
    std::vector<std::string> argv = {"env", "-i"};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string s = *e;
      if (!s.starts_with("VERNALUX_") && !s.starts_with("FRONTEND_DIR=") && !overridden(s)) argv.push_back(s);
    }
    for (auto& e : env) argv.push_back(e);
    argv.push_back(VERNALUX_BIN);
    for (auto& a : args) argv.push_back(a);
    proc = std::make_unique<vx::testing::ChildProcess>(argv, vx::testing::ChildProcess::Io{.pipeErr = true});
    if (proc->Started()) pid = proc->Pid();
    errFd = proc->OutputFd();
  }
  // Waits for the exit (up to timeout); the exit status or -1.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (proc->Exited(&st)) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Standard error so far (waits up to timeout for `want` to show up).
  std::string Err(std::string_view want = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pollfd p{errFd, POLLIN, 0};
      int left = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
      if (::poll(&p, 1, left) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(errFd, buf, sizeof buf);
      if (n <= 0) break;
      err.append(buf, static_cast<size_t>(n));
      if (!want.empty() && err.find(want) != std::string::npos) break;
    }
    return err;
  }
  std::unique_ptr<vx::testing::ChildProcess> proc;
  pid_t pid = -1;
  int errFd = -1;
  std::string err;
};

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', start)) {
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}


}  // namespace vx::testing
