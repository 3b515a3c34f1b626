/*
 * Keeps a queue of installation events in a protected local state file and reports them to a
 * registry service over HTTPS. Reporter::New checks the base URL, loads the installation id, token
 * and queued events or creates a new id and token, then queues an app_opened event. Start launches
 * one worker whose run loop calls sync on a timer, or sooner when Wake is signalled. Each sync
 * folds the updater's result file into the queue, registers once, sends heartbeats, links a
 * sign-in session and posts events in batches, dropping what the server took. events_ is shared
 * between callers and the worker under mu_, and saveLocked writes it while that lock is held.
 */
#include "appregistry/reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "common/log.h"
#include "common/syserror.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

namespace vx::appregistry {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxEvents = 200;
constexpr size_t kBatch = 50;
constexpr auto kMaxAge = std::chrono::hours(24 * 29);

std::string Hex(const unsigned char* b, size_t n) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(b), n));
}

// 16 bytes as 8-4-4-4-12 hex groups.
std::string UUIDText(const unsigned char* b) {
  // Used both for random ids and for the first 16 bytes of a SHA-256 digest.
  std::string h = Hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Compared after the brackets are removed, so "[::1]" matches "::1".
bool IsLocalHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

vx::Status CheckBase(std::string_view base) {
  auto u = boost::urls::parse_uri(base);
  if (!u) return Fail("registry requires HTTPS");
  const std::string scheme = ToLowerASCII(u->scheme());
  std::string host(u->encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!u->has_authority() || host.empty()) return Fail("registry requires HTTPS");
  if (scheme == "https") return {};
  if (scheme == "http" && IsLocalHost(host)) return {};
  return Fail("registry requires HTTPS");
}

// Reads a whole file; nullopt when it does not exist.
Result<std::optional<std::string>> ReadFile(const std::filesystem::path& p) {
  // Any error other than not-found is passed on.
  auto data = platform::ReadWholeFile(p);
  if (!data) {
    if (data.error().Is(ErrorKind::kNotFound)) return std::optional<std::string>();
    return Fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

vx::Status Remove(const std::filesystem::path& p) {
  // A file that is already gone counts as removed.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", p, errno));
  return {};
}

// Reads one queued event from the state file; occurred_at must parse and is stored in the form
// FormatTimestamp writes, so ".500" becomes ".5" and a lower-case 't' becomes 'T'.
Result<Event> ReadEvent(const Json& j) {
  if (!j.is_object()) return Fail("event is not an object");
  Event e;
  BodyReader r(j);
  r.Field("event_id", e.ID)
      .Field("event_type", e.Type)
      .Field("version", e.Version)
      .Field("previous_version", e.PreviousVersion)
      .Field("occurred_at", e.OccurredAt)
      .Field("error_code", e.ErrorCode);
  if (!r.ok()) return Fail("event member of the wrong type");
  auto t = ParseTimestamp(e.OccurredAt);
  if (!t) return Fail(t.error());
  e.OccurredAt = FormatTimestamp(*t);
  return e;
}

// Record accepts only these event types and error codes; app_opened is queued only by New.
const std::set<std::string, std::less<>> kUpdateEvents = {"update_failed", "update_succeeded", "update_downloaded"};
const std::set<std::string, std::less<>> kErrorCodes = {"network_error", "download_failed", "signature_invalid",
                                                        "install_failed", "restart_failed"};

}  // namespace

// Keys keep a fixed order, and previous_version and error_code are left out when empty.
OrderedJson Event::ToJSON() const {
  OrderedJson j = OrderedJson::object();
  j["event_id"] = ID;
  j["event_type"] = Type;
  j["version"] = Version;
  if (!PreviousVersion.empty()) j["previous_version"] = PreviousVersion;
  j["occurred_at"] = OccurredAt;
  if (!ErrorCode.empty()) j["error_code"] = ErrorCode;
  return j;
}

// Sets the version nibble to 4 and the variant bits to 10, which gives a random RFC 4122 UUID in
// 36-character text.
Result<std::string> uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Fail("read random bytes: the random source failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return UUIDText(b);
}

// Checks strictly by position: YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or ±hh:mm.
// Fraction digits past nine are read but dropped, and shorter ones are padded to nanoseconds, so
// ".5" gives 500000000 ns.
Result<Timestamp> ParseTimestamp(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("parse time {}: not an RFC 3339 date-time", std::string(s))); };
  // The isdigit check rejects what from_chars would take, such as a leading '-' in "-1"; a field
  // past the end fails.
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    return ec == std::errc() && p == s.data() + at + len && std::all_of(s.begin() + at, s.begin() + at + len, ::isdigit);
  };
  int Y, M, D, h, m, sec;
  // 20 is the length of the shortest valid form, "YYYY-MM-DDTHH:MM:SSZ".
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec)) {
    return bad();
  }
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (digits < 9) frac = frac * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return bad();
    for (size_t k = digits; k < 9; ++k) frac *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The offset is checked for range as well as shape: hours up to 23, minutes up to 59.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // "-05:30" gives -330 minutes and "+02:00" gives 120.
    offset = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Anything after the zone, even a space, is rejected.
  if (i != s.size()) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                        std::chrono::day(static_cast<unsigned>(D))};
  // ymd.ok() rejects days such as February 30; a leap second of 60 is also refused.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();
  Timestamp t;
  t.offsetMinutes = offset;
  // The offset is subtracted to get UTC, so 10:00+02:00 becomes 08:00 UTC.
  t.utc = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) -
          std::chrono::minutes(offset);
  t.subseconds = std::chrono::nanoseconds(frac);
  return t;
}

