// A private PulseAudio daemon for tests and benchmarks: anonymous auth on a socket in a fresh
// temporary folder, null sinks of 2, 8 and 1 channels and a virtual microphone fed by the
// 1-channel sink. Stop and Start (or Restart) on the same socket path play an audio server that
// restarts under its clients. The daemon runs as a child of the test process (and dies with
// it); Stop (also run by the destructor) kills and reaps it, so no process outlives the test.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "audio/pulse/enumerator.h"
#include "tests/support/child_process.h"

namespace vx::testing {

class PulseTestServer {
 public:
  PulseTestServer();
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // Starts the daemon and waits until its socket answers. False (with Log() telling why) when
  // it did not come up within a few seconds.
  bool Start();
  // Kills the daemon and waits for it. Safe to call when it is not running. The folder and the
  // socket path stay: Start brings a fresh daemon up on the same socket, as an audio server
  // that restarts does (clients see the same devices by name, with new indexes).
  void Stop();
  // Stop, then Start on the same socket path.
  bool Restart();

  const std::string& Dir() const { return dir_; }
  pid_t Pid() const { return daemon_ ? daemon_->Pid() : -1; }
  std::string Server() const { return "unix:" + dir_ + "/native"; }
  std::string Log() const;

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The index of the device whose endpoint id (the sink or source name) is endpointID; -1 when
// there is none.
int DeviceIndex(audio::pulse::Enumerator& e, audio::pulse::Direction dir, std::string_view endpointID);

}  // namespace vx::testing
