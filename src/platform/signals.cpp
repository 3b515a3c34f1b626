#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>

#include "common/syserror.h"

namespace vx::platform {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits until one of the descriptors is readable; the index of the first one that is.
int waitReadable(const int* fds, int n) {
  pollfd p[2];
  for (int i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
  for (;;) {
    int r = ::poll(p, static_cast<nfds_t>(n), -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    for (int i = 0; i < n; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return i;
    }
  }
}

// The watching thread, for forwardToWatcher; 0 while none watches. Process-wide by nature:
// signal dispositions are.
std::atomic<pid_t> watcherTid{0};

// A library may start threads before main (WebKit's JavaScript engine does), and those do not
// block the stop signals: one delivered there is handed on to the watching thread, which
// blocks it and reads it from its signalfd, instead of ending the process.
void forwardToWatcher(int signo) {
  const int saved = errno;
  if (pid_t tid = watcherTid.load(); tid != 0) ::syscall(SYS_tgkill, ::getpid(), tid, signo);
  errno = saved;
}

// Back to the dispositions the process had (the default, as a rule).
void restoreDispositions(const struct sigaction (&old)[2]) {
  watcherTid.store(0);
  ::sigaction(SIGINT, &old[0], nullptr);
  ::sigaction(SIGTERM, &old[1], nullptr);
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::Watch(std::function<void(int signo)> onStop) {
  const sigset_t set = stopSet();
  sigset_t old;
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &old); rc != 0) {
    return Fail(ErrnoError("block stop signals", rc));
  }
  // Without a watcher the signals must keep their default effect.
  auto fail = [&old](Error e) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return Fail(std::move(e));
  };
  std::unique_ptr<StopSignals> w(new StopSignals());
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return fail(ErrnoError("signalfd", errno));
  w->signals_.Reset(fd);
  auto quit = Event::Make();
  if (!quit) return fail(quit.error());
  w->quit_ = std::move(*quit);
  std::promise<pid_t> started;
  auto tid = started.get_future();
  w->thread_ = std::thread([self = w.get(), fn = std::move(onStop), &started]() mutable {
    started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    self->run(std::move(fn));
  });
  watcherTid.store(tid.get());
  struct sigaction forward{};
  forward.sa_handler = forwardToWatcher;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &forward, &w->oldActions_[0]);
  ::sigaction(SIGTERM, &forward, &w->oldActions_[1]);
  w->forwarding_ = true;
  return w;
}

void StopSignals::run(std::function<void(int)> onStop) {
  const int fds[2] = {quit_.Fd(), signals_.Get()};
  for (;;) {
    const int which = waitReadable(fds, 2);
    if (which != 1) return;  // asked to quit (or poll failed)
    signalfd_siginfo info{};
    ssize_t n = ::read(signals_.Get(), &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return;
    // From here on a further stop signal finds this thread open to it: the default action.
    restoreForwarding();
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (onStop) onStop(static_cast<int>(info.ssi_signo));
    break;
  }
  waitReadable(fds, 1);
}

void StopSignals::restoreForwarding() {
  std::lock_guard l(mu_);
  if (!forwarding_) return;
  forwarding_ = false;
  restoreDispositions(oldActions_);
}

StopSignals::~StopSignals() {
  if (quit_.Fd() >= 0) quit_.Signal();
  if (thread_.joinable()) thread_.join();
  restoreForwarding();
}

}  // namespace vx::platform