// Rebuilds the local time from utc plus the offset; ParseTimestamp followed by this gives the
// canonical text.
std::string FormatTimestamp(const Timestamp& t) {
  const auto local = t.utc + std::chrono::minutes(t.offsetMinutes);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  int64_t ns = t.subseconds.count();
  // Trailing zeros are trimmed, so 500000000 ns prints as ".5", and a zero fraction prints
  // nothing.
  if (ns > 0) {
    std::string f = fmt::format("{:09}", ns);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  // A zero offset always prints as Z, so "+00:00" and "-00:00" both come back as "Z".
  if (t.offsetMinutes == 0) {
    out += "Z";
  } else {
    const int a = std::abs(t.offsetMinutes);
    // -330 prints as "-05:30".
    out += fmt::format("{}{:02}:{:02}", t.offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  return out;
}

// The kernel release from uname, or empty if uname fails.
std::string OSVersion() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.release;
}

Reporter::Reporter(std::string base, std::filesystem::path path, SessionFunc session, ReporterOptions options)
    : path_(std::move(path)),
      base_(std::move(base)),
      session_(std::move(session)),
      client_(std::make_unique<net::HttpClient>()),
      opts_(std::move(options)) {
  // The worker's waits and every request use this context, so cancel_ stops them both.
  auto [ctx, cancel] = WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

// Stops and joins the worker before any member is destroyed.
Reporter::~Reporter() { Close(); }

Result<std::unique_ptr<Reporter>> Reporter::New(std::string base, std::filesystem::path path, SessionFunc session,
                                                ReporterOptions options) {
  if (auto st = CheckBase(base); !st) return Fail(st.error());
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (options.currentVersion.empty()) options.currentVersion = std::string(buildinfo::Version);
  if (options.osVersion.empty()) options.osVersion = OSVersion();
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  if (!options.protect) options.protect = platform::protectData;
  if (!options.unprotect) options.unprotect = platform::unprotectData;

  std::unique_ptr<Reporter> r(new Reporter(std::move(base), std::move(path), std::move(session), std::move(options)));
  // With no state file, a new id and a 32-byte token, 64 hex characters, are made; nothing is
  // written until the app_opened enqueue below saves them together with that event.
  auto raw = ReadFile(r->path_);
  if (!raw) return Fail(raw.error());
  if (!raw->has_value()) {
    auto id = uuid();
    if (!id) return Fail(id.error());
    unsigned char tok[32];
    if (RAND_bytes(tok, sizeof tok) != 1) return Fail("read random bytes: the random source failed");
    r->id_ = *id;
    r->token_ = Hex(tok, sizeof tok);
  } else {
    // The file is left as it is; the cause (never the file's content) says what is wrong with it.
    auto invalid = [&](std::string_view what) {
      // The message names the path and what is wrong, never the file's bytes.
      return Fail(Error::Wrapping("invalid installation state",
                                  Error(fmt::format("{} {}; left as it is", r->path_.string(), what))));
    };
    std::string text = std::move(**raw);
    // A state file written before it was protected is plain JSON; it is protected on the next save.
    if (platform::IsProtectedData(text)) {
      auto plain = r->opts_.unprotect(text);
      if (!plain) return invalid(fmt::format("cannot be opened ({})", plain.error()));
      text = std::move(*plain);
    }
    auto j = ParseJSON(text);
    if (!j || !j->is_object()) return invalid("is not a JSON object");
    BodyReader br(*j);
    br.Field("installation_id", r->id_).Field("installation_token", r->token_);
    // The lengths are those uuid and Hex of 32 bytes produce: 36 and 64.
    if (!br.ok() || r->id_.size() != 36 || r->token_.size() != 64) return invalid("has no valid id and token");
    // An absent or null event list is an empty queue; one damaged event rejects the whole file.
    if (auto it = j->find("events"); it != j->end() && !it->is_null()) {
      if (!it->is_array()) return invalid("has no valid event list");
      for (const auto& ev : *it) {
        auto e = ReadEvent(ev);
        if (!e) return invalid("has a damaged event");
        r->events_.push_back(std::move(*e));
      }
    }
  }
  // A state that cannot be saved makes New fail.
  if (auto st = r->enqueue("app_opened", "", ""); !st) return Fail(st.error());
  return r;
}

std::string Reporter::now() const { return FormatTimestamp(Timestamp::At(opts_.now())); }

// The id is made before the lock is taken. Past 200 events the oldest are dropped, so a 201st
// event removes the first one, and the queue is saved before the lock is released.
vx::Status Reporter::enqueue(const std::string& type, const std::string& previousVersion, const std::string& code) {
  auto id = uuid();
  if (!id) return Fail(id.error());
  std::lock_guard l(mu_);
  events_.push_back(Event{.ID = *id,
                          .Type = type,
                          .Version = opts_.currentVersion,
                          .PreviousVersion = previousVersion,
                          .OccurredAt = now(),
                          .ErrorCode = code});
  if (events_.size() > kMaxEvents) events_.erase(events_.begin(), events_.end() - kMaxEvents);
  return saveLocked();
}

vx::Status Reporter::saveLocked() {
  // A bare file name has no parent, so its folder is the current one.
  const std::filesystem::path dir = path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  if (auto st = platform::MakePrivateDirs(dir); !st) return st;
  OrderedJson j = OrderedJson::object();
  j["installation_id"] = id_;
  j["installation_token"] = token_;
  j["events"] = OrderedJson::array();
  for (const auto& e : events_) j["events"].push_back(e.ToJSON());
  auto sealed = opts_.protect(EncodeJSON(j));
  if (!sealed) return FailWrap("protect installation state", sealed.error());

  if (auto st = platform::WritePrivateFile(path_, *sealed, ".installation-"); !st) {
    return FailWrap("save installation state", st.error());
  }
  return {};
}

void Reporter::Start() {
  // call_once lets Start and Close's own Start create at most one worker.
  std::call_once(startOnce_, [this] { worker_ = std::thread([this] { run(); }); });
}

void Reporter::Close() {
  // The context is cancelled first, so a worker that Close itself starts returns at its first
  // check, and join never waits on a thread that was never started.
  cancel_();
  Start();
  if (worker_.joinable()) worker_.join();
}

// Non-blocking: if a wake is already pending, that one is enough and the failed send is ignored.
void Reporter::Wake() { (void)wake_.TrySend(1); }

std::pair<std::string, std::string> Reporter::InstallationCredentials() const { return {id_, token_}; }

std::vector<Event> Reporter::Queued() const {
  std::lock_guard l(mu_);
  return events_;
}

// Rejects anything outside the two sets above; Wake makes the worker sync now instead of at its
// next deadline.
vx::Status Reporter::Record(const std::string& type, const std::string& previousVersion, const std::string& code) {
  if (!kUpdateEvents.contains(type)) return Fail("unsupported event");
  if (!code.empty() && !kErrorCodes.contains(code)) return Fail("unsupported error code");
  if (auto st = enqueue(type, previousVersion, code); !st) return st;
  Wake();
  return {};
}

void Reporter::run() {
  // Backoff: each failure waits the current retry delay and then doubles it up to maxRetry; a
  // success waits syncInterval and resets to firstRetry, so a firstRetry of 1s gives 1s, 2s, 4s
  // and so on.
  auto retry = opts_.firstRetry;
  auto deadline = Context::Clock::now();  // the first round runs at once
  // A wake, the deadline or cancellation all end the wait; only the Done check below tells
  // cancellation apart.
  for (;;) {
    (void)wake_.ReceiveUntil(ctx_, deadline);
    if (ctx_.Done()) return;
    std::chrono::milliseconds next;
    if (sync()) {
      next = opts_.syncInterval;
      retry = opts_.firstRetry;
    } else {
      next = retry;
      retry = std::min(retry * 2, opts_.maxRetry);
    }
    // onArm, when given, learns each delay before it starts.
    if (opts_.onArm) opts_.onArm(next);
    deadline = Context::Clock::now() + next;
  }
}

Json Reporter::metadata() const {
  Json m = Json::object();
  m["version"] = opts_.currentVersion;
  m["build_commit"] = std::string(buildinfo::Commit);
  m["platform"] = std::string(buildinfo::Platform);
  m["architecture"] = std::string(buildinfo::Architecture);
  m["os_version"] = opts_.osVersion;
  m["channel"] = std::string(buildinfo::Channel);
  return m;
}

// Every request carries the installation id and token headers, plus a bearer token when one is
// given. A reply outside 200–299 becomes a kHTTPStatus error holding the status, which sync checks
// for 422.
vx::Status Reporter::post(const std::string& op, const std::string& body, const std::string& bearer) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/api/v1/apps/installations/" + op;
  req.headers = {{"Content-Type", "application/json"}, {"X-Installation-ID", id_}, {"X-Installation-Token", token_}};
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
  req.body = body;
  net::RequestOptions ro;
  ro.ctx = ctx_;
  ro.timeout = opts_.requestTimeout;
  ro.maxBodyBytes = 65536;
  auto resp = client_->Do(req, ro);
  if (!resp) return Fail(Error::Wrapping("registry unavailable", resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    return Fail(Error(fmt::format("registry HTTP {}", resp->status), ErrorKind::kHTTPStatus, resp->status));
  }
  return {};
}

vx::Status Reporter::consumeResult() {
  // The updater's result file sits beside the state file.
  const std::filesystem::path file = path_.parent_path() / "update-result.json";
  auto raw = ReadFile(file);
  if (!raw) return Fail(raw.error());
  if (!raw->has_value()) return {};
  const std::string& bytes = **raw;

  std::string expected, previous, code, occurred;
  bool success = false;
  auto j = ParseJSON(bytes);
  std::optional<Timestamp> at;
  if (j && j->is_object()) {
    BodyReader r(*j);
    r.Field("expected_version", expected)
        .Field("previous_version", previous)
        .Field("success", success)
        .Field("error_code", code)
        .Field("occurred_at", occurred);
    if (r.ok()) {
      if (auto it = j->find("occurred_at"); it == j->end() || it->is_null()) {
        // With no occurred_at, the year-1 time is older than kMaxAge, so sync's age filter removes
        // that event before any batch is sent.
        at = Timestamp{};  // absent: the zero time
        at->utc = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
      } else if (auto t = ParseTimestamp(occurred)) {
        at = *t;
      }
    }
  }
  // Bad JSON, a member of the wrong type or an unparsable time all lead here.
  if (!at) {
    // Not a result the updater writes. It goes out of the way so that the next update's result
    // can take its name, but is kept for a look by hand rather than deleted.
    auto aside = platform::KeepDamagedFile(file);
    if (!aside) return Fail(aside.error());
    Logf("registry: update result file {} is damaged; kept as {}", file.string(), aside->string());
    return {};
  }

  Event e;
  // Success counts only if the running version is the expected one; any code other than
  // restart_failed is reported as install_failed.
  if (success && expected == opts_.currentVersion) {
    e.Type = "update_succeeded";
  } else {
    e.Type = "update_failed";
    e.ErrorCode = code == "restart_failed" ? "restart_failed" : "install_failed";
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  // The id is the hash of the file's bytes, so the same file read again after a failed Remove
  // gives the same id and is not queued twice.
  EVP_Digest(bytes.data(), bytes.size(), md, &mdLen, EVP_sha256(), nullptr);
  e.ID = UUIDText(md);
  e.Version = opts_.currentVersion;
  e.PreviousVersion = previous;
  e.OccurredAt = FormatTimestamp(*at);
  {
    std::lock_guard l(mu_);
    const bool known = std::any_of(events_.begin(), events_.end(), [&](const Event& q) { return q.ID == e.ID; });
    if (!known) {
      events_.push_back(std::move(e));
      if (events_.size() > kMaxEvents) events_.erase(events_.begin(), events_.end() - kMaxEvents);
    }
    // Saved before the file is removed, so a failure in between leaves the file to be read again
    // and the id check above catches it.
    if (auto st = saveLocked(); !st) return st;
  }
  return Remove(file);
}

// Each failing step returns its error, and run then backs off; registered_ and lastHeartbeat_
// change only on success, so a failed register or heartbeat is tried again next round.
vx::Status Reporter::sync() {
  if (auto st = consumeResult(); !st) return st;
  if (!registered_) {
    Json body = metadata();
    body["app_id"] = "vernalux";
    body["installation_id"] = id_;
    body["installation_token"] = token_;
    if (auto st = post("register", EncodeJSON(body)); !st) return st;
    registered_ = true;
  }
  const auto t = opts_.now();
  if (!lastHeartbeat_ || t - *lastHeartbeat_ >= opts_.heartbeatInterval) {
    if (auto st = post("heartbeat", EncodeJSON(metadata())); !st) return st;
    lastHeartbeat_ = t;
  }
  // Without a session function the session is empty.
  auto session = session_ ? session_() : Result<std::string>(std::string());
  if (!session) return FailWrap("load sign-in token", session.error());
  // An empty session clears the link, so signing in again links anew; a session that differs from
  // the linked one is posted once per round until a post succeeds.
  if (session->empty()) {
    linkedSession_.clear();
  } else if (*session != linkedSession_) {
    // A refused link is tried again in the next round; it does not hold up the events.
    if (post("link-account", "{}", *session)) linkedSession_ = *session;
  }

  for (;;) {
    std::vector<Event> batch;
    {
      std::lock_guard l(mu_);
      // Events that occurred 29 days ago or earlier, or whose time no longer parses, are dropped
      // before each batch.
      const auto cutoff = opts_.now() - kMaxAge;
      std::erase_if(events_, [&](const Event& e) {
        auto ts = ParseTimestamp(e.OccurredAt);
        return !ts || ts->utc <= cutoff;
      });
      // At most 50 events, the oldest first, are sent at a time; the loop repeats until the queue
      // is empty.
      batch.assign(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(kBatch, events_.size())));
    }
    if (batch.empty()) return {};
    OrderedJson body = OrderedJson::object();
    body["events"] = OrderedJson::array();
    for (const auto& e : batch) body["events"].push_back(e.ToJSON());
    // A 422 reply counts as handled, so a refused batch is removed instead of being retried
    // forever; any other failure keeps the events queued.
    if (auto st = post("events", EncodeJSON(body)); !st && !st.error().Is(ErrorKind::kHTTPStatus, 422)) return st;
    std::lock_guard l(mu_);
    std::set<std::string, std::less<>> sent;
    for (const auto& e : batch) sent.insert(e.ID);
    // Removed by id, because events may have been queued while the lock was released for the post.
    std::erase_if(events_, [&](const Event& e) { return sent.contains(e.ID); });
    if (auto st = saveLocked(); !st) return st;
  }
}

}  // namespace vx::appregistry
