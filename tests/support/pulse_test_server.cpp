/*
 * Runs a pulseaudio daemon as a ChildProcess with a generated config in a private temporary
 * folder, and judges it ready once its native Unix socket accepts a connection. The constructor
 * makes the folder once; Start writes the config, launches the daemon and polls; Stop drops the
 * ChildProcess; the destructor stops and removes the folder with all it holds. DeviceIndex maps an
 * endpoint name back to its position in an Enumerator's device list.
 */
#include "tests/support/pulse_test_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace vx::testing {

namespace {

using namespace std::chrono_literals;

// A successful connect means the daemon is listening; the connection is closed straight away.
bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path, so the zeroed addr keeps a terminating zero.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PulseTestServer::PulseTestServer() {
  char tmpl[] = "/tmp/vx-pulse-XXXXXX";
  // On failure dir_ stays empty and every Start returns false.
  if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

PulseTestServer::~PulseTestServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool PulseTestServer::Start() {
  if (dir_.empty()) return false;
  // Starting while a daemon runs replaces it.
  Stop();
  const std::string config = dir_ + "/server.pa";
  {
    std::ofstream f(config);
    // The socket comes last: once it answers, every device exists.
    f << "load-module module-null-sink sink_name=out_a channels=2 rate=48000 "
         "sink_properties=device.description=Speakers_A\n"
         "load-module module-null-sink sink_name=out_b channels=8 rate=48000 "
         "sink_properties=device.description=Surround_B\n"
         "load-module module-null-sink sink_name=mic_feed channels=1 rate=16000\n"
         "load-module module-remap-source source_name=virt_mic master=mic_feed.monitor channels=1 "
         "source_properties=device.description=Virtual_Mic\n"
         "set-default-sink out_a\n"
         "set-default-source virt_mic\n"
      << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n";
  }
  std::error_code ec;
  // Removes a socket file left by an earlier daemon; a missing one only sets ec.
  std::filesystem::remove(dir_ + "/native", ec);

  const std::string logPath = dir_ + "/pulse.log";
  // Opened in append mode, so the log of each restart follows the previous one and Log() shows
  // them all.
  platform::UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  // setpriv: the daemon dies with the test process, whatever ends it. env: its home and
  // runtime folders are the private folder.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "env", "HOME=" + dir_,
                               "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_, "pulseaudio", "-n",
                               "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--use-pid-file=no",
                               "--system=no", "--log-target=stderr", "-F", config},
      ChildProcess::Io{.out = log.Get(), .err = log.Get()});
  if (!daemon_->Started()) {
    daemon_.reset();
    return false;
  }
  // Polls every 10 ms for up to 10 s.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (socketAnswers(dir_ + "/native")) return true;
    // A daemon that already exited will never answer, so this gives up at once.
    if (daemon_->Exited()) {
      daemon_.reset();
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Timed out: the daemon is killed so nothing outlives a failed Start.
  Stop();
  return false;
}

void PulseTestServer::Stop() { daemon_.reset(); }

bool PulseTestServer::Restart() {
  Stop();
  return Start();
}

std::string PulseTestServer::Log() const {
  // A missing log reads as "".
  std::ifstream f(dir_ + "/pulse.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int DeviceIndex(audio::pulse::Enumerator& e, audio::pulse::Direction dir, std::string_view endpointID) {
  auto devs = dir == audio::pulse::Direction::Input ? e.InputDevices() : e.OutputDevices();
  // Positions count from 0 in the enumerator's list; a failed listing ends the loop at once and
  // yields -1, and the first match wins.
  for (int i = 0; devs && i < static_cast<int>(devs->size()); ++i) {
    if (auto id = e.EndpointID(dir, i); id && *id == endpointID) return i;
  }
  return -1;
}

}  // namespace vx::testing
