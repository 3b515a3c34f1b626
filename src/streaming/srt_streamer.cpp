#include "streaming/srt_streamer.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "audio/samples.h"
#include "common/log.h"
#include "common/syserror.h"
#include "common/text.h"
#include "platform/process.h"

namespace vx::streaming {

namespace {

std::mutex gPathMu;
std::string gFFmpegPath = "ffmpeg";

bool containsBusy(std::span<const std::byte> data) {
  static constexpr std::string_view kWord = "busy";
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  for (size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    if (EqualFoldASCII(text.substr(i, kWord.size()), kWord)) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A port: 1 to 5 digits, 1-65535.
bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  int v = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

// host[:port], the host a name or IPv4 address, or an IPv6 address in brackets.
bool validAuthority(std::string_view a) {
  std::string_view port;
  bool hasPort = false;
  if (a.starts_with('[')) {
    const size_t close = a.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : a.substr(1, close - 1)) {
      if (!isHex(c) && c != ':' && c != '.') return false;
    }
    std::string_view after = a.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
      hasPort = true;
    }
  } else {
    std::string_view host = a;
    if (const size_t colon = a.find(':'); colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!isAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
  }
  return !hasPort || validPort(port);
}

}  // namespace

Result<std::string> NormalizeSRTURL(std::string_view url) {
  const auto refuse = [] { return Fail(std::string(kInvalidSRTURL)); };
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) return refuse();  // controls, white space, anything not ASCII
  }
  static constexpr std::string_view kScheme = "srt://";
  if (url.size() < kScheme.size() || !EqualFoldASCII(url.substr(0, kScheme.size()), kScheme)) return refuse();
  const std::string_view rest = url.substr(kScheme.size());
  if (!validAuthority(rest.substr(0, rest.find_first_of("/?#")))) return refuse();
  return std::string(kScheme) + std::string(rest);
}

void SetFFmpegPath(std::string path) {
  std::lock_guard l(gPathMu);
  gFFmpegPath = std::move(path);
}

std::string FFmpegPath() {
  std::lock_guard l(gPathMu);
  return gFFmpegPath;
}

// The one-shot stop signal: the context serves the timed waits, the event ends a wait for room
// in FFmpeg's input pipe.
struct SRTStreamer::StopSignal {
  Context ctx;
  CancelFunc cancel;
  platform::Event wake;
  void Fire() {
    cancel();
    wake.Signal();
  }
};

// A running FFmpeg with the thread that reads its error output.
struct SRTStreamer::FFmpegChild {
  platform::Child child;
  platform::Event drainWake;
  std::thread drain;
};

std::shared_ptr<SRTStreamer> NewSRTStreamer(std::string srtURL, std::string passphrase, StreamerOptions options) {
  return std::shared_ptr<SRTStreamer>(new SRTStreamer(std::move(srtURL), std::move(passphrase), std::move(options)));
}

SRTStreamer::SRTStreamer(std::string srtURL, std::string passphrase, StreamerOptions options)
    : srtURL_(std::move(srtURL)), passphrase_(std::move(passphrase)), options_(std::move(options)) {}

SRTStreamer::~SRTStreamer() { Stop(); }

