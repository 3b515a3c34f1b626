// Child processes and pipe I/O on POSIX systems: spawning a program with chosen standard
// descriptors and nothing else inherited, killing and reaping it, and pipe writes that report
// a closed reader as an error instead of raising SIGPIPE.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vx::platform {

// Owns one file descriptor; closes it when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec and numbered 3 or above, so they can never be mistaken for a
// standard descriptor when handed to a child.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> MakePipe();

// The full path of the running program (Linux: /proc/self/exe resolved).
Result<std::filesystem::path> ExecutablePath();

// A wake-up signal that can be waited for together with a descriptor (an eventfd). Once
// signalled it stays signalled.
class Event {
 public:
  static Result<Event> Make();
  void Signal() const;
  bool Signalled() const;
  int Fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
};

// Descriptors the child gets as its standard input, output and error; -1 means /dev/null.
// The child inherits no other descriptor, whatever their close-on-exec flags say.
struct StdFds {
  int in = -1;
  int out = -1;
  int err = -1;
};

// The process group a child is put in.
struct SpawnOptions {
  // kInheritGroup: this process's group. kNewGroup: a new group led by the child (its id is the
  // child's pid). Any other value: that existing group, e.g. an earlier child's new group, so
  // that KillGroup reaches every process of a pipeline at once.
  static constexpr pid_t kInheritGroup = -1;
  static constexpr pid_t kNewGroup = 0;
  pid_t processGroup = kInheritGroup;
  // A session of its own (setsid): the terminal's and this process group's signals do not
  // reach it. Takes precedence over processGroup (the child leads its own group).
  bool newSession = false;
};

// A started child process. Going away kills and reaps it if that has not happened yet.
class Child {
 public:
  // Starts `path` (searched on PATH when it holds no "/") with `args` after argv[0]; no shell
  // is involved. Signal dispositions and the signal mask are reset to the defaults in the child.
  // Fails with "spawn \"<path>\": <system text>" when the program cannot be started.
  static Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args, StdFds fds = {},
                             SpawnOptions options = {});

  Child() = default;
  Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // Sends SIGKILL unless the child has been reaped already.
  void Kill();
  // Waits for the child to exit and reaps it; returns its wait status (see waitpid). Later
  // calls return the same status.
  int Wait();
  // Waits at most `timeout`; the wait status once the child has exited, nullopt otherwise.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Lets go of the child without killing or reaping it: it keeps running, outlives this
  // process when started in a new session, and stays a zombie until this process ends if it
  // exits first. Returns its id (-1 when there was none).
  pid_t Release() {
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  int status_ = 0;
};

// Sends SIGKILL to every process of the group `group` (> 0). Reaping stays with the owners of
// the processes' Child handles.
void KillGroup(pid_t group);

// The first executable file called `name` in the folders of `pathList` (a PATH value, ":"
// separated; an empty entry is the current folder), or nullopt. A name holding "/" is checked
// as it is.
std::optional<std::string> FindProgram(std::string_view name, std::string_view pathList);

// Starts `path` as Child::Spawn does (standard descriptors on /dev/null, no other descriptor
// inherited, signal dispositions and mask reset) in a new session of its own, so signals sent
// to this process's group or terminal do not reach it, and lets go of it: nothing kills it,
// and it outlives this process. Returns its id; it stays a zombie until this process waits for
// it or ends. For programs that take over from this one (the updater).
Result<pid_t> SpawnDetached(const std::string& path, const std::vector<std::string>& args);

// The outcome of one interruptible pipe operation.
enum class IoWait { kReady, kInterrupted };

// Writes `data` to `fd` with one write(2) once the pipe can take it, unless `interrupt` is
// signalled first. A reader that has gone away gives an error ("write: Broken pipe"); SIGPIPE
// is held back for the call and never reaches the process. With a non-blocking `fd` the wait
// for room happens in poll, so `interrupt` ends it at once. Data of at most PIPE_BUF bytes is
// written whole or not at all.
Result<IoWait> WriteInterruptible(int fd, std::span<const std::byte> data, const Event* interrupt);

// One write(2) with SIGPIPE held back, as above, without waiting for room.
Result<size_t> WriteNoSigpipe(int fd, std::span<const std::byte> data);

// Reads up to buf.size() bytes once data, end of file or `interrupt` comes. Data already in
// the pipe is returned before the interrupt is noticed. 0 bytes = end of file.
struct ReadResult {
  size_t n = 0;
  bool interrupted = false;
};
Result<ReadResult> ReadInterruptible(int fd, std::span<std::byte> buf, const Event* interrupt);

Status SetNonBlocking(int fd, bool on);

// What a program run to its end by RunProgram left behind.
struct ProgramOutput {
  std::string out;  // everything it wrote to its standard output
  std::string err;  // its standard error (the first 64 KiB)
  int status = 0;   // its wait status (see waitpid)
};

// Starts `path` as Child::Spawn does, writes `input` to its standard input and closes it, and
// collects its standard output and error until it has closed both and exited. A program that
// stops reading its input early is not an error. When all that takes longer than `timeout` the
// program is killed and reaped, and the error is "no answer within <timeout>" (kind
// kDeadlineExceeded). Safe to call from several threads at once.
Result<ProgramOutput> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 std::string_view input, std::chrono::milliseconds timeout);

}  // namespace vx::platform
