// End to end: the streamer runs Debian's ffmpeg, which sends to srt-live-transmit listening on
// 127.0.0.1; ffprobe and ffmpeg check what arrived.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>

#include "common/json.h"
#include "platform/process.h"
#include "streaming/srt_streamer.h"
#include "streaming/test_util.h"
#include "tests/support/tones.h"

namespace vx::streaming {
namespace {

using namespace testing;

int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool UdpPortBound(int port) {
  // /proc/net/udp shows each local address as hex IP:PORT, the port always four upper-case digits;
  // for port 9000 (0x2328) the needle is ":2328 ", which matches "0100007F:2328" once a space is
  // appended, and the leading colon keeps it off the address part.
  const std::string needle = fmt::format(":{:04X} ", port);
  std::istringstream in(ReadFile("/proc/net/udp"));
  for (std::string line; std::getline(in, line);) {
    // "  sl  local_address rem_address ..."; the local address is the second column.
    std::istringstream cols(line);
    std::string sl, local;
    cols >> sl >> local;
    if ((local + " ").find(needle) != std::string::npos) return true;
  }
  return false;
}

// srt-live-transmit as an SRT listener on 127.0.0.1 writing what it receives to a file.
class Listener {
 public:
  Listener(int port, const std::string& query, const std::string& outPath, const std::string& logPath)
      : logPath_(logPath) {
    platform::UniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    platform::UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto child = platform::Child::Spawn(
        "srt-live-transmit", {fmt::format("srt://127.0.0.1:{}?mode=listener{}", port, query), "file://con"},
        {.out = out.Get(), .err = log.Get()});
    // A failed spawn marks the test failed but leaves ready_ false, so the caller's
    // ASSERT_TRUE(Ready()) ends it.
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return;
    }
    child_ = std::move(*child);
    // Ready only once the UDP port shows as bound, within 3 s; a streamer started before that
    // would find no listener and go into its reconnect cycle.
    ready_ = WaitUntil([&] { return UdpPortBound(port); }, 3s);
  }
  ~Listener() { Stop(); }
  // Waits for srt-live-transmit to report a caller.
  bool WaitAccepted(std::chrono::milliseconds timeout) {
    // The log is read again on every poll, so the message counts whenever srt-live-transmit writes
    // it.
    return WaitUntil([&] { return ReadFile(logPath_).find("Accepted SRT source connection") != std::string::npos; },
                     timeout);
  }
  bool Ready() const { return ready_; }
  // Ends it the polite way, so that it closes its SRT connection.
  void Stop() {
    // The destructor also calls this, so a call after the child has already been reaped returns
    // here.
    if (!child_.Running()) return;
    ::kill(child_.Pid(), SIGTERM);
    // SIGTERM lets srt-live-transmit close the connection, which the reconnect test needs FFmpeg
    // to notice; after 3 s without an exit it is killed and reaped, so no child outlives the test.
    if (!child_.WaitFor(3s)) {
      child_.Kill();
      child_.Wait();
    }
  }

 private:
  std::string logPath_;
  platform::Child child_;
  bool ready_ = false;
};

// Runs a program to completion and returns its standard output.
std::string Run(const std::string& path, const std::vector<std::string>& args) {
  // Standard output goes into a pipe; the text is empty if the pipe cannot be made or the spawn
  // fails.
  auto out = platform::MakePipe();
  if (!out) return {};
  auto child = platform::Child::Spawn(path, args, {.out = out->write.Get()});
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return {};
  }
  // The parent's copy of the write end is closed after the spawn, so the read below sees end of
  // file once the child exits; otherwise the loop would wait forever on a writer that is the test
  // itself.
  out->write.Reset();
  std::string text;
  std::array<std::byte, 65536> buf;
  for (;;) {
    auto r = platform::ReadInterruptible(out->read.Get(), buf, nullptr);
    if (!r || r->n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), r->n);
  }
  // The child is reaped so that TearDown finds no process left behind.
  child->Wait();
  return text;
}

struct Probe {
  std::string codec, format;
  int sampleRate = 0, channels = 0;
  double duration = 0;
};

// ffprobe gives sample_rate and duration as JSON strings, hence the string defaults and stoi/stod,
// and channels as a number; with no stream the Probe stays empty and zero, so the EXPECTs fail
// with readable values.
Probe ProbeFile(const std::string& path) {
  Probe p;
  auto j = ParseJSON(Run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                     "-show_entries", "format=format_name,duration", "-of", "json", path}));
  if (!j || !j->contains("streams") || (*j)["streams"].empty()) return p;
  const auto& s = (*j)["streams"][0];
  p.codec = s.value("codec_name", "");
  p.sampleRate = std::stoi(s.value("sample_rate", "0"));
  p.channels = s.value("channels", 0);
  const auto& f = (*j)["format"];
  p.format = f.value("format_name", "");
  p.duration = std::stod(f.value("duration", "0"));
  return p;
}

