/*
 * Runs a background update cycle: a worker thread waits, asks the update feed for a manifest,
 * downloads the named installer into a private folder, and publishes progress as a status whose
 * state moves through "checking", "current", "downloading", "ready", "failed" and "installing", or
 * stays "disabled". All status, manifest and artifact fields are shared between the worker and
 * callers under mu_, while network work runs outside the lock. PrepareInstaller asks the feed
 * again to confirm the ready update, re-checks the installer, writes a ticket and starts a
 * signature-checked copy of the updater. The expected order is New, then Start, and Close last;
 * the destructor calls Close.
 */
#include "appupdate/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "common/syserror.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace vx::appupdate {
namespace {

using namespace std::chrono_literals;

// Eight random bytes reduced modulo ten billion give a suffix of at most ten digits; for example
// 12345678901234 becomes "5678901234".
std::string RandomPart() {
  unsigned char raw[8];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    // Uniqueness, not secrecy, is what the name needs; O_EXCL guards against clashes.
    const auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // On failure the raw tick count's eight bytes stand in for the random ones.
    std::memcpy(raw, &t, sizeof raw);
  }
  uint64_t v = 0;
  std::memcpy(&v, raw, sizeof v);
  return std::to_string(v % 10000000000ULL);
}

// Normalizing only removes dot segments and redundant separators before the ASCII case-insensitive
// compare; symlinks are not resolved.
bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  return EqualFoldASCII(a.lexically_normal().string(), b.lexically_normal().string());
}

// Resolves the process's own binary through the /proc/self/exe link, so this works only where
// procfs exists.
Result<std::filesystem::path> OwnExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(fmt::format("find own executable: {}", ec.message()));
  return p;
}

Result<std::filesystem::path> DefaultInstallFolder() {
  auto base = platform::LocalDir();
  if (!base) return Fail(base.error());
  return *base / "Programs" / "Vernalux";
}

// Removes a file on destruction unless released.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Recursively removes a directory on destruction, ignoring errors; clearing path keeps the tree.
struct RemoveTreeOnExit {
  std::filesystem::path path;
  ~RemoveTreeOnExit() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

}  // namespace

// latest_version and release_notes appear only when non-empty, while state, current_version and
// required are always written.
OrderedJson Status::ToJSON() const {
  OrderedJson j = OrderedJson::object();
  j["state"] = State;
  j["current_version"] = CurrentVersion;
  if (!LatestVersion.empty()) j["latest_version"] = LatestVersion;
  if (!Notes.empty()) j["release_notes"] = Notes;
  j["required"] = Required;
  return j;
}

// The platform process id is narrowed to int for callers.
Result<int> StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto pid = platform::SpawnDetached(program.string(), args);
  if (!pid) return Fail(pid.error());
  return static_cast<int>(*pid);
}

namespace {

// A fresh file only this process opened (O_EXCL), for a download to stream into.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

// Tries up to 100 random names: EEXIST moves on to a new name, any other open error stops at once,
// and after 100 clashes the last name is reported with EEXIST. The file is created owner-only
// (0600).
Result<TempFile> CreateTempFile(const std::filesystem::path& folder) {
  TempFile t;
  for (int attempt = 0; attempt < 100 && t.fd < 0; ++attempt) {
    t.path = folder / (".update-" + RandomPart());
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t.fd < 0 && errno != EEXIST) return Fail(PathError("open", t.path, errno));
  }
  if (t.fd < 0) return Fail(PathError("open", t.path, EEXIST));
  return t;
}

// Writes an installer's body to fd as it arrives. Stops the exchange on a status other than
// 200, on a Content-Length or a body over maxBytes, and on a failed write; remembers which.
struct ArtifactSink {
  int fd = -1;
  uint64_t maxBytes = 0;
  bool answered = false, rejected = false, writeFailed = false, tooLong = false;
  uint64_t written = 0;

