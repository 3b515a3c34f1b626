// Real-time priority for the threads that move audio.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "audio/pulse/enumerator.h"
#include "common/log.h"
#include "common/syserror.h"

namespace vx::audio::pulse {

namespace {
constexpr int kRealtimePriority = 5;  // low in the real-time range, as audio daemons grant
}

std::function<void()> boostAudioThread(const std::string& taskName) {
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const int oldPolicy = ::sched_getscheduler(tid);
  sched_param oldParam{};
  ::sched_getparam(tid, &oldParam);
  if (oldPolicy == SCHED_RR || oldPolicy == SCHED_FIFO) return [] {};  // already real-time
  sched_param p{};
  p.sched_priority = kRealtimePriority;
  // Children started from this thread must not inherit the real-time policy.
  if (::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0) {
    const int err = errno;
    Logf("pulse: real-time boost ({}) failed: {}", taskName, ErrnoText(err));
    return [] {};
  }
  return [tid, oldPolicy, oldParam] { ::sched_setscheduler(tid, oldPolicy, &oldParam); };
}

}  // namespace vx::audio::pulse