// The file's audio decoded to mono 24000 Hz samples.
Block Decode(const std::string& path) {
  std::string raw = Run("ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "24000", "pipe:1"});
  // Two bytes per s16le sample; an odd trailing byte is dropped.
  Block b(raw.size() / 2);
  std::memcpy(b.data(), raw.data(), b.size() * 2);
  return b;
}

// The level of samples [from, to) of b (to clamped to its end).
double Rms(const Block& b, size_t from, size_t to) {
  // A range that is empty or starts past the end gives 0 instead of a span out of bounds.
  to = std::min(to, b.size());
  return from >= to ? 0 : vx::testing::Rms(std::span(b).subspan(from, to - from));
}

// A 440 Hz tone at level 8000.
Block Tone(double seconds, int rate) { return vx::testing::Tone(440, static_cast<size_t>(seconds * rate), 8000, rate); }

size_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  // A missing file counts as size 0 instead of raising an error.
  return ec ? 0 : n;
}

class RealPeer : public ::testing::Test {
 protected:
  // Every test must have reaped each child it spawned, the streamers' FFmpeg included, before it
  // ends.
  void TearDown() override { EXPECT_TRUE(Children().empty()) << "a child process was left behind"; }
  ScratchDir dir_;
};

TEST_F(RealPeer, StreamsAacInMpegTsAtTheStreamRateWithSilenceFill) {
  const int port = FreeUdpPort();
  Listener listener(port, "", dir_ / "out.ts", dir_ / "listener.log");
  ASSERT_TRUE(listener.Ready());
  // Opened without close-on-exec, like a listening socket of the HTTP server may be.
  int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  // The socket's inode names it in /proc as socket:[inode], the form FFmpeg's descriptors are
  // compared with below.
  struct stat st{};
  ASSERT_EQ(::fstat(leaky, &st), 0);

  // Counts clock ticks, each one 50 ms of audio handed to FFmpeg, to bound the duration of the
  // received file.
  std::atomic<int> ticks{0};
  auto s = NewSRTStreamer(fmt::format("srt://127.0.0.1:{}", port), "",
                          {.onTick = [&](Clock::time_point) { ticks.fetch_add(1); }});
  ASSERT_TRUE(s->Start());
  // 24000 samples at 16000 Hz become 36000 at 24000 Hz, 30 chunks of 1200.
  s->Write(Tone(1.5, 16000), 16000);  // 1.5 s of tone, then silence

  std::set<int> kids;
  ASSERT_TRUE(WaitUntil([&] {
    for (int pid : Children()) {
      // comm holds the process name followed by a newline.
      if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == "ffmpeg\n") kids.insert(pid);
    }
    return !kids.empty();
  }, 5s));
  // FFmpeg's standard input is the PCM pipe, its output /dev/null and its error a pipe; none of
  // its descriptors may be the test's socket.
  auto fds = OpenFds(*kids.begin());
  EXPECT_TRUE(fds[0].starts_with("pipe:"));
  EXPECT_EQ(fds[1], "/dev/null");
  EXPECT_TRUE(fds[2].starts_with("pipe:"));
  for (const auto& [fd, target] : fds) {
    EXPECT_NE(target, fmt::format("socket:[{}]", st.st_ino)) << "our socket leaked into FFmpeg as " << fd;
  }

  // FFmpeg takes its time to start on a busy machine; stream 2.5 s once it is connected.
  ASSERT_TRUE(listener.WaitAccepted(10s));
  std::this_thread::sleep_for(2500ms);
  // The streamer stops first so FFmpeg's last output can still reach the listener before that is
  // stopped and the file probed.
  s->Stop();
  listener.Stop();
  ::close(leaky);

  const Probe p = ProbeFile(dir_ / "out.ts");
  EXPECT_EQ(p.codec, "aac");
  EXPECT_EQ(p.format, "mpegts");
  EXPECT_EQ(p.sampleRate, 24000);
  EXPECT_EQ(p.channels, 1);
  // Every tick gave FFmpeg 50 ms of audio; what FFmpeg still held when it was killed is lost.
  const double fed = ticks.load() * 0.05;
  EXPECT_GT(p.duration, fed - 1.0) << "fed " << fed << " s";
  EXPECT_LT(p.duration, fed + 0.1) << "fed " << fed << " s";
  // More than 2.5 s fed means ticks went on well past the 1.5 s of tone, each later one silence.
  EXPECT_GT(fed, 2.5);

  const Block audio = Decode(dir_ / "out.ts");
  // Samples 4800 to 28800 are 0.2 s to 1.2 s at 24000 Hz, inside the 1.5 s tone with margin at
  // both ends.
  EXPECT_GT(Rms(audio, 4800, 28800), 3000) << "the tone comes first";
  // 54000 samples is 2.25 s; from 43200 (1.8 s), 0.3 s past the tone's end, the level must be near
  // zero.
  ASSERT_GT(audio.size(), 54000u);
  EXPECT_LT(Rms(audio, 43200, audio.size()), 100) << "then silence";
}