size_t SRTStreamer::chunkSize() const {
  const int perChannel = static_cast<int>(sampleRate_ * 0.05);
  const int n = channels_ * perChannel;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

Status SRTStreamer::Start() {
  std::lock_guard life(lifeMu_);
  if (life_ == Life::kRunning) return Fail("srt: already started");
  if (life_ == Life::kStopped) return Fail("srt: stopped");
  auto wake = platform::Event::Make();
  if (!wake) return FailWrap("srt: start", wake.error());
  auto [ctx, cancel] = WithCancel(Context::Background());
  stop_ = std::make_shared<StopSignal>(StopSignal{ctx, cancel, std::move(*wake)});

  if (auto st = startFFmpeg(); !st) return st;

  wg_.Add(1);
  try {
    clockThread_ = std::thread(&SRTStreamer::clockLoop, this, stop_);
  } catch (const std::system_error& e) {
    wg_.Done();
    stopFFmpeg();
    return Fail(fmt::format("srt: start clock thread: {}", e.what()));
  }
  life_ = Life::kRunning;
  return {};
}

void SRTStreamer::Stop() {
  // Later callers block here until the first has finished, then find the streamer stopped.
  std::lock_guard life(lifeMu_);
  if (life_ == Life::kStopped) return;
  life_ = Life::kStopped;
  if (stop_) stop_->Fire();
  wg_.Wait();
  if (clockThread_.joinable()) clockThread_.join();
  stopFFmpeg();
}

void SRTStreamer::Write(const Block& pcm, int sampleRate) {
  if (sampleRate <= 0) return;
  Block converted;
  if (sampleRate != sampleRate_) converted = audio::ResampleLinear(pcm, sampleRate, sampleRate_);
  const Block& block = sampleRate != sampleRate_ ? converted : pcm;
  const size_t size = chunkSize();
  if (size == 0) return;

  std::lock_guard l(writeMu_);
  pending_.insert(pending_.end(), block.begin(), block.end());
  size_t used = 0;
  while (pending_.size() - used >= size) {
    Block chunk(pending_.begin() + static_cast<ptrdiff_t>(used),
                pending_.begin() + static_cast<ptrdiff_t>(used + size));
    used += size;
    if (!queue_.TrySend(std::move(chunk))) logQueueFull();
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
}

void SRTStreamer::logQueueFull() {
  const auto now = std::chrono::steady_clock::now();
  bool log = false;
  {
    std::lock_guard l(mu_);
    if (!lastQueueFullLog_ || now - *lastQueueFullLog_ > std::chrono::seconds(1)) {
      lastQueueFullLog_ = now;
      log = true;
    }
  }
  if (log) Logf("srt: queue full, dropping chunk (throttled to 1/s)");
}

std::string SRTStreamer::fullURL() const {
  // startFFmpeg refuses an address that does not normalise; the raw one serves only for show.
  auto normalized = NormalizeSRTURL(srtURL_);
  std::string url = normalized ? std::move(*normalized) : srtURL_;
  if (passphrase_.empty()) return url;
  url += url.find('?') != std::string::npos ? '&' : '?';
  url += "passphrase=";
  url += QueryEscape(passphrase_);
  return url;
}

Status SRTStreamer::startFFmpeg() {
  // Only an SRT address may become FFmpeg's output: a file name or another protocol would
  // have it write there.
  if (auto u = NormalizeSRTURL(srtURL_); !u) return FailWrap("srt", u.error());
  const std::vector<std::string> args = {
      "-y",   "-f",    "s16le", "-ar",  std::to_string(sampleRate_), "-ac",   std::to_string(channels_), "-i",
      "pipe:0", "-c:a", "aac",  "-b:a", "128k",                      "-f",    "mpegts",                  fullURL(),
  };

  auto in = platform::MakePipe();
  if (!in) return FailWrap("srt: stdin pipe", in.error());
  // Our end only: the clock waits for room in poll, where Stop can end the wait.
  if (auto st = platform::SetNonBlocking(in->write.Get(), true); !st) return FailWrap("srt: stdin pipe", st.error());
  auto errPipe = platform::MakePipe();
  if (!errPipe) return FailWrap("srt: stderr pipe", errPipe.error());
  auto drainWake = platform::Event::Make();
  if (!drainWake) return FailWrap("srt: stderr pipe", drainWake.error());

  auto child = platform::Child::Spawn(FFmpegPath(), args, {.in = in->read.Get(), .out = -1, .err = errPipe->write.Get()});
  if (!child) return FailWrap("srt: start ffmpeg", child.error());
  in->read.Reset();
  errPipe->write.Reset();

  auto proc = std::make_unique<FFmpegChild>(FFmpegChild{std::move(*child), std::move(*drainWake), {}});
  try {
    proc->drain = std::thread(&SRTStreamer::drainStderrForBusy, this, std::move(errPipe->read), &proc->drainWake);
  } catch (const std::system_error& e) {
    return Fail(fmt::format("srt: start ffmpeg: stderr reader: {}", e.what()));  // proc's child is killed and reaped
  }

  std::unique_ptr<FFmpegChild> previous;
  {
    std::lock_guard l(mu_);
    previous = std::exchange(cmd_, std::move(proc));
    stdin_ = std::make_shared<platform::UniqueFd>(std::move(in->write));
  }
  if (previous) {
    previous->child.Kill();
    previous->child.Wait();
    previous->drainWake.Signal();
    previous->drain.join();
  }
  return {};
}

void SRTStreamer::stopFFmpeg() {
  std::unique_ptr<FFmpegChild> proc;
  std::shared_ptr<platform::UniqueFd> in;
  {
    std::lock_guard l(mu_);
    proc = std::move(cmd_);
    in = std::move(stdin_);
  }
  in.reset();  // closes our end of FFmpeg's input
  if (proc) {
    proc->child.Kill();
    proc->child.Wait();
    // The child is gone, so everything it wrote is in the pipe; the reader takes that in before
    // it notices the wake-up (which matters only if something else still holds the pipe).
    proc->drainWake.Signal();
    proc->drain.join();
  }
}

Status SRTStreamer::writeChunk(const Block& chunk) {
  std::shared_ptr<platform::UniqueFd> in;
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard l(mu_);
    in = stdin_;
    stop = stop_;
  }
  if (!in) return Fail("ffmpeg not running");

  std::span<const std::byte> bytes;
  std::vector<std::byte> swapped;
  if constexpr (std::endian::native == std::endian::little) {
    bytes = std::as_bytes(std::span(chunk));
  } else {
    swapped.resize(chunk.size() * 2);
    for (size_t i = 0; i < chunk.size(); ++i) {
      const auto v = static_cast<uint16_t>(chunk[i]);
      swapped[2 * i] = static_cast<std::byte>(v & 0xFF);
      swapped[2 * i + 1] = static_cast<std::byte>(v >> 8);
    }
    bytes = swapped;
  }
  auto r = platform::WriteInterruptible(in->Get(), bytes, stop ? &stop->wake : nullptr);
  if (!r) return Fail(r.error());
  if (*r == platform::IoWait::kInterrupted) return Fail("srt: stopped");
  return {};
}

void SRTStreamer::drainStderrForBusy(platform::UniqueFd stderrPipe, const platform::Event* wake) {
  std::array<std::byte, 4096> buf;
  for (;;) {
    auto r = platform::ReadInterruptible(stderrPipe.Get(), buf, wake);
    if (!r || r->interrupted || r->n == 0) return;
    if (containsBusy(std::span(buf.data(), r->n))) {
      std::lock_guard l(mu_);
      lastStderrBusy_ = true;
    }
  }
}

void SRTStreamer::elevateClockThread() {
  sched_param sp{};
  sp.sched_priority = threadPriorityTimeCritical;
  // Pid 0 is the calling thread. FFmpeg is restarted from this thread; reset-on-fork keeps the
  // real-time policy from passing on to it.
  if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) != 0) {
    Logf("srt: could not raise clock thread priority: {}", ErrnoText(errno, ErrnoWording::kSystem));
  }
}

