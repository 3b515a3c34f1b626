// Google access tokens from the maker's token broker, proven with the user's sign-in token:
// cached, one refresh in flight, refreshed ahead of expiry on a timer, and never handed to a
// different user than the one it was fetched for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/context.h"
#include "common/error.h"
#include "googleauth/client_options.h"
#include "googleauth/clock.h"
#include "net/http_client.h"

namespace vx::googleauth {

// The session function: the saved sign-in token, or empty when signed out. It is called with
// the source's lock held and must not call back into the source.
using SessionFunc = std::function<Result<std::string>()>;

// Seams for tests; the defaults are the production values.
struct TokenSourceOptions {
  std::shared_ptr<Clock> clock;                 // null: the system clock
  std::chrono::milliseconds httpTimeout{15000};  // whole broker exchange
};

inline constexpr std::string_view kBrokerPath = "/api/v1/google/access-token";
inline constexpr size_t kMaxBrokerAnswer = 65536;

class TokenSource final : public OAuthTokenSource {
 public:
  TokenSource(std::string_view authServiceURL, SessionFunc session, TokenSourceOptions opts = {});
  ~TokenSource() override;
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // A copy of the cached token while it is valid, otherwise a fresh one from the broker.
  // Safe from any number of threads; at most one broker request runs at a time.
  Result<AccessToken> Token() override;
  // Stops the source for good: cancels an in-flight broker request, stops the refresh timer
  // and waits for the timer thread, so no request is started afterwards. Idempotent.
  void Close();

  const std::string& Endpoint() const { return endpoint_; }
  // True when a sign-in token is at hand for the broker (the session's, or one of the bearer
  // variables), so Token() may be asked. Sends nothing.
  bool HasSession() const;

 private:
  struct Timer {
    bool armed = false;
    uint64_t id = 0;
    std::string owner;
    Clock::TimePoint due;
    Context ctx;       // done when the timer is stopped
    CancelFunc stop;
  };

  Result<std::string> bearerLocked() const;
  bool validLocked(Clock::TimePoint now) const;
  Status refresh(const std::string& owner);
  Result<AccessToken> fetch(const std::string& bearer);
  void scheduleLocked(const std::string& owner, std::chrono::nanoseconds delay);
  void stopTimerLocked();
  void endRefreshLocked();
  void timerLoop();

  // Fixed at creation.
  const std::string endpoint_;
  const SessionFunc session_;
  const std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds httpTimeout_;
  net::HttpClient httpc_;
  Context ctx_;
  CancelFunc cancel_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::optional<AccessToken> token_;
  std::string owner_;
  Timer timer_;
  bool refreshing_ = false;
  uint64_t refreshGen_ = 0;  // bumped each time a refresh completes
  bool closed_ = false;
  std::condition_variable refreshDone_;
  std::condition_variable timerCv_;  // wakes the timer thread when the timer changes or on Close
  std::thread timerThread_;          // started with the first timer, joined by Close
  std::mutex closeMu_;               // a second Close waits until the first has finished
};

// The source of one server. Never fails and sends nothing.
std::shared_ptr<TokenSource> NewTokenSource(std::string_view authServiceURL, SessionFunc session,
                                            TokenSourceOptions opts = {});

}  // namespace vx::googleauth
