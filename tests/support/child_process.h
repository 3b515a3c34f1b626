// Child processes for tests and benchmarks, started through platform::Child: a handle that
// kills (SIGKILL) and reaps the child when it goes, optional pipes to its standard input and
// from its standard output, and a run-to-the-end helper that returns the output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vx::testing {

class ChildProcess {
 public:
  // Where the child's standard streams go. Without a pipe, input and output are /dev/null;
  // `out`/`err` name a descriptor to hand over instead (-1 = /dev/null, 2 = the test's own).
  // pipeOut and pipeErr share one pipe: the output the Read calls and OutputFd() see.
  struct Io {
    bool pipeIn = false;
    bool pipeOut = false;
    bool pipeErr = false;
    int out = -1;
    int err = 2;
  };

  // Starts argv[0] (searched on PATH) with the rest as its arguments. Started() tells whether
  // it did.
  ChildProcess(const std::vector<std::string>& argv, Io io);
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Standard input and output piped, standard error the test's own; nullptr when the program
  // cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv);

  ~ChildProcess() { KillAndWait(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }
  // True once the process has ended (it is reaped then); its exit status in *status (-1 when a
  // signal ended it).
  bool Exited(int* status = nullptr);
  // Waits for the end; the exit status (-1 when a signal ended it, or it never started).
  int Wait();
  // SIGKILL unless it has ended; always reaped.
  void KillAndWait();
  // SIGTERM, up to three seconds of grace, then SIGKILL; always reaped.
  void Stop();

  // With Io::pipeIn: writes everything to the child's input; false once the pipe is closed.
  bool WriteAll(std::string_view data);
  void CloseStdin() { in_.Reset(); }
  // With Io::pipeOut: one line of output (without the newline), nullopt on time-out or end of
  // output; everything until the child closes its output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  std::string ReadAll();
  // The read end of the output pipe (-1 without one), for a test that polls it itself.
  int OutputFd() const { return out_.Get(); }

 private:
  static int exitStatus(int waitStatus);

  platform::Child child_;
  platform::UniqueFd in_, out_;
  std::string buf_;
  bool started_ = false;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs argv to its end (input from /dev/null, standard error the test's own) and returns its
// standard output ("" when it failed to start); its exit status in *exitStatus.
std::string RunOutput(const std::vector<std::string>& argv, int* exitStatus = nullptr);

// Process ids of this process's living (or unreaped) children.
std::set<int> Children();

// The targets of a process's open descriptors, by number.
std::map<int, std::string> OpenFds(int pid);

}  // namespace vx::testing