void SRTStreamer::clockLoop(std::shared_ptr<StopSignal> stop) {
  // A std::thread is one operating-system thread for its whole life, so the priority set here
  // stays with the loop.
  if (options_.elevatePriority) elevateClockThread();
  using Clock = std::chrono::steady_clock;
  const Block silent(chunkSize(), 0);

  // Ticks fall on a fixed grid (start + k·50 ms). A tick that falls due while the loop is busy
  // runs as soon as the loop is free; further ticks missed meanwhile are skipped, not made up.
  Clock::time_point next = Clock::now() + chunkDuration;
  for (;;) {
    if (stop->ctx.WaitUntil(next)) break;
    if (options_.onTick) options_.onTick(Clock::now());

    auto chunk = queue_.TryReceive();
    auto st = writeChunk(chunk ? *chunk : silent);
    if (!st) {
      if (stop->ctx.Done()) break;
      Logf("srt: ffmpeg write failed ({}), reconnecting", st.error());
      stopFFmpeg();
      bool busy;
      {
        std::lock_guard l(mu_);
        busy = lastStderrBusy_;
        lastStderrBusy_ = false;
      }
      if (stop->ctx.WaitFor(busy ? options_.busyReconnect : options_.normalReconnect)) break;
      if (auto s = startFFmpeg(); !s) Logf("srt: reconnect failed: {}", s.error());
    }

    next += chunkDuration;
    const auto now = Clock::now();
    if (next <= now) next += ((now - next) / chunkDuration) * chunkDuration;
  }
  wg_.Done();
}

}  // namespace vx::streaming
