// A private PulseAudio daemon for tests: anonymous auth on a socket in a fresh temporary
// folder, null sinks of 2, 8 and 1 channels and a virtual microphone fed by the 1-channel sink.
// The daemon runs as a child of the test process and is killed and waited for by Stop (also
// from the destructor), so no process outlives the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "audio/pulse/enumerator.h"

namespace vx::audio::pulse::testing {

class PulseTestServer {
 public:
  PulseTestServer();
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // Starts the daemon and waits until its socket answers. False (with Log() telling why) when
  // it did not come up within a few seconds.
  bool Start();
  // Kills the daemon and waits for it. Safe to call when it is not running.
  void Stop();

  const std::string& Dir() const { return dir_; }
  pid_t Pid() const { return pid_; }
  std::string Server() const { return "unix:" + dir_ + "/native"; }
  std::string Log() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// A child process with the test's environment; killed and waited for when the handle goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child() { KillAndWait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // True once the process has ended (reaped); exit status in *status when given.
  bool Exited(int* status = nullptr);
  // Waits for the end; the exit status (-1 when killed by a signal).
  int Wait();
  void KillAndWait();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// The index of the device whose endpoint id (the sink or source name) is endpointID; -1 when
// there is none.
int DeviceIndex(Enumerator& e, Direction dir, std::string_view endpointID);

// Runs a command to its end and returns its standard output ("" when it failed to start).
std::string RunOutput(const std::vector<std::string>& argv, int* exitStatus = nullptr);

}  // namespace vx::audio::pulse::testing
