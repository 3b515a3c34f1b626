#include "googleauth/token_source.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/env.h"
#include "common/json.h"
#include "common/text.h"
#include "googleauth/internal.h"

namespace vx::googleauth {

namespace {

using namespace std::chrono_literals;

constexpr auto kValidityMargin = 10s;    // a cached token is served until this long before its stored expiry
constexpr auto kStoredEarlier = 30s;     // the stored expiry lies this long before the broker's
constexpr auto kRefreshAhead = 20s;      // the timer refreshes this long before the stored expiry
constexpr auto kMinimumLeft = 40s;       // a broker answer must leave more than this
constexpr auto kRetryDelay = 5s;         // a failed timed refresh tries again after this
constexpr auto kShortestTimer = 5s;
// Expiry times further out than this are taken as this far out (they would not fit the clock).
constexpr int64_t kLongestValiditySeconds = int64_t{10} * 365 * 24 * 3600;

std::string envTrimmed(const char* name) {
  const std::string v = GetEnv(name);
  return std::string(TrimSpace(v));
}

std::string endpointFor(std::string_view base) {
  std::string fromEnv = envTrimmed("GOOGLE_AUTH_TOKEN_URL");
  if (!fromEnv.empty()) return fromEnv;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(kBrokerPath);
}

}  // namespace

TokenSource::TokenSource(std::string_view authServiceURL, SessionFunc session, TokenSourceOptions opts)
    : endpoint_(endpointFor(authServiceURL)),
      session_(std::move(session)),
      clock_(opts.clock ? std::move(opts.clock) : SystemClock()),
      httpTimeout_(opts.httpTimeout) {
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
}

TokenSource::~TokenSource() { Close(); }

std::shared_ptr<TokenSource> NewTokenSource(std::string_view authServiceURL, SessionFunc session,
                                            TokenSourceOptions opts) {
  return std::make_shared<TokenSource>(authServiceURL, std::move(session), std::move(opts));
}

Result<std::string> TokenSource::bearerLocked() const {
  std::string bearer;
  if (session_) {
    auto r = session_();
    if (!r) return FailWrap("read auth session", std::move(r.error()));
    bearer = std::move(*r);
  }
  if (bearer.empty()) bearer = envTrimmed("GOOGLE_AUTH_BEARER_TOKEN");
  if (bearer.empty()) bearer = envTrimmed("AUTH_SERVICE_BEARER_TOKEN");
  return bearer;
}

bool TokenSource::HasSession() const {
  // bearerLocked reads only what is fixed at creation and the session file: no lock needed.
  auto bearer = bearerLocked();
  return bearer && !bearer->empty();
}

bool TokenSource::validLocked(Clock::TimePoint now) const {
  return token_.has_value() && !token_->accessToken.empty() && now < token_->expiry - kValidityMargin;
}

Result<AccessToken> TokenSource::Token() {
  std::unique_lock l(mu_);
  for (;;) {
    if (closed_) return Fail("Google token broker is closed");
    auto bearer = bearerLocked();
    if (!bearer) return Fail(std::move(bearer.error()));
    if (*bearer != owner_ || bearer->empty()) {
      token_.reset();
      owner_ = *bearer;
      stopTimerLocked();
    }
    if (bearer->empty()) return Fail("sign in before using Google services");
    if (validLocked(clock_->Now())) return *token_;
    if (refreshing_) {
      const uint64_t gen = refreshGen_;
      refreshDone_.wait(l, [&] { return refreshGen_ != gen; });
      continue;
    }
    refreshing_ = true;
    l.unlock();
    auto st = refresh(*bearer);
    if (!st) return Fail(std::move(st.error()));
    l.lock();
  }
}

void TokenSource::endRefreshLocked() {
  refreshing_ = false;
  ++refreshGen_;
  refreshDone_.notify_all();
}

Status TokenSource::refresh(const std::string& owner) {
  auto fetched = fetch(owner);
  std::lock_guard l(mu_);
  struct signalOnExit {
    TokenSource* ts;
    ~signalOnExit() { ts->endRefreshLocked(); }
  } signal{this};

  auto bearer = closed_ ? Result<std::string>(std::string()) : bearerLocked();
  if (closed_ || !bearer || *bearer != owner || owner_ != owner) {
    return Fail("auth session changed during Google token renewal");
  }
  if (!fetched) {
    if (validLocked(clock_->Now())) scheduleLocked(owner, kRetryDelay);
    return Fail(std::move(fetched.error()));
  }
  token_ = std::move(*fetched);
  scheduleLocked(owner, token_->expiry - clock_->Now() - kRefreshAhead);
  return {};
}

Result<AccessToken> TokenSource::fetch(const std::string& bearer) {
  if (!detail::SecureOrLoopback(endpoint_)) {
    return Fail("Google token broker requires HTTPS (HTTP allowed on localhost)");
  }
  net::HttpRequest req;
  req.method = "GET";
  req.url = endpoint_;
  req.headers.emplace_back("Authorization", "Bearer " + bearer);
  net::RequestOptions opts;
  opts.timeout = httpTimeout_;
  opts.followRedirects = false;
  opts.maxBodyBytes = kMaxBrokerAnswer;
  opts.ctx = ctx_;
  auto resp = httpc_.Do(req, opts);
  if (!resp) return Fail("could not reach Google token broker");
  if (resp->status != 200) return Fail(fmt::format("Google token broker returned HTTP {}", resp->status));
  if (resp->truncated) return Fail("invalid Google token broker response");
  auto parsed = ParseJSON(resp->body);
  if (!parsed) return Fail("invalid Google token broker response");
  std::string accessToken;
  int64_t expiresIn = 0;
  int64_t expiresAt = 0;
  BodyReader r(*parsed);
  r.Field("access_token", accessToken).Field("expires_in", expiresIn).Field("expires_at", expiresAt);
  if (!r.ok()) return Fail("invalid Google token broker response");

  const Clock::TimePoint now = clock_->Now();
  const int64_t nowUnix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Clock::TimePoint expiry;
  if (expiresAt > 0) {
    expiry = Clock::TimePoint(std::chrono::seconds(std::min(expiresAt, nowUnix + kLongestValiditySeconds)));
  } else {
    expiry = now + std::chrono::seconds(std::clamp<int64_t>(expiresIn, -1, kLongestValiditySeconds));
  }
  if (accessToken.empty() || (expiresIn <= 0 && expiresAt <= 0) || expiry - now <= kMinimumLeft) {
    return Fail("Google token broker returned missing or expired credentials");
  }
  return AccessToken{std::move(accessToken), "Bearer", expiry - kStoredEarlier};
}

void TokenSource::stopTimerLocked() {
  if (!timer_.armed) return;
  timer_.armed = false;
  timer_.stop();
  timerCv_.notify_all();
}

void TokenSource::scheduleLocked(const std::string& owner, std::chrono::nanoseconds delay) {
  stopTimerLocked();
  if (closed_) return;
  timer_.armed = true;
  ++timer_.id;
  timer_.owner = owner;
  timer_.due = clock_->Now() + std::max<std::chrono::nanoseconds>(delay, kShortestTimer);
  std::tie(timer_.ctx, timer_.stop) = WithCancel(ctx_);
  if (!timerThread_.joinable()) timerThread_ = std::thread([this] { timerLoop(); });
  timerCv_.notify_all();
}

// One thread serves every timer of the source: it sleeps until the armed timer is due (or is
// stopped), then applies the firing rules under the lock.
void TokenSource::timerLoop() {
  std::unique_lock l(mu_);
  for (;;) {
    timerCv_.wait(l, [&] { return closed_ || timer_.armed; });
    if (closed_) return;
    const uint64_t id = timer_.id;
    const std::string owner = timer_.owner;
    const Clock::TimePoint due = timer_.due;
    const Context tctx = timer_.ctx;
    l.unlock();
    const bool due_reached = clock_->SleepUntil(tctx, due);
    l.lock();
    if (!due_reached || !timer_.armed || timer_.id != id) continue;
    timer_.armed = false;
    if (closed_ || refreshing_) continue;
    auto bearer = bearerLocked();
    if (!bearer || *bearer != owner || bearer->empty() || owner_ != owner) continue;
    refreshing_ = true;
    l.unlock();
    (void)refresh(owner);
    l.lock();
  }
}

void TokenSource::Close() {
  std::lock_guard closing(closeMu_);
  std::thread worker;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    stopTimerLocked();
    cancel_();
    worker = std::move(timerThread_);
    timerCv_.notify_all();
  }
  if (worker.joinable()) worker.join();
}

}  // namespace vx::googleauth
