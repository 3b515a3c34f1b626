// Runs the built program: headless start, the fall-back of an unknown API path, and the exit
// with one error line when the port is taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/http_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The program as a child process with its standard error on a pipe. Killed and reaped on
// every way out.
struct Child {
  Child(std::vector<std::string> env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string s = *e;
      if (!s.starts_with("VERNALUX_") && !s.starts_with("FRONTEND_DIR=")) envs.push_back(s);
    }
    for (auto& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = VERNALUX_BIN;
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    errFd = fds[0];
  }
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
    }
    if (errFd >= 0) ::close(errFd);
  }
  // Waits for the exit (up to timeout); the exit status or -1.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        reaped = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // Standard error so far (waits up to timeout for `want` to show up).
  std::string Err(std::string_view want = {}, std::chrono::milliseconds timeout = 0ms) {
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
  pid_t pid = -1;
  int errFd = -1;
  bool reaped = false;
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

TEST(Vernalux, HeadlessServesAndFallsBackToTheFrontend) {
  // A free port: bind to 0, note it, let it go.
  int port = 0;
  {
    auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
    ASSERT_TRUE(l);
    port = (*l)->Port();
  }
  Child c({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port)});
  ASSERT_GT(c.pid, 0);
  const std::string listening = "vernalux server listening on :" + std::to_string(port) + " (frontend dir: )";
  ASSERT_NE(c.Err(listening, 5s).find(listening), std::string::npos) << c.err;

  vx::net::HttpClient client;
  vx::Result<vx::net::HttpResponse> r;
  for (int i = 0; i < 100; ++i) {  // the listener opens right after the line
    r = client.Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/nope", {}, {}});
    if (r) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // Either the interface's start page or, without an interface build, the JSON error.
  EXPECT_TRUE(r->body == "{\"error\":\"index.html missing in frontend build\"}\n" ||
              r->body.find("<html") != std::string::npos)
      << r->body;

  // A second instance on the same port: the error line, then exit status 1.
  Child second({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port)});
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(second.Wait(10s), 1);
  auto lines = Lines(second.Err({}, 1000ms));
  ASSERT_EQ(lines.size(), 2u) << second.err;
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp));
  EXPECT_TRUE(lines[0].ends_with(listening));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} listen tcp :)" +
                                                    std::to_string(port) + ": bind: address already in use")))
      << lines[1];
}

TEST(Vernalux, DesktopModeIsNotInThisBuild) {
  Child c({"VERNALUX_HEADLESS=true"});  // anything but "1" selects desktop mode
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(c.Wait(10s), 0);
  EXPECT_NE(c.Err({}, 500ms).find("desktop mode is not available"), std::string::npos) << c.err;
}

}  // namespace
