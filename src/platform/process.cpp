/*
 * Wraps POSIX descriptors, pipes, an eventfd-based Event, posix_spawnp and waitpid for starting
 * child programs and talking to them. MakePipe keeps pipe ends above the standard descriptors so
 * spawnProcess can dup2 them onto 0 to 2. Child owns a pid and kills and reaps it when it is
 * destroyed while running. The write helpers block SIGPIPE around each write, so a vanished reader
 * gives EPIPE, and the interruptible calls poll an Event alongside the data descriptor. RunProgram
 * combines these: three pipes, a spawned Child, then a poll loop that feeds input and drains
 * output until the deadline.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "common/format.h"
#include "common/syserror.h"

extern char** environ;

namespace vx::platform {

// Closes any descriptor already held before taking fd. The no-argument Reset that RunProgram calls
// releases the end it holds.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// A child's errors keep the C library's wording ("write: Broken pipe").
Error SysError(std::string_view what, int err) { return ErrnoError(what, err, ErrnoWording::kSystem); }

// Moves fd to a number of at least 3 (close-on-exec) so that dup2 onto a standard descriptor
// in a child always clears the flag.
Result<int> AboveStd(int fd) {
  // With standard descriptors closed, pipe2 can return 0, 1 or 2. Such a descriptor is copied to
  // the lowest free number from 3 up, and the original is closed whether or not the copy worked.
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return Fail(SysError("fcntl", err));
  return moved;
}

// One write(2) with SIGPIPE blocked on this thread; a SIGPIPE the write raises is taken off
// the pending set before the mask is restored, so it is never delivered. Returns the write's
// result; errno is kept.
ssize_t WriteHoldingSigpipe(int fd, const void* p, size_t n) {
  // The pending check comes before the write, so a SIGPIPE that was already waiting is left alone
  // rather than consumed.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t w;
  do {
    w = ::write(fd, p, n);
  } while (w < 0 && errno == EINTR);
  const int err = errno;

  if (w < 0 && err == EPIPE && !alreadyPending) {
    // A zero timeout makes sigtimedwait take the SIGPIPE this write raised without waiting.
    const timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // If SIGPIPE was already blocked the mask never changed, so nothing is restored.
  if (sigismember(&old, SIGPIPE) != 1) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Set last because the signal calls above may change errno.
  errno = err;
  return w;
}

}  // namespace

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Error("executable path: " + ec.message()));
  return p;
}

Result<Pipe> MakePipe() {
  int fds[2];
  // If this fails, AboveStd has already closed the read end, so only the write end is closed here.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno));
  auto r = AboveStd(fds[0]);
  if (!r) {
    ::close(fds[1]);
    return Fail(r.error());
  }
  UniqueFd readEnd(*r);
  // If this fails, AboveStd has closed the write end and readEnd closes the read end on return.
  auto w = AboveStd(fds[1]);
  if (!w) return Fail(w.error());
  return Pipe{std::move(readEnd), UniqueFd(*w)};
}

Result<Event> Event::Make() {
  // The counter starts at 0; non-blocking keeps Signal from blocking when the counter is full.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Fail(SysError("eventfd", errno));
  Event e;
  e.fd_.Reset(fd);
  return e;
}

void Event::Signal() const {
  const uint64_t one = 1;
  ssize_t w;
  do {
    w = ::write(fd_.Get(), &one, sizeof one);
  } while (w < 0 && errno == EINTR);
}

// Polls with a zero timeout and never reads the counter, so once signalled it keeps returning
// true.
bool Event::Signalled() const {
  pollfd p{fd_.Get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

Status SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(SysError("fcntl", errno));
  // Only O_NONBLOCK changes; the other status flags are written back as read.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Fail(SysError("fcntl", errno));
  return {};
}

namespace {

// posix_spawnp with the standard descriptors given (or /dev/null), every other descriptor
// closed and signals reset; newSession also makes the child a session leader.
Result<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& args, StdFds fds,
                           bool newSession, pid_t processGroup = SpawnOptions::kInheritGroup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  const int targets[3] = {0, 1, 2};
  const int given[3] = {fds.in, fds.out, fds.err};
  // Slot i becomes descriptor i in the child. A negative descriptor is replaced by /dev/null,
  // opened read-only for 0 and write-only for 1 and 2.
  for (int i = 0; i < 3; ++i) {
    if (given[i] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, given[i], targets[i]);
    } else {
      posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Only the three standard descriptors survive, even ones other code opened without
  // close-on-exec (listening sockets, for instance).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The child starts with no signals blocked and every signal at its default action, whatever the
  // parent has set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A new session also gives a new group, so processGroup is ignored then. A processGroup of 0
  // gives the child a group of its own, and a negative one leaves it in the parent's group.
  if (newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (processGroup >= 0) {
    posix_spawnattr_setpgroup(&attr, processGroup);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // argv[0] is path itself, followed by args and a terminating null. posix_spawnp searches PATH
  // when path has no slash.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return Fail(SysError("spawn " + Quote(path), rc));
  return pid;
}

}  // namespace

Result<Child> Child::Spawn(const std::string& path, const std::vector<std::string>& args, StdFds fds,
                           SpawnOptions options) {
  auto pid = spawnProcess(path, args, fds, options.newSession, options.processGroup);
  if (!pid) return Fail(pid.error());
  return Child(*pid);
}

Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args) {
  // The bare pid is returned, so no Child ever kills or waits for this process.
  return spawnProcess(path, args, {}, true);
}

// A running child held here is killed and reaped before o's pid is taken. o is left with -1, so
// its destructor does nothing.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (Running()) {
      Kill();
      Wait();
    }
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (Running()) {
    Kill();
    Wait();
  }
}

void KillGroup(pid_t group) {
  // A negative pid makes kill target the whole group. A zero or negative group would make -group
  // mean the caller's own group or a single process.
  if (group > 0) ::kill(-group, SIGKILL);
}

// A name with a slash is checked as given. Otherwise each colon-separated entry is tried in order,
// and an empty entry means the bare name: "/bin::/usr/bin" tries /bin/name, then name, then
// /usr/bin/name. The first regular file this process may execute wins.
std::optional<std::string> FindProgram(std::string_view name, std::string_view pathList) {
  const auto executable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return executable(p) ? std::optional(p) : std::nullopt;
  }
  for (;;) {
    const size_t colon = pathList.find(':');
    std::string_view dir = pathList.substr(0, colon);
    std::string p = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
    if (executable(p)) return p;
    if (colon == std::string_view::npos) return std::nullopt;
    pathList.remove_prefix(colon + 1);
  }
}

void Child::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// Blocks until exit and stores the raw wait status; a waitpid error other than EINTR stores 0.
// pid_ becomes -1, so later calls return the stored status.
int Child::Wait() {
  if (pid_ <= 0) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status : 0;
  pid_ = -1;
  return status_;
}

// Checks without blocking every 2 ms. On timeout it returns nullopt and still owns the child;
// otherwise it ends as Wait does.
std::optional<int> Child::WaitFor(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      status_ = r == pid_ ? status : 0;
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Result<size_t> WriteNoSigpipe(int fd, std::span<const std::byte> data) {
  // One write only: the count may be short, and a vanished reader gives an EPIPE error instead of
  // a signal.
  ssize_t w = WriteHoldingSigpipe(fd, data.data(), data.size());
  if (w < 0) return Fail(SysError("write", errno));
  return static_cast<size_t>(w);
}

// On EAGAIN from a non-blocking fd it polls for room or the Event; a null interrupt gives poll a
// negative descriptor, which poll skips. kInterrupted may follow a partial write.
Result<IoWait> WriteInterruptible(int fd, std::span<const std::byte> data, const Event* interrupt) {
  while (!data.empty()) {
    ssize_t w = WriteHoldingSigpipe(fd, data.data(), data.size());
    if (w >= 0) {
      data = data.subspan(static_cast<size_t>(w));
      continue;
    }
    const int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK) return Fail(SysError("write", err));
    pollfd p[2] = {{fd, POLLOUT, 0}, {interrupt ? interrupt->Fd() : -1, POLLIN, 0}};
    int n;
    do {
      n = ::poll(p, 2, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SysError("poll", errno));
    if ((p[1].revents & POLLIN) != 0) return IoWait::kInterrupted;
    // POLLOUT, or POLLERR when the reader is gone: the next write tells which.
  }
  return IoWait::kReady;
}

Result<ReadResult> ReadInterruptible(int fd, std::span<std::byte> buf, const Event* interrupt) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {interrupt ? interrupt->Fd() : -1, POLLIN, 0}};
    int n;
    do {
      n = ::poll(p, 2, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SysError("poll", errno));
    // fd is checked before the Event, so waiting data is read even when interrupted. A read of 0
    // is end of file, and EAGAIN after a wake-up polls again.
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r;
      do {
        r = ::read(fd, buf.data(), buf.size());
      } while (r < 0 && errno == EINTR);
      if (r >= 0) return ReadResult{static_cast<size_t>(r), false};
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Fail(SysError("read", errno));
    }
    if ((p[1].revents & POLLIN) != 0) return ReadResult{0, true};
  }
}

namespace {

constexpr size_t kErrorOutputKept = 64 * 1024;

// Reads what the non-blocking `fd` holds into *sink (keeping at most `limit` bytes); false once
// the writer has closed it or it failed.
bool drain(int fd, std::string* sink, size_t limit) {
  char buf[16384];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      // keep is the room left below limit, capped by the bytes read: with limit 65536, 65000 kept
      // and 1000 read, 536 are kept. The npos limit keeps everything.
      const size_t keep = std::min(static_cast<size_t>(r), limit - std::min(limit, sink->size()));
      sink->append(buf, keep);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is empty but still open; end of file or any other error reports it
    // closed.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

Result<ProgramOutput> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 std::string_view input, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto in = MakePipe();
  if (!in) return Fail(in.error());
  auto out = MakePipe();
  if (!out) return Fail(out.error());
  auto err = MakePipe();
  if (!err) return Fail(err.error());
  // Only the parent's ends become non-blocking; the child's ends are passed as they are.
  for (int fd : {in->write.Get(), out->read.Get(), err->read.Get()}) {
    if (auto st = SetNonBlocking(fd, true); !st) return Fail(st.error());
  }
  auto child = Child::Spawn(path, args, {.in = in->read.Get(), .out = out->write.Get(), .err = err->write.Get()});
  if (!child) return Fail(child.error());
  // Only the child keeps its ends, so end of file arrives when it closes them.
  in->read.Reset();
  out->write.Reset();
  err->write.Reset();
  // With no input the child sees end of file on stdin at once.
  if (input.empty()) in->write.Reset();

  ProgramOutput result;
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    pollfd p[3] = {{in->write.Valid() ? in->write.Get() : -1, POLLOUT, 0},
                   {outOpen ? out->read.Get() : -1, POLLIN, 0},
                   {errOpen ? err->read.Get() : -1, POLLIN, 0}};
    // Adding 1 ms keeps a rounded-down wait from ending just before the deadline; the cap keeps
    // the value within an int.
    const int n = ::poll(p, 3, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("poll", errno));
    if (p[0].revents != 0) {
      auto w = WriteNoSigpipe(in->write.Get(), std::as_bytes(std::span(input.data(), input.size())));
      // A short write drops the bytes sent. EAGAIN keeps the rest for the next POLLOUT, and any
      // other error abandons the remaining input.
      if (w) {
        input.remove_prefix(*w);
      } else if (!w.error().Is(ErrorKind::kErrno, EAGAIN)) {
        input = {};  // the program stopped reading: what it has is all it gets
      }
      if (input.empty()) in->write.Reset();
    }
    if (p[1].revents != 0) outOpen = drain(out->read.Get(), &result.out, std::string::npos);
    // stderr beyond kErrorOutputKept is still read so the child never stalls on a full pipe, but
    // it is not stored.
    if (p[2].revents != 0) errOpen = drain(err->read.Get(), &result.err, kErrorOutputKept);
  }
  in->write.Reset();
  // The exit status is awaited only after both outputs reached end of file, and only for the time
  // left.
  if (!outOpen && !errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto st = child->WaitFor(std::max(left, std::chrono::milliseconds::zero()))) {
      result.status = *st;
      return result;
    }
  }
  // Reached when the deadline passed; the child is killed and reaped before the error returns.
  child->Kill();
  child->Wait();
  return Fail(Error("no answer within " + FormatDuration(timeout), ErrorKind::kDeadlineExceeded));
}

}  // namespace vx::platform