  // Any status other than 200 ends the exchange. Content-Length only rejects when it parses wholly
  // as a number above maxBytes; a missing or malformed header is left to OnBody's running count.
  bool OnHeaders(int status, const net::Headers& h) {
    answered = true;
    if (status != 200) {
      rejected = true;
      return false;
    }
    if (const std::string* cl = net::FindHeader(h, "Content-Length")) {
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      if (ec == std::errc() && p == cl->data() + cl->size() && n > maxBytes) {
        rejected = true;
        return false;
      }
    }
    return true;
  }

  bool OnBody(std::string_view chunk) {
    // The limit is checked before writing, so a crossing chunk is never partly written: with
    // maxBytes 100 and 90 written, a 20-byte chunk sets tooLong.
    if (written + chunk.size() > maxBytes) {
      tooLong = true;
      return false;
    }
    size_t off = 0;
    // Loops over short writes and retries writes interrupted by signals.
    while (off < chunk.size()) {
      ssize_t w = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        writeFailed = true;
        return false;
      }
      off += static_cast<size_t>(w);
    }
    written += chunk.size();
    return true;
  }
};

// Fetches url into the temporary file and closes it. The errors are what the update status
// reports: "download rejected" (refused or too big by its own account), "download
// unavailable" (no answer), "download incomplete" (cut short, too long, or not all written).
vx::Status FetchInto(const Context& ctx, net::HttpClient& client, const std::string& url,
                     std::chrono::milliseconds timeout, int fd, uint64_t maxBytes) {
  // The sink lives on this stack frame and the callbacks capture it by reference, so it is only
  // used while client.Do runs.
  ArtifactSink sink{.fd = fd, .maxBytes = maxBytes};
  net::HttpRequest req;
  req.url = url;
  net::RequestOptions ro;
  ro.ctx = ctx;
  ro.timeout = timeout;
  ro.onHeaders = [&](int status, const net::Headers& h) { return sink.OnHeaders(status, h); };
  ro.onBody = [&](std::string_view chunk) { return sink.OnBody(chunk); };
  auto resp = client.Do(req, ro);
  // The descriptor is closed whatever the outcome, so the caller must not touch fd afterwards; a
  // failed close also counts as an incomplete download.
  const int closeRc = ::close(fd);
  // A rejection is reported first; otherwise a failed request counts as incomplete once headers
  // arrived and as unavailable if none did.
  if (sink.rejected) return Fail("download rejected");
  if (!resp) return Fail(Error::Wrapping(sink.answered ? "download incomplete" : "download unavailable", resp.error()));
  if (sink.tooLong || sink.writeFailed || closeRc != 0) return Fail("download incomplete");
  return {};
}

}  // namespace

Result<std::filesystem::path> Download(const Context& ctx, net::HttpClient& client, const std::filesystem::path& folder,
                                       const Manifest& manifest, uint64_t maxBytes, std::chrono::milliseconds timeout,
                                       const std::string& source) {
  if (auto st = platform::MakePrivateDirs(folder); !st) return Fail(st.error());
  // The installer is stored under its expected hash, so a file that already verifies is reused
  // without any request.
  const std::filesystem::path target = folder / (manifest.SHA256 + ".exe");
  if (VerifyFile(target, manifest.SHA256, maxBytes)) return target;

  // The temporary file exists before the request so that the body streams straight into it.
  auto tmp = CreateTempFile(folder);
  if (!tmp) return Fail(tmp.error());
  RemoveOnExit cleanup{tmp->path};
  // A non-empty source replaces the manifest's URL as the place to download from.
  if (auto st = FetchInto(ctx, client, source.empty() ? manifest.URL : source, timeout, tmp->fd, maxBytes); !st) {
    return Fail(st.error());
  }
  if (auto st = VerifyFile(tmp->path, manifest.SHA256, maxBytes); !st) return Fail(st.error());
  // The rename stays inside one folder, so the target appears only after verification; the guard's
  // later unlink of the old name then simply fails.
  if (::rename(tmp->path.c_str(), target.c_str()) != 0) return Fail(PathError("rename", tmp->path, errno));
  return target;
}

