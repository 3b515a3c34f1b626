/*
 * Implements cancellation contexts on a shared ContextState with its own mutex: a done flag, the
 * error, an optional deadline and callbacks keyed by rising ids. Cancel marks the state done once,
 * wakes waiters, and runs callbacks outside the lock. WithCancel links a child by registering a
 * callback on the parent and keeps that Registration until the child is done, so finished children
 * leave the parent's map. WithDeadline hands the child to one process-wide timer thread holding
 * weak pointers, so contexts dropped before their deadline are skipped.
 */
#include "common/context.h"

#include <map>
#include <queue>
#include <thread>
#include <vector>

namespace vx {

Error CanceledError() { return Error("context canceled", ErrorKind::kCanceled); }

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::optional<Context::Clock::time_point> deadline;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  Registration parentReg;  // our callback on the parent, dropped when we are done

  // Only the first call takes effect. Callbacks are swapped out under the lock and run after it is
  // released, so they may lock other contexts. Callbacks registered after done are run at once by
  // OnDone instead.
  void Cancel(Error why) {
    std::map<uint64_t, std::function<void()>> fire;
    Registration reg;
    {
      std::lock_guard l(mu);
      if (done) return;
      done = true;
      err = std::move(why);
      fire.swap(callbacks);
      // Moving parentReg out means its destructor, which locks the parent's mutex, runs only after
      // this lock is gone.
      reg = std::move(parentReg);
      cv.notify_all();
    }
    for (auto& [id, fn] : fire) fn();
    // reg goes out of scope here and unregisters from the parent (outside our lock).
  }
};

namespace {

Error DeadlineError() { return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded); }

// One thread fires all deadlines; started on first use, sleeps when there is nothing to do.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // The timer is never destroyed, so the this pointer held by the detached thread stays valid
    // for the whole process.
    static DeadlineTimer* t = new DeadlineTimer();  // lives for the process
    return *t;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<ContextState> s) {
    std::lock_guard l(mu_);
    heap_.push(Entry{when, std::move(s)});
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    // The notify wakes Run so it rereads the top when the new entry is earlier than the deadline
    // it sleeps for.
    cv_.notify_one();
  }

 private:
  struct Entry {
    Context::Clock::time_point when;
    std::weak_ptr<ContextState> state;
    bool operator>(const Entry& o) const { return when > o.when; }
  };
  void Run() {
    std::unique_lock l(mu_);
    for (;;) {
      if (heap_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto when = heap_.top().when;
      // Early or spurious wakes just loop and re-check the current top entry.
      if (Context::Clock::now() < when) {
        cv_.wait_until(l, when);
        continue;
      }
      auto s = heap_.top().state.lock();
      heap_.pop();
      if (s) {
        // Cancel runs callbacks that may create deadlines and call Add, which locks mu_, so the
        // timer lock must be released first.
        l.unlock();
        s->Cancel(DeadlineError());
        // Dropping the reference before relocking means that, if it is the last one, the state and
        // its parentReg are destroyed without mu_ held.
        s.reset();
        l.lock();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  bool started_ = false;
};

}  // namespace
}  // namespace detail

void Registration::Reset() {
  // Ids start at 1, so 0 marks an empty or already reset handle.
  if (id_ == 0) return;
  // If the state is gone, its callback map is gone too and there is nothing to erase.
  if (auto s = state_.lock()) {
    std::lock_guard l(s->mu);
    s->callbacks.erase(id_);
  }
  id_ = 0;
  state_.reset();
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard l(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard l(state_->mu);
  return state_->done ? state_->err : Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard l(state_->mu);
  return state_->deadline;
}

bool Context::WaitUntil(Clock::time_point t) const {
  if (!state_) {
    // Nothing can end the wait early: sleep until t.
    std::this_thread::sleep_until(t);
    return false;
  }
  std::unique_lock l(state_->mu);
  // The predicate absorbs spurious wakeups. The call also returns true when the context became
  // done just as t passed.
  return state_->cv.wait_until(l, t, [&] { return state_->done; });
}

void Context::Wait() const {
  if (!state_) {
    // A background context is never done, so this sleeps forever.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock l(state_->mu);
  state_->cv.wait(l, [&] { return state_->done; });
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return Registration();
  uint64_t id;
  {
    std::lock_guard l(state_->mu);
    if (!state_->done) {
      id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // An already done context runs fn here, without the lock, and returns an empty handle.
  fn();
  return Registration();
}

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(CanceledError());
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  if (parent.state_) {
    std::lock_guard l(parent.state_->mu);
    // The child starts with the parent's deadline, so Deadline reports the earlier limit it
    // inherits.
    s->deadline = parent.state_->deadline;
  }
  std::weak_ptr<detail::ContextState> weak = s;
  // Registered after construction so that an already-done parent cancels us at once.
  std::weak_ptr<detail::ContextState> weakParent = parent.state_;
  Registration reg = parent.OnDone([weak, weakParent] {
    auto c = weak.lock();
    auto p = weakParent.lock();
    // If either side has been destroyed, there is nothing left to propagate.
    if (!c || !p) return;
    Error why;
    {
      std::lock_guard l(p->mu);
      // The child takes the parent's own error, so a parent deadline shows up as a deadline on the
      // child too.
      why = p->err;
    }
    c->Cancel(std::move(why));
  });
  {
    std::lock_guard l(s->mu);
    // Cancel releases parentReg only once. A registration stored after that would stay on the
    // parent until s dies, so when s is already done it is dropped at return instead.
    if (!s->done) s->parentReg = std::move(reg);
  }
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto pd = parent.Deadline();
  // Nothing new is scheduled, because the parent's deadline already ends the child first.
  if (pd && *pd <= deadline) return WithCancel(parent);  // the parent's deadline comes first
  auto [ctx, cancel] = WithCancel(parent);
  {
    std::lock_guard l(ctx.state_->mu);
    ctx.state_->deadline = deadline;
  }
  // A deadline already past cancels synchronously without using the timer.
  if (Context::Clock::now() >= deadline) {
    ctx.state_->Cancel(detail::DeadlineError());
  } else {
    detail::DeadlineTimer::Get().Add(deadline, ctx.state_);
  }
  return {ctx, cancel};
}

}  // namespace vx
