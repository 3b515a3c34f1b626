/*
 * Runs a private PulseAudio daemon and helper processes for tests. The constructor makes a
 * temporary folder; Start writes a config there, forks and execs the daemon with its socket, log
 * and home in that folder, then polls the socket until it accepts a connection; the destructor
 * stops the daemon and deletes the folder. pid_ is -1 whenever no daemon is owned. Child spawns a
 * command with stdin and stdout on /dev/null and reaps it on demand or on destruction; RunOutput
 * captures a command's stdout through a pipe; DeviceIndex maps an endpoint id to an enumerator
 * index.
 */
#include "audio/pulse/pulse_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawnp so that children inherit the test's environment, including any
// PULSE_SERVER the test sets.
extern char** environ;

namespace vx::audio::pulse::testing {

namespace {

using namespace std::chrono_literals;

// The pointers borrow from argv's strings, so argv must outlive the result; the trailing nullptr
// is the terminator that exec-style calls need.
std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// A successful connect means the daemon is listening; a path too long for sun_path is cut short,
// and the zeroed struct keeps it terminated.
bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Sends sig, then waits up to the grace period before killing for good; always reaps.
void killAndReap(pid_t pid, int sig, std::chrono::milliseconds grace, int* status) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  const auto until = std::chrono::steady_clock::now() + grace;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    // A result below zero other than EINTR, such as a pid that is already reaped, also ends the
    // wait.
    if (r == pid || (r < 0 && errno != EINTR)) break;
    // Once the grace period has passed, a blocking wait follows the SIGKILL, so the process is
    // always reaped.
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (status) *status = st;
}

}  // namespace

PulseTestServer::PulseTestServer() {
  // mkdtemp rewrites the X's in place; on failure dir_ stays empty and Start returns false.
  char tmpl[] = "/tmp/vx-pulse-XXXXXX";
  if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

PulseTestServer::~PulseTestServer() {
  Stop();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool PulseTestServer::Start() {
  if (dir_.empty()) return false;
  // Stopping first means a second Start replaces a running daemon rather than orphaning it.
  Stop();
  const std::string config = dir_ + "/server.pa";
  {
    // The stream closes at the end of the block, so the config is flushed before the daemon reads
    // it.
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
  // Clears any socket left by an earlier run so the new daemon can bind the same path; a missing
  // file is ignored through ec.
  std::filesystem::remove(dir_ + "/native", ec);

  const std::string logPath = dir_ + "/pulse.log";
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  // In the child, HOME and the XDG folders point at dir_ so the daemon's state stays in the
  // temporary folder; if exec fails, the child exits with 127, and the parent's poll loop sees
  // that exit.
  if (pid == 0) {
    // The daemon dies with the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Opened for append, so output from repeated Starts accumulates in the one file that Log
    // reads.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
             "--use-pid-file=no", "--system=no", "--log-target=stderr", "-F", config.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  // Polls every 10 ms for up to 10 seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (socketAnswers(dir_ + "/native")) return true;
    int st = 0;
    // The daemon has already exited, for example because of a rejected config; it is reaped here
    // and pid_ is cleared so Stop sends no signal.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  // On timeout, the daemon is killed and reaped before reporting failure.
  Stop();
  return false;
}

void PulseTestServer::Stop() {
  if (pid_ > 0) killAndReap(pid_, SIGKILL, 2000ms, nullptr);
  pid_ = -1;
}

std::string PulseTestServer::Log() const {
  // Reads the whole log; if the file is missing, the result is "".
  std::ifstream f(dir_ + "/pulse.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Child::Child(const std::vector<std::string>& argv) {
  auto args = cargv(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only stdin and stdout are redirected; stderr stays inherited.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH; if spawning fails, pid_ is -1, so Exited reports true right away.
  if (::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

bool Child::Exited(int* status) {
  // With no live child, it returns true without writing *status.
  if (pid_ <= 0) return true;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    pid_ = -1;
  }
  if (pid_ > 0) return false;
  if (status) *status = status_;
  return true;
}

int Child::Wait() {
  if (pid_ > 0) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = st;
    pid_ = -1;
  }
  // Uses the stored status, so repeated calls agree; a child killed by a signal gives -1, and a
  // child that never started gives 0.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Child::KillAndWait() {
  // Stores the status so that a later Wait reports -1 for the killed child.
  if (pid_ > 0) killAndReap(pid_, SIGKILL, 2000ms, &status_);
  pid_ = -1;
}

std::string RunOutput(const std::vector<std::string>& argv, int* exitStatus) {
  int fds[2];
  // Both ends are close-on-exec; the dup2 action gives the child a plain stdout copy of the write
  // end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  auto args = cargv(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    // Reads until end-of-file or a real error, retrying on EINTR.
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // When spawning fails, *exitStatus is left unchanged.
    if (exitStatus) *exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ::close(fds[0]);
  return out;
}

int DeviceIndex(Enumerator& e, Direction dir, std::string_view endpointID) {
  auto devs = dir == Direction::Input ? e.InputDevices() : e.OutputDevices();
  // If the device list is an error, the loop does not run and the result is -1; EndpointID errors
  // for single indexes are skipped.
  for (int i = 0; devs && i < static_cast<int>(devs->size()); ++i) {
    if (auto id = e.EndpointID(dir, i); id && *id == endpointID) return i;
  }
  return -1;
}

}  // namespace vx::audio::pulse::testing