Manager::Manager(std::string base, std::filesystem::path directory, std::string id, std::string token,
                 RecordFunc record, ManagerOptions options)
    : base_(std::move(base)),
      directory_(std::move(directory)),
      id_(std::move(id)),
      token_(std::move(token)),
      client_(std::make_unique<net::HttpClient>()),
      record_(std::move(record)),
      opts_(std::move(options)) {
  // Every wait and request derives from this context, so cancel_ in Close stops them all.
  auto [ctx, cancel] = WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

std::unique_ptr<Manager> Manager::New(std::string base, std::filesystem::path directory, std::string id,
                                      std::string token, RecordFunc record, ManagerOptions options) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Build-time trust settings overwrite whatever key, identity and package flag the caller passed.
  if (options.trustFromBuild) {
    options.publicKey = std::string(buildinfo::UpdatePublicKey);
    options.publisherIdentity = std::string(BuildPublisherIdentity());
    options.packageManaged = buildinfo::PackageManaged;
  }
  if (options.currentVersion.empty()) options.currentVersion = std::string(buildinfo::Version);
  if (options.channel.empty()) options.channel = std::string(buildinfo::Channel);
  if (!options.publisher) options.publisher = NewPublisherChecker(options.publisherIdentity);
  if (!options.executablePath) options.executablePath = OwnExecutable;
  if (!options.installFolder) options.installFolder = DefaultInstallFolder;
  if (!options.startProcess) {
    options.startProcess = [](const std::filesystem::path& program, const std::vector<std::string>& args) -> vx::Status {
      auto pid = StartDetached(program, args);
      if (!pid) return Fail(pid.error());
      return {};
    };
  }
  // Updates run only in builds not managed by a package and with both a public key and publisher
  // identity; this is read before options is moved.
  const bool enabled = !options.packageManaged && !options.publicKey.empty() && !options.publisherIdentity.empty();
  std::unique_ptr<Manager> m(
      new Manager(std::move(base), std::move(directory), std::move(id), std::move(token), std::move(record),
                  std::move(options)));
  // Set before New returns, so no worker exists yet and no lock is taken.
  m->status_.State = enabled ? "checking" : "disabled";
  m->status_.CurrentVersion = m->opts_.currentVersion;
  return m;
}

Manager::~Manager() { Close(); }

void Manager::Start() {
  // call_once ensures repeated Start calls spawn a single worker.
  std::call_once(startOnce_, [this] { worker_ = std::thread([this] { run(); }); });
}

void Manager::Close() {
  // Cancelling first wakes a worker blocked in WaitFor so join returns; a second Close finds the
  // thread unjoinable and does nothing.
  cancel_();
  if (worker_.joinable()) worker_.join();
}

appupdate::Status Manager::Status() const {
  std::lock_guard l(mu_);
  return status_;
}

void Manager::run() {
  {
    std::lock_guard l(mu_);
    if (status_.State == "disabled") return;
  }
  // WaitFor returning true means the context was cancelled; a successful check waits
  // checkInterval, a failed one retryInterval.
  if (ctx_.WaitFor(opts_.firstCheckDelay)) return;
  for (;;) {
    const bool ok = check().has_value();
    if (ctx_.WaitFor(ok ? opts_.checkInterval : opts_.retryInterval)) return;
  }
}

