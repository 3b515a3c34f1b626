#include "streaming/srt_streamer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "common/log.h"
#include "platform/process.h"

namespace vx::streaming {

namespace {

std::mutex gPathMu;
std::string gFFmpegPath = "ffmpeg";

// Linear interpolation between neighbouring samples, the tail held; no filtering, no state
// between calls. `out` is only filled when the rates differ.
const Block& resampleLinear(const Block& samples, int srcRate, int dstRate, Block& out) {
  if (srcRate == dstRate || samples.empty()) return samples;
  const double ratio = static_cast<double>(dstRate) / srcRate;
  const double outLenF = std::round(ratio * static_cast<double>(samples.size()));
  out.clear();
  if (outLenF <= 0) return out;
  const size_t outLen = static_cast<size_t>(outLenF);
  const double step = static_cast<double>(srcRate) / dstRate;
  out.resize(outLen);
  const size_t n = samples.size();
  for (size_t i = 0; i < outLen; ++i) {
    const double pos = static_cast<double>(i) * step;
    const size_t idx = static_cast<size_t>(pos);
    const double frac = pos - static_cast<double>(idx);
    if (idx + 1 < n) {
      out[i] = static_cast<int16_t>((1 - frac) * samples[idx] + samples[idx + 1] * frac);
    } else {
      out[i] = samples[n - 1];
    }
  }
  return out;
}

// Query-component escaping: letters, digits and - _ . ~ kept, space as +, every other byte
// as %XX with upper-case hex digits.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool containsBusy(std::span<const std::byte> data) {
  static constexpr std::string_view kWord = "busy";
  if (data.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= data.size(); ++i) {
    size_t k = 0;
    while (k < kWord.size()) {
      char c = static_cast<char>(data[i + k]);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kWord[k]) break;
      ++k;
    }
    if (k == kWord.size()) return true;
  }
  return false;
}

}  // namespace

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
  return {};
}

void SRTStreamer::Stop() {
  if (stop_) stop_->Fire();
  wg_.Wait();
  if (clockThread_.joinable()) clockThread_.join();
  stopFFmpeg();
}

void SRTStreamer::Write(const Block& pcm, int sampleRate) {
  if (sampleRate <= 0) return;
  Block converted;
  const Block& block = resampleLinear(pcm, sampleRate, sampleRate_, converted);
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
  if (passphrase_.empty()) return srtURL_;
  std::string url = srtURL_;
  url += srtURL_.find('?') != std::string::npos ? '&' : '?';
  url += "passphrase=";
  url += queryEscape(passphrase_);
  return url;
}

Status SRTStreamer::startFFmpeg() {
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
  const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  if (rc != 0) Logf("srt: could not raise clock thread priority: {}", platform::ErrnoText(rc));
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
