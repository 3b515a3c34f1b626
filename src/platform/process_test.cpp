#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <set>
#include <thread>

namespace vx::platform {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// With SIGPIPE at its default disposition an unguarded write to a dead reader ends the test
// binary, which is exactly what these tests must show does not happen.
class DefaultSigpipe : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &sa, &old_), 0);
  }
  void TearDown() override { sigaction(SIGPIPE, &old_, nullptr); }
  static bool SigpipePending() {
    sigset_t p;
    sigemptyset(&p);
    sigpending(&p);
    return sigismember(&p, SIGPIPE) == 1;
  }
  struct sigaction old_{};
};

// The descriptors a running child holds, by number, with what they refer to. The child's
// dynamic loader briefly opens its libraries; a leaked descriptor stays for good, so this
// waits (up to 2 s) for the list to shrink to the three standard ones.
std::map<std::string, std::string> OpenFds(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> targets;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  do {
    targets.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
      targets[e.path().filename()] = fs::read_symlink(e.path(), ec).string();
    }
    if (targets.size() == 3) break;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return targets;
}

std::set<std::string> Names(const std::map<std::string, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// One "Name:\tvalue" line of /proc/<pid>/status.
std::string ProcStatus(pid_t pid, std::string_view name) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(std::string(name) + ":")) {
      std::string v = line.substr(name.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  }
  return {};
}

TEST(Child, OnlyTheThreeStandardDescriptorsReachTheChild) {
  // Descriptors opened without close-on-exec, as some libraries do for their sockets.
  int leakySocket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leakySocket, 0);
  int leakyFile = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leakyFile, 0);

  auto in = MakePipe();
  auto err = MakePipe();
  ASSERT_TRUE(in && err);
  auto child = Child::Spawn("sleep", {"30"}, {.in = in->read.Get(), .err = err->write.Get()});
  ASSERT_TRUE(child) << child.error().message();
  in->read.Reset();
  err->write.Reset();

  std::map<std::string, std::string> targets = OpenFds(child->Pid());
  EXPECT_EQ(Names(targets), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(targets["0"].starts_with("pipe:")) << targets["0"];
  EXPECT_EQ(targets["1"], "/dev/null");
  EXPECT_TRUE(targets["2"].starts_with("pipe:")) << targets["2"];

  child->Kill();
  int status = child->Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(child->Running());
  ::close(leakySocket);
  ::close(leakyFile);
}

