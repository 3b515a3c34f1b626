// The installation reporter: a permanent random identity for this installation, registered
// with the maker's registry at every start, a heartbeat every 30 minutes, the link to the
// signed-in account, and a queue of events kept in a protected state file until delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "common/queue.h"

namespace vx::net {
class HttpClient;
}

namespace vx::appregistry {

struct Event {
  std::string ID;               // "event_id"
  std::string Type;             // "event_type"
  std::string Version;          // "version"
  std::string PreviousVersion;  // "previous_version", left out when empty
  std::string OccurredAt;       // "occurred_at", RFC 3339 with its zone
  std::string ErrorCode;        // "error_code", left out when empty

  OrderedJson ToJSON() const;
};

// Returns the saved sign-in token (empty when signed out) or the failure to read it.
using SessionFunc = std::function<Result<std::string>()>;
// Turns bytes into their protected form and back.
using ProtectFunc = std::function<Result<std::string>(std::string_view)>;

struct ReporterOptions {
  std::string currentVersion;  // default: buildinfo::Version
  std::string osVersion;       // default: the kernel release (uname)
  std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
  std::chrono::milliseconds firstRetry{std::chrono::seconds(1)};
  std::chrono::milliseconds maxRetry{std::chrono::seconds(300)};
  std::chrono::milliseconds syncInterval{std::chrono::seconds(60)};
  std::chrono::milliseconds heartbeatInterval{std::chrono::minutes(30)};
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
  // Default: the platform's data protection for the current user.
  ProtectFunc protect;
  ProtectFunc unprotect;
  // Tests: told every delay the worker waits for before its next round.
  std::function<void(std::chrono::milliseconds)> onArm;
};

class Reporter {
 public:
  // Checks the base URL, reads (or creates) the state file and queues "app_opened".
  static Result<std::unique_ptr<Reporter>> New(std::string base, std::filesystem::path path, SessionFunc session,
                                               ReporterOptions options = {});
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Start();
  // Stops the worker (cancelling a request in flight) and waits until it has ended.
  void Close();
  // Queues an update event and wakes the worker.
  vx::Status Record(const std::string& type, const std::string& previousVersion, const std::string& code);
  // Wakes the worker without waiting; at most one wake is kept pending.
  void Wake();
  // The installation id and token.
  std::pair<std::string, std::string> InstallationCredentials() const;

  // One synchronisation round (what the worker runs); exposed for tests.
  vx::Status sync();
  // A copy of the queued events; for tests.
  std::vector<Event> Queued() const;

 private:
  Reporter(std::string base, std::filesystem::path path, SessionFunc session, ReporterOptions options);
  void run();
  vx::Status enqueue(const std::string& type, const std::string& previousVersion, const std::string& code);
  vx::Status saveLocked();
  vx::Status consumeResult();
  vx::Status post(const std::string& op, const std::string& body, const std::string& bearer = {});
  Json metadata() const;
  std::string now() const;

  std::once_flag startOnce_;
  mutable std::mutex mu_;
  const std::filesystem::path path_;
  const std::string base_;
  const SessionFunc session_;
  std::unique_ptr<net::HttpClient> client_;
  // The state.
  std::string id_;
  std::string token_;
  std::vector<Event> events_;
  // The worker's own.
  bool registered_ = false;
  std::optional<std::chrono::system_clock::time_point> lastHeartbeat_;
  std::string linkedSession_;
  BoundedQueue<int> wake_{1};
  Context ctx_;
  CancelFunc cancel_;
  std::thread worker_;
  const ReporterOptions opts_;
};

// A random (version 4) UUID in lowercase text form.
Result<std::string> uuid();

// RFC 3339 date-times with up to nine fractional digits (trailing zeros dropped) and a zone.
// The instant is kept in whole seconds plus the fraction, so that every year from 0000 to 9999
// fits (nanoseconds since 1970 in 64 bits reach only 1677 to 2262).
struct Timestamp {
  std::chrono::sys_seconds utc;
  std::chrono::nanoseconds subseconds{0};  // 0 to 999999999
  int offsetMinutes = 0;

  static Timestamp At(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::floor<std::chrono::seconds>(t);
    return Timestamp{.utc = s, .subseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(t - s)};
  }
};
Result<Timestamp> ParseTimestamp(std::string_view text);
std::string FormatTimestamp(const Timestamp& t);

// The running system's version as reported to the registry (the kernel release on Linux).
std::string OSVersion();

}  // namespace vx::appregistry
