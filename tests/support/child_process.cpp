/*
 * Test helper that spawns a child through platform::Child. It can give the child a stdin pipe and
 * one shared pipe for stdout and stderr, then offers waiting, stopping, writing, line reads and
 * draining. status_ caches the exit code once the child is reaped, so later Wait or Exited calls
 * return it again. Free functions list this process's children and a process's open descriptors
 * from /proc.
 */
#include "tests/support/child_process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vx::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Io io) {
  // An empty argv leaves the object unstarted, and Started() reports false.
  if (argv.empty()) return;
  platform::StdFds fds{.in = -1, .out = io.out, .err = io.err};
  platform::UniqueFd childIn, childOut;
  if (io.pipeIn) {
    auto p = platform::MakePipe();
    if (!p) return;
    childIn = std::move(p->read);
    in_ = std::move(p->write);
    fds.in = childIn.Get();
  }
  // When both are requested, stdout and stderr share one pipe, so reads see them interleaved.
  if (io.pipeOut || io.pipeErr) {
    auto p = platform::MakePipe();
    if (!p) return;
    childOut = std::move(p->write);
    out_ = std::move(p->read);
    if (io.pipeOut) fds.out = childOut.Get();
    if (io.pipeErr) fds.err = childOut.Get();
  }
  auto c = platform::Child::Spawn(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), fds);
  // On spawn failure, the parent's pipe ends are closed so nothing stays open for an unstarted
  // child.
  if (!c) {
    in_.Reset();
    out_.Reset();
    return;
  }
  child_ = std::move(*c);
  pid_ = child_.Pid();
  started_ = true;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Io{}) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv) {
  // Requests stdin and stdout pipes, and returns null instead of an unstarted object.
  auto c = std::make_unique<ChildProcess>(argv, Io{.pipeIn = true, .pipeOut = true});
  if (!c->Started()) return nullptr;
  return c;
}

// Death by a signal gives -1; for example, a child killed by SIGKILL reports -1.
int ChildProcess::exitStatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -1; }

// Polls without blocking through WaitFor(0); once reaped, it reports the cached status.
bool ChildProcess::Exited(int* status) {
  if (child_.Running()) {
    auto st = child_.WaitFor(std::chrono::milliseconds(0));
    if (!st) return false;
    status_ = exitStatus(*st);
  }
  if (status) *status = status_;
  return true;
}

int ChildProcess::Wait() {
  if (child_.Running()) status_ = exitStatus(child_.Wait());
  return status_;
}

// Stdin is closed first, so a child blocked reading it sees end of input.
void ChildProcess::KillAndWait() {
  CloseStdin();
  if (!child_.Running()) return;
  child_.Kill();
  Wait();
}

// Sends SIGTERM and allows up to 3 seconds for the child to exit before killing it.
void ChildProcess::Stop() {
  CloseStdin();
  if (!child_.Running()) return;
  ::kill(child_.Pid(), SIGTERM);
  if (auto st = child_.WaitFor(std::chrono::seconds(3))) {
    status_ = exitStatus(*st);
    return;
  }
  KillAndWait();
}

// Loops over partial writes. A zero-byte write counts as failure, so the loop cannot spin, and a
// closed reader gives an error rather than SIGPIPE.
bool ChildProcess::WriteAll(std::string_view data) {
  while (!data.empty()) {
    if (!in_.Valid()) return false;
    auto n = platform::WriteNoSigpipe(in_.Get(), std::as_bytes(std::span(data.data(), data.size())));
    if (!n || *n == 0) return false;
    data.remove_prefix(*n);
  }
  return true;
}

// Returns one line without its '\n'. Any bytes after it stay in buf_ for the next ReadLine or
// ReadAll, and a partial line at end of file also stays there while nullopt is returned.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !out_.Valid()) return std::nullopt;
    pollfd p{out_.Get(), POLLIN, 0};
    // A timeout or poll error goes back to the top, where the remaining time is recomputed and
    // ends the wait once it reaches zero.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// Starts from whatever ReadLine left buffered, then blocks until end of file or a read error.
std::string ChildProcess::ReadAll() {
  std::string all = std::move(buf_);
  buf_.clear();
  char chunk[4096];
  while (out_.Valid()) {
    const ssize_t n = ::read(out_.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// Only stdout is piped. If the child never starts, the result is empty and *exitStatus is left
// untouched.
std::string RunOutput(const std::vector<std::string>& argv, int* exitStatus) {
  ChildProcess c(argv, {.pipeOut = true});
  if (!c.Started()) return {};
  std::string out = c.ReadAll();
  const int st = c.Wait();
  if (exitStatus) *exitStatus = st;
  return out;
}

// Each thread keeps its own children list, so the files of all threads are merged; "." and ".."
// are skipped.
std::set<int> Children() {
  std::set<int> out;
  const std::string taskDir = "/proc/self/task";
  DIR* d = ::opendir(taskDir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(taskDir + "/" + e->d_name + "/children");
    int pid;
    while (f >> pid) out.insert(pid);
  }
  ::closedir(d);
  return out;
}

// Maps descriptor number to link target. Errors go to ec, giving an empty map, or an empty target
// for an entry that vanished.
std::map<int, std::string> OpenFds(int pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out[std::stoi(e.path().filename().string())] = std::filesystem::read_symlink(e.path(), ec).string();
  }
  return out;
}

}  // namespace vx::testing