// A detached start (the updater's) gets nothing of this process: no descriptor beyond the
// standard three (all on /dev/null), no ignored or blocked signal, and a session of its own.
TEST(SpawnDetached, InheritsNothingAndLeadsItsOwnSession) {
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaky = ::fcntl(opened, F_DUPFD, 40);  // a high number, without close-on-exec
  ::close(opened);
  ASSERT_GE(leaky, 40);
  struct sigaction ignore{}, oldUsr1{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &oldUsr1), 0);
  sigset_t usr2, oldMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &oldMask), 0);

  auto pid = SpawnDetached("sleep", {"30"});

  sigaction(SIGUSR1, &oldUsr1, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ASSERT_TRUE(pid) << pid.error().message();
  std::map<std::string, std::string> fds = OpenFds(*pid);
  EXPECT_EQ(Names(fds), (std::set<std::string>{"0", "1", "2"}));
  for (const auto& [n, target] : fds) EXPECT_EQ(target, "/dev/null") << n;
  // Bit n-1 stands for signal n; the C library's own real-time signals (32, 33) are its business.
  const uint64_t standard = (uint64_t{1} << 31) - 1;
  EXPECT_EQ(std::stoull(ProcStatus(*pid, "SigIgn"), nullptr, 16) & standard, 0u) << ProcStatus(*pid, "SigIgn");
  EXPECT_EQ(std::stoull(ProcStatus(*pid, "SigBlk"), nullptr, 16) & standard, 0u) << ProcStatus(*pid, "SigBlk");
  EXPECT_EQ(::getsid(*pid), *pid);

  // Still this process's child: it can be waited for.
  ::kill(*pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  ::close(leaky);

  auto missing = SpawnDetached("/nonexistent/updater", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "spawn \"/nonexistent/updater\": No such file or directory");
}

TEST(Child, ArgumentsArePassedVerbatimWithoutAShell) {
  auto out = MakePipe();
  ASSERT_TRUE(out);
  const std::string marker = ::testing::TempDir() + "vx_shell_marker";
  std::filesystem::remove(marker);
  auto child = Child::Spawn("printf", {"%s|", "a b", "$(touch " + marker + ")", ";", "*", "srt://h:1?x=1&y=2"},
                            {.out = out->write.Get()});
  ASSERT_TRUE(child) << child.error().message();
  out->write.Reset();
  std::string text = ReadAll(out->read.Get());
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(text, "a b|$(touch " + marker + ")|;|*|srt://h:1?x=1&y=2|");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Child, MissingProgramIsAnError) {
  for (std::string path : {"/nonexistent/ffmpeg", "vx-no-such-program-anywhere"}) {
    auto child = Child::Spawn(path, {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "spawn \"" + path + "\": No such file or directory");
  }
}

TEST(Child, GoingAwayKillsAndReaps) {
  pid_t pid;
  {
    auto child = Child::Spawn("sleep", {"30"});
    ASSERT_TRUE(child);
    pid = child->Pid();
    ASSERT_TRUE(std::filesystem::exists(fmt::format("/proc/{}", pid)));
  }
  // A zombie would still have its /proc entry; a reaped child has none.
  EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", pid)));
}

// A child started in a session of its own and then released is neither killed nor reaped
// when its handle goes away (the updater's new application outlives the updater).
TEST(Child, NewSessionAndReleaseLeaveItRunning) {
  pid_t pid;
  {
    auto child = Child::Spawn("sleep", {"30"}, {}, {.newSession = true});
    ASSERT_TRUE(child) << child.error().message();
    pid = child->Pid();
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(child->Release(), pid);
    EXPECT_FALSE(child->Running());
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still running
  ::kill(pid, SIGKILL);
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(Child, WaitForTimesOutThenReaps) {
  auto child = Child::Spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->WaitFor(20ms).has_value());
  child->Kill();
  auto st = child->WaitFor(5s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFSIGNALED(*st));
}

// A pipeline's stages share one new group: one KillGroup ends them all, and this process's
// own group is left alone.
TEST(Child, StagesJoinTheFirstStagesNewGroup) {
  auto first = Child::Spawn("sleep", {"30"}, {}, {.processGroup = SpawnOptions::kNewGroup});
  ASSERT_TRUE(first) << first.error().message();
  const pid_t group = first->Pid();
  auto second = Child::Spawn("sleep", {"30"}, {}, {.processGroup = group});
  ASSERT_TRUE(second) << second.error().message();
  auto inherited = Child::Spawn("sleep", {"30"});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(::getpgid(first->Pid()), group);
  EXPECT_EQ(::getpgid(second->Pid()), group);
  EXPECT_EQ(::getpgid(inherited->Pid()), ::getpgrp());

  KillGroup(group);
  for (Child* c : {&*first, &*second}) {
    auto st = c->WaitFor(10s);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL);
  }
  EXPECT_FALSE(inherited->WaitFor(50ms).has_value()) << "a process outside the group was killed";
}

TEST(ExecutablePath, IsTheRunningProgramsAbsolutePath) {
  auto p = ExecutablePath();
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->is_absolute());
  EXPECT_EQ(p->filename(), "platform_process_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*p));
}

TEST(FindProgram, SearchesEachFolderOfThePathInOrder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("vx-findprogram-{}", ::getpid());
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  fs::create_directories(root / "c" / "tool");  // a folder by that name is no program
  const auto make = [](const fs::path& p, fs::perms perms) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
  };
  make(root / "a" / "tool", fs::perms::owner_read);  // not executable
  make(root / "b" / "tool", fs::perms::owner_all);
  const std::string a = (root / "a").string(), b = (root / "b").string(), c = (root / "c").string();
  const std::string want = (root / "b" / "tool").string();
  struct Case {
    std::string name, path;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", c + ":" + a + ":" + b, want},
      {"tool", b + ":" + a, want},
      {"tool", a + ":" + c, std::nullopt},
      {"tool", "", std::nullopt},
      {"other", b, std::nullopt},
      {want, "", want},
      {(root / "a" / "tool").string(), b, std::nullopt},
      {"", b, std::nullopt},
  };
  for (const Case& t : cases) EXPECT_EQ(FindProgram(t.name, t.path), t.found) << t.name << " in " << t.path;
  fs::remove_all(root);
}

TEST_F(DefaultSigpipe, WritingToAClosedPipeIsAnErrorNotASignal) {
  auto p = MakePipe();
  ASSERT_TRUE(p);
  p->read.Reset();
  auto w = WriteNoSigpipe(p->write.Get(), Bytes("hello"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write: Broken pipe");
  EXPECT_FALSE(SigpipePending());
  auto w2 = WriteInterruptible(p->write.Get(), Bytes("hello"), nullptr);
  ASSERT_FALSE(w2);
  EXPECT_EQ(w2.error().message(), "write: Broken pipe");
  EXPECT_FALSE(SigpipePending());
}

TEST_F(DefaultSigpipe, WritingToAnExitedChildIsAnError) {
  auto in = MakePipe();
  ASSERT_TRUE(in);
  auto child = Child::Spawn("true", {}, {.in = in->read.Get()});
  ASSERT_TRUE(child);
  in->read.Reset();
  EXPECT_EQ(child->Wait(), 0);
  auto w = WriteNoSigpipe(in->write.Get(), Bytes(std::string(2400, '\0')));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write: Broken pipe");
  EXPECT_FALSE(SigpipePending());
}

TEST(PipeIo, InterruptEndsAWaitForRoom) {
  auto p = MakePipe();
  auto ev = Event::Make();
  ASSERT_TRUE(p && ev);
  ASSERT_TRUE(SetNonBlocking(p->write.Get(), true));
  const std::string chunk(2400, 'x');
  // Fill the pipe until a whole chunk no longer fits.
  for (;;) {
    auto w = WriteNoSigpipe(p->write.Get(), Bytes(chunk));
    if (!w) break;
  }
  auto fut = std::async(std::launch::async, [&] { return WriteInterruptible(p->write.Get(), Bytes(chunk), &*ev); });
  EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
  const auto t0 = std::chrono::steady_clock::now();
  ev->Signal();
  auto r = fut.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, IoWait::kInterrupted);
  EXPECT_TRUE(ev->Signalled());
}

TEST(PipeIo, ReadReturnsBufferedDataBeforeTheInterrupt) {
  auto p = MakePipe();
  auto ev = Event::Make();
  ASSERT_TRUE(p && ev);
  ASSERT_TRUE(WriteNoSigpipe(p->write.Get(), Bytes("busy")));
  ev->Signal();
  std::array<std::byte, 16> buf;
  auto r = ReadInterruptible(p->read.Get(), buf, &*ev);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n, 4u);
  EXPECT_FALSE(r->interrupted);
  r = ReadInterruptible(p->read.Get(), buf, &*ev);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->interrupted);
  p->write.Reset();
  r = ReadInterruptible(p->read.Get(), buf, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n, 0u);  // end of file
}