Result<std::optional<Manifest>> Manager::fetch() {
  // The per-request deadline is derived from ctx_, so Close also aborts a fetch in flight.
  auto [ctx, cancel] = WithTimeout(ctx_, opts_.fetchTimeout);
  net::HttpRequest req;
  req.method = "GET";
  req.url = base_ + "/api/v1/apps/installations/update";
  req.headers = {{"X-Installation-ID", id_}, {"X-Installation-Token", token_}};
  net::RequestOptions ro;
  ro.ctx = ctx;
  ro.timeout = opts_.fetchTimeout;
  // The feed answer is capped at 64 KiB.
  ro.maxBodyBytes = 65536;
  auto resp = client_->Do(req, ro);
  cancel();
  if (!resp) return Fail(Error::Wrapping("update feed unavailable", resp.error()));
  if (resp->status != 200) return Fail(Error("update feed rejected", ErrorKind::kHTTPStatus, resp->status));

  auto body = ParseJSON(resp->body);
  if (!body) return FailWrap("decode update feed", body.error());
  if (!body->is_object()) return Fail("decode update feed: not a JSON object");
  auto it = body->find("update");
  // A missing or null "update" member means no update is offered, which is not an error.
  if (it == body->end() || it->is_null()) return std::optional<Manifest>();
  if (!it->is_object()) return Fail("decode update feed: \"update\" is not an object");
  Manifest m;
  BodyReader r(*it);
  m.Read(r);
  if (!r.ok()) return Fail("decode update feed: a manifest member is not a string");
  if (auto st = m.Validate(opts_.publicKey, opts_.currentVersion, opts_.channel); !st) {
    return Fail(st.error());
  }
  return std::optional<Manifest>(std::move(m));
}

vx::Status Manager::check() {
  {
    std::lock_guard l(mu_);
    // "disabled" is final: such a build never asks the feed, so nothing is ever required.
    if (status_.State == "disabled" || status_.State == "installing") return {};
  }
  // The fetch runs without the lock, so Status() stays responsive meanwhile.
  auto fetched = fetch();
  if (!fetched) return Fail(fetched.error());
  Manifest update;
  {
    std::lock_guard l(mu_);
    if (status_.State == "installing") return {};  // an installation began while we asked
    if (!fetched->has_value()) {
      manifest_.reset();
      artifact_.clear();
      // The whole status is replaced, dropping any earlier version, notes and required flag.
      status_ = appupdate::Status{.State = "current", .CurrentVersion = opts_.currentVersion};
      return {};
    }
    update = **fetched;
    // An update with the same hash that is already ready needs nothing; a "failed" state with that
    // hash downloads again.
    if (manifest_ && manifest_->SHA256 == update.SHA256 && status_.State == "ready") return {};
    bool required = false;
    if (!update.MinimumVersion.empty()) {
      auto c = compareVersion(opts_.currentVersion, update.MinimumVersion);
      // Required only when both versions compare and the current one is strictly older, e.g.
      // current 1.2 against minimum 1.3 gives -1; an uncomparable pair is not required.
      required = c.has_value() && *c == -1;
    }
    status_ = appupdate::Status{.State = "downloading",
                                .CurrentVersion = opts_.currentVersion,
                                .LatestVersion = update.Version,
                                .Notes = update.Notes,
                                .Required = required};
  }
  // The download runs unlocked while "downloading" is visible; PrepareInstaller refuses during
  // this time because the state is not "ready".
  auto path = Download(ctx_, *client_, directory_, update, opts_.maxArtifactBytes, opts_.downloadTimeout,
                       opts_.artifactSource ? opts_.artifactSource(update.URL) : std::string());
  std::lock_guard l(mu_);
  if (!path) {
    // The record call's result is ignored, and on failure the previous manifest and artifact are
    // left in place.
    if (record_) (void)record_("update_failed", opts_.currentVersion, "download_failed");
    status_.State = "failed";
    return Fail(path.error());
  }
  manifest_ = std::move(update);
  artifact_ = *path;
  status_.State = "ready";
  if (record_) (void)record_("update_downloaded", opts_.currentVersion, "");
  return {};
}

// Undoes "installing" after a failed preparation so a later attempt can run.
void Manager::backToReady() {
  std::lock_guard l(mu_);
  status_.State = "ready";
}