TEST_F(RealPeer, ListenerWithAPassphraseAcceptsOnlyTheRightOne) {
  struct Case {
    std::string passphrase;
    bool accepted;
  };
  // The listener accepts only "correct horse battery"; the streamer tries that and a near miss.
  for (const auto& c : {Case{"correct horse battery", true}, Case{"wrong horse battery", false}}) {
    SCOPED_TRACE(c.passphrase);
    // A fresh capture, port and listener per case, so nothing from the first case counts in the
    // second.
    LogCapture logs;
    const int port = FreeUdpPort();
    const std::string out = dir_ / "out.ts";
    Listener listener(port, "&passphrase=correct horse battery", out, dir_ / "listener.log");
    ASSERT_TRUE(listener.Ready());
    // A 30 s reconnect wait keeps the refused case to a single FFmpeg run within the test.
    auto s = NewSRTStreamer(fmt::format("srt://127.0.0.1:{}", port), c.passphrase, {.normalReconnect = 30s});
    ASSERT_TRUE(s->Start());
    s->Write(Tone(1, 24000), 24000);
    if (c.accepted) {
      EXPECT_TRUE(listener.WaitAccepted(10s));
      EXPECT_TRUE(WaitUntil([&] { return FileSize(out) > 0; }, 5s));
    } else {
      // FFmpeg is refused at the handshake and exits; the next write fails.
      EXPECT_TRUE(logs.WaitFor("reconnecting", 1, 10s));
    }
    s->Stop();
    listener.Stop();
    if (c.accepted) {
      EXPECT_EQ(ProbeFile(out).codec, "aac");
      // With the right passphrase the one FFmpeg run never fails.
      EXPECT_TRUE(logs.Matching("reconnecting").empty());
    } else {
      // A refused caller delivers nothing.
      EXPECT_EQ(FileSize(out), 0u);
    }
  }
}

TEST_F(RealPeer, ReconnectsWhenTheListenerComesBack) {
  LogCapture logs;
  const int port = FreeUdpPort();
  // Created before either listener and restarting every 300 ms, so it retries quickly once the
  // second listener is up.
  auto s = NewSRTStreamer(fmt::format("srt://127.0.0.1:{}", port), "", {.normalReconnect = 300ms});
  {
    Listener first(port, "", dir_ / "first.ts", dir_ / "first.log");
    ASSERT_TRUE(first.Ready());
    ASSERT_TRUE(s->Start());
    ASSERT_TRUE(first.WaitAccepted(10s));
    std::this_thread::sleep_for(500ms);
    // Ending the listener closes the SRT connection; FFmpeg exits and the next chunk written
    // fails.
    first.Stop();
  }
  ASSERT_TRUE(logs.WaitFor("reconnecting", 1, 15s));
  // Same port, so one of the streamer's restarts reaches it.
  Listener second(port, "", dir_ / "second.ts", dir_ / "second.log");
  ASSERT_TRUE(second.Ready());
  s->Write(Tone(1, 24000), 24000);
  EXPECT_TRUE(second.WaitAccepted(15s));
  EXPECT_TRUE(WaitUntil([&] { return FileSize(dir_ / "second.ts") > 0; }, 5s));
  s->Stop();
  second.Stop();
  auto failed = logs.Matching("reconnecting");
  ASSERT_FALSE(failed.empty());
  // The first reconnect follows a failed write, not a failed spawn.
  EXPECT_TRUE(failed[0].text.starts_with("srt: ffmpeg write failed (")) << failed[0].text;
  EXPECT_EQ(ProbeFile(dir_ / "second.ts").codec, "aac");
}

}  // namespace
}  // namespace vx::streaming