TEST(PipeIo, PipeEndsAreCloseOnExecAndAboveTheStandardOnes) {
  // Even with standard input closed, a new pipe never takes descriptor 0.
  int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto p = MakePipe();
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(p);
  for (int fd : {p->read.Get(), p->write.Get()}) {
    EXPECT_GE(fd, 3);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
}

struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  std::string input;
  std::string wantOut;
  std::string wantErr;
  int wantExit;
};

TEST(RunProgram, CollectsOutputErrorAndExitStatus) {
  // More input than a pipe holds, echoed back while it is still being written: the writing and
  // the reading must go on together.
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  const RunCase cases[] = {
      {"echoes a large input", {"cat"}, big, big, "", 0},
      {"no input", {"sh", "-c", "echo out; echo err >&2; exit 3"}, "", "out\n", "err\n", 3},
      {"input ignored by the program", {"sh", "-c", "exec echo done"}, big, "done\n", "", 0},
      {"program that closes its input at once", {"sh", "-c", "exec 0<&-; echo closed"}, big, "closed\n", "", 0},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(c.argv[0], {c.argv.begin() + 1, c.argv.end()}, c.input, 30s);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r->out == c.wantOut) << c.name << ": " << r->out.size() << " bytes out";
    EXPECT_EQ(r->err, c.wantErr) << c.name;
    ASSERT_TRUE(WIFEXITED(r->status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(r->status), c.wantExit) << c.name;
  }
}

TEST(RunProgram, MissingProgramIsTheSpawnError) {
  auto r = RunProgram("/nonexistent/espeak", {}, "text", 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "spawn \"/nonexistent/espeak\": No such file or directory");
}

TEST(RunProgram, HungProgramIsKilledAndReapedAtTheDeadline) {
  const auto pidFile = std::filesystem::temp_directory_path() / fmt::format("vx-run-{}.pid", ::getpid());
  // Both a program that never reads its input and one that keeps its output open.
  for (std::string input : {std::string(1 << 20, 'x'), std::string()}) {
    std::filesystem::remove(pidFile);
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProgram("sh", {"-c", "echo $$ > " + pidFile.string() + "; exec sleep 60"}, input, 2s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no answer within 2s");
    EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
    EXPECT_LT(took, 20s);
    std::ifstream f(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(f >> pid);
    // A zombie would still have its /proc entry; a reaped child has none.
    EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", pid)));
  }
  std::filesystem::remove(pidFile);
}

}  // namespace
}  // namespace vx::platform