vx::Status Manager::PrepareInstaller() {
  Manifest kept;
  std::filesystem::path installer;
  {
    std::lock_guard l(mu_);
    // Switching to "installing" makes check() ignore the feed until preparation fails or the
    // updater starts.
    if (status_.State != "ready" || !manifest_) return Fail("no update is ready");
    kept = *manifest_;
    installer = artifact_;
    status_.State = "installing";
  }
  auto fail = [&](Error e) -> vx::Status {
    backToReady();
    return Fail(std::move(e));
  };

  auto again = fetch();
  if (!again) return fail(Error::Wrapping("update is no longer available", again.error()));
  // The feed must still offer an update with the same hash and payload; a withdrawn or changed
  // update aborts.
  if (!again->has_value() || (*again)->SHA256 != kept.SHA256 || (*again)->Payload() != kept.Payload()) {
    return fail(Error("update is no longer available"));
  }
  // The stored installer is verified again because the file may have changed since it was
  // downloaded.
  if (auto st = VerifyFile(installer, kept.SHA256, opts_.maxArtifactBytes); !st) return fail(st.error());
  auto exe = opts_.executablePath();
  if (!exe) return fail(exe.error());

  Ticket ticket{.Manifest = kept,
                .Artifact = installer.string(),
                .Executable = exe->string(),
                .ParentPID = static_cast<int64_t>(::getpid()),
                .CurrentVersion = opts_.currentVersion};
  if (auto st = platform::MakePrivateDirs(directory_); !st) return fail(st.error());
  const std::filesystem::path ticketPath = directory_ / "pending-update.json";
  // Replaced through a new file and a rename: a link planted at the ticket's name is replaced,
  // never written through, and the updater never reads half a ticket.
  if (auto st = platform::WritePrivateFile(ticketPath, EncodeTicket(ticket), ".pending-update-"); !st) {
    return fail(Wrap("write update ticket", st.error()));
  }
  // On success the state stays "installing", so later checks do nothing.
  if (auto st = launchHelper(ticketPath, *exe, installer); !st) return fail(st.error());
  return {};
}

vx::Status Manager::launchHelper(const std::filesystem::path& ticket, const std::filesystem::path& executable,
                                 const std::filesystem::path& installer) {
  const std::string suffix(buildinfo::ExecutableSuffix);
  auto folder = opts_.installFolder();
  // Updating is allowed only when this binary is exactly the install folder's vernalux executable,
  // compared case-insensitively.
  if (!folder || !SamePathIgnoringCase(executable, *folder / ("vernalux" + suffix))) {
    return Fail("install the official per-user package before updating");
  }
  // Both the downloaded installer and the updater next to this binary must pass the publisher
  // check before anything is copied.
  if (auto st = opts_.publisher->Check(installer); !st) return st;
  const std::string updaterName = "vernalux-updater" + suffix;
  const std::filesystem::path updater = executable.parent_path() / updaterName;
  if (auto st = opts_.publisher->Check(updater); !st) return st;

  // mkdtemp rewrites the X's in place, so the string needs a writable buffer; the folder sits
  // beside the ticket.
  std::string tmpl = (ticket.parent_path() / "helper-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(PathError("mkdir", tmpl, errno));
  RemoveTreeOnExit helper{tmpl};
  const std::filesystem::path copy = helper.path / updaterName;
  if (auto st = copyFile(updater, copy); !st) return st;
  // The copy is what runs: its own signature is what counts.
  if (auto st = opts_.publisher->Check(copy); !st) return st;
  ::chmod(copy.c_str(), 0700);
  if (auto st = opts_.startProcess(copy, {"--ticket", ticket.string()}); !st) return st;
  helper.path.clear();  // the updater runs from it; nothing removes it afterwards
  return {};
}

}  // namespace vx::appupdate
