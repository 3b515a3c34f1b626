// The streamer against a scripted stand-in for FFmpeg (a shell script that records what it is
// given); the real FFmpeg and an SRT peer are in srt_streamer_srt_test.cpp.
#include "streaming/srt_streamer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <numeric>

#include "streaming/test_util.h"

namespace vx::streaming {
namespace {

using namespace testing;
using Peer = SRTStreamerTestPeer;

// n samples counting up from start, e.g. Ramp(3, 5) is 5, 6, 7; distinct values show order and
// where chunk boundaries fall.
Block Ramp(size_t n, int16_t start = 1) {
  Block b(n);
  std::iota(b.begin(), b.end(), start);
  return b;
}

// Splits on newlines; a final newline adds no empty line, so the args and starts files compare
// line by line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(FullURL, PassphraseIsAppendedAsAnEscapedQueryParameter) {
  struct Case {
    std::string url, passphrase, want;
  };
  // The passphrase is form-encoded: a space becomes +, & and other reserved bytes become
  // upper-case %XX, letters, digits and -_.~ stay, each byte of a multi-byte character is escaped
  // on its own; it joins an existing query with & or starts one with ?, and an empty passphrase
  // leaves the address untouched.
  const Case cases[] = {
      {"srt://host:9000", "", "srt://host:9000"},
      {"srt://host:9000?mode=caller", "", "srt://host:9000?mode=caller"},
      {"srt://host:9000", "a b&c", "srt://host:9000?passphrase=a+b%26c"},
      {"srt://host:9000?streamid=x", "a b&c", "srt://host:9000?streamid=x&passphrase=a+b%26c"},
      {"srt://h:1", "Az09-_.~", "srt://h:1?passphrase=Az09-_.~"},
      {"srt://h:1", "%/?=+\xc3\xa9", "srt://h:1?passphrase=%25%2F%3F%3D%2B%C3%A9"},
  };
  for (const auto& c : cases) {
    auto s = NewSRTStreamer(c.url, c.passphrase);
    // fullURL is private; the test peer reaches it without starting anything.
    EXPECT_EQ(Peer::fullURL(*s), c.want) << c.url << " " << c.passphrase;
  }
}

TEST(NormalizeSRTURL, OnlySRTAddressesWithTheSchemeInLowerCase) {
  struct Case {
    std::string url, want;  // want empty: refused
  };
  // Refused cases cover other schemes, a scheme without //, a missing host, ports outside 1-65535
  // or not all digits, user info, unbalanced brackets, white space, control and non-ASCII bytes,
  // and an option such as -y; the NUL case is built with length 15 so the NUL and "/x" stay inside
  // the string.
  const Case cases[] = {
      {"srt://127.0.0.1:9000", "srt://127.0.0.1:9000"},
      {"SRT://127.0.0.1:9000", "srt://127.0.0.1:9000"},
      {"sRt://Host.example:1?mode=caller&streamid=A", "srt://Host.example:1?mode=caller&streamid=A"},
      {"srt://[::1]:9000/path", "srt://[::1]:9000/path"},
      {"srt://host", "srt://host"},
      {"srt://h:65535", "srt://h:65535"},
      {"", ""},
      {"/home/u/.bashrc", ""},
      {"file:/tmp/x", ""},
      {"file:///tmp/x", ""},
      {"tcp://127.0.0.1:9000", ""},
      {"http://127.0.0.1:9000/", ""},
      {"unix:/tmp/sock", ""},
      {"udp://127.0.0.1:9000", ""},
      {"-y", ""},
      {"srt:", ""},
      {"srt:127.0.0.1:9000", ""},
      {"srt:/127.0.0.1:9000", ""},
      {"srt://", ""},
      {"srt://:9000", ""},
      {"srt://:9000?mode=listener", ""},
      {"srt:///tmp/x", ""},
      {"srt://h:", ""},
      {"srt://h:0", ""},
      {"srt://h:65536", ""},
      {"srt://h:9x", ""},
      {"srt://u@h:9000", ""},
      {"srt://[]:9000", ""},
      {"srt://[::1:9000", ""},
      {"srt://[::1]x", ""},
      {" srt://h:9000", ""},
      {"srt://h:9000 ", ""},
      {"srt://h:9000?streamid=a b", ""},
      {"srt://h:9000\n-y", ""},
      {"srt://h:9000\r\n", ""},
      {"srt://h:9000\t", ""},
      {std::string("srt://h:9000\0/x", 15), ""},
      {"srt://h:9000\x7f", ""},
      {"srt://h\xc3\xa9:9000", ""},
      {"srts://h:9000", ""},
      {"xsrt://h:9000", ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeSRTURL(c.url);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.url << " → " << *got;
      // Every refusal carries the same text, kInvalidSRTURL.
      EXPECT_EQ(got.error().message(), "srt_url must be an srt:// address");
    } else {
      ASSERT_TRUE(got) << c.url;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Write, CutsBlocksIntoWholeChunksAndKeepsTheRemainder) {
  // At 24000 Hz a chunk is 1200 samples (50 ms); nothing is started, so queued chunks stay for the
  // peer to inspect.
  auto s = NewSRTStreamer("srt://127.0.0.1:1", "");
  s->Write(Ramp(1000, 1), 24000);
  EXPECT_EQ(Peer::queued(*s), 0u);
  EXPECT_EQ(Peer::pending(*s), 1000u);
  // 1000 + 1000 = 2000 samples: one chunk of 1200 is queued and 800 stay pending.
  s->Write(Ramp(1000, 1001), 24000);
  EXPECT_EQ(Peer::queued(*s), 1u);
  EXPECT_EQ(Peer::pending(*s), 800u);
  auto chunk = Peer::take(*s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, Ramp(1200, 1));  // in order, across the two writes

  // 3200 samples at 16000 Hz become 4800 at 24000 Hz: four more chunks, the 800 still waiting.
  auto r = NewSRTStreamer("srt://127.0.0.1:1", "");
  // A constant block keeps its value through the rate conversion, so the first sample is still
  // 1000.
  r->Write(Block(3200, 1000), 16000);
  EXPECT_EQ(Peer::queued(*r), 4u);
  EXPECT_EQ(Peer::pending(*r), 0u);
  auto first = Peer::take(*r);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1200u);
  EXPECT_EQ((*first)[0], 1000);

  // Rates that make no block at all.
  r->Write(Block(100, 1), 0);
  r->Write(Block{}, 48000);
  // The zero rate and the empty block added nothing: 3 is the four queued minus the one taken.
  EXPECT_EQ(Peer::queued(*r), 3u);
  EXPECT_EQ(Peer::pending(*r), 0u);
}

TEST(Write, FullQueueDropsNewChunksWithOneWarningPerSecond) {
  LogCapture logs;
  auto s = NewSRTStreamer("srt://127.0.0.1:1", "");
  // 240000 samples are exactly 200 chunks, the queue's capacity, so no warning yet.
  s->Write(Ramp(1200 * 200, 0), 24000);
  EXPECT_EQ(Peer::queued(*s), 200u);
  EXPECT_TRUE(logs.Entries().empty());
  s->Write(Block(1200 * 30, 7), 24000);  // 30 drops
  EXPECT_EQ(Peer::queued(*s), 200u);
  auto warnings = logs.Matching("srt: queue full");
  // Thirty drops within the same second give one warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "srt: queue full, dropping chunk (throttled to 1/s)");
  // The queue kept the oldest audio.
  auto c = Peer::take(*s);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], 0);
}

class FakeFFmpeg : public ::testing::Test {
 protected:
  // A stand-in that records its arguments, one per line, then does `body`.
  void Script(const std::string& body) {
    // The script sets D to the scratch directory, writes each argument on its own line to args and
    // appends a line to starts before running body, so Starts() counts launches.
    path_ = dir_ / "ffmpeg";
    WriteExecutable(path_, "#!/bin/sh\nD='" + dir_.path().string() +
                               "'\nprintf '%s\\n' \"$@\" > \"$D/args\"\necho start >> \"$D/starts\"\n" + body + "\n");
    // Streamers started from here on run the script; a test that never calls Script keeps the
    // default path or sets its own scope.
    scope_.emplace(path_);
  }
  size_t Starts() { return Lines(ReadFile(dir_ / "starts")).size(); }
  void TearDown() override {
    EXPECT_TRUE(Children().empty()) << "a child process was left behind";
  }

  ScratchDir dir_;
  std::string path_;
  std::optional<FFmpegPathScope> scope_;
};

TEST_F(FakeFFmpeg, RunsWithTheSixteenArgumentsAndIdlesOnSilence) {
  // A descriptor opened without close-on-exec, as a listening socket of another part may be.
  int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);
  // exec replaces the shell with cat, so the child's name becomes cat and everything written to
  // its standard input lands in pcm.
  Script("exec cat > \"$D/pcm\"");
  // Shell metacharacters in the address must reach the child as one unchanged argument, which the
  // args comparison below checks.
  const std::string url = "srt://127.0.0.1:9000?streamid=$(touch${IFS}x);`id`*&mode=caller";
  auto s = NewSRTStreamer(url, "a b&c", {.elevatePriority = false});
  ASSERT_TRUE(s->Start());
  // Exactly one chunk, -600 to 599, so signed samples can be recognised in the output.
  s->Write(Ramp(1200, -600), 24000);

  std::set<int> kids;
  ASSERT_TRUE(WaitUntil(
      [&] {
        kids = Children();
        // One child named cat means the exec has happened.
        return kids.size() == 1 && ReadFile("/proc/" + std::to_string(*kids.begin()) + "/comm") == "cat\n";
      },
      2s));
  // The exec closes close-on-exec descriptors a moment after the new name shows; a leaked
  // descriptor stays for good.
  std::map<int, std::string> fds;
  EXPECT_TRUE(WaitUntil([&] { return (fds = OpenFds(*kids.begin())).size() == 3; }, 2s))
      << "only standard input, output and error may reach FFmpeg; it has " << fds.size();
  EXPECT_TRUE(fds[0].starts_with("pipe:"));
  EXPECT_TRUE(fds[2].starts_with("pipe:"));

  // 600 ms is about 12 ticks; the bounds of 8 and 16 allow for startup and scheduling.
  std::this_thread::sleep_for(600ms);
  s->Stop();
  ::close(leaky);

  // Raw mono s16le at 24000 Hz from standard input, AAC at 128k in MPEG-TS, sent to the address
  // with the escaped passphrase appended, -y first.
  const std::vector<std::string> wantArgs = {"-y", "-f", "s16le", "-ar", "24000", "-ac", "1", "-i", "pipe:0",
                                             "-c:a", "aac", "-b:a", "128k", "-f", "mpegts",
                                             url + "&passphrase=a+b%26c"};
  EXPECT_EQ(Lines(ReadFile(dir_ / "args")), wantArgs);

  // The queued chunk first, then 2400 zero bytes per tick.
  const std::string pcm = ReadFile(dir_ / "pcm");
  // Each tick writes one chunk of 1200 samples, 2400 bytes, so the file is a whole number of
  // chunks.
  ASSERT_EQ(pcm.size() % 2400, 0u);
  const size_t ticks = pcm.size() / 2400;
  EXPECT_GE(ticks, 8u);
  EXPECT_LE(ticks, 16u);
  Block first(1200);
  std::memcpy(first.data(), pcm.data(), 2400);
  EXPECT_EQ(first, Ramp(1200, -600));
  // Every byte after the first 2400 is zero: the silence fill.
  EXPECT_EQ(pcm.find_first_not_of('\0', 2400), std::string::npos);
  // The child never exited, so it was started only once.
  EXPECT_EQ(Starts(), 1u);
}

TEST_F(FakeFFmpeg, MissingExecutableFailsStart) {
  // Points at a file that does not exist, so the spawn fails.
  FFmpegPathScope missing((dir_ / "no-such-ffmpeg"));
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "");
  auto st = s->Start();
  ASSERT_FALSE(st);
  // The spawn error is kept as the cause, under the "srt: start ffmpeg: " prefix.
  EXPECT_TRUE(st.error().message().starts_with("srt: start ffmpeg: ")) << st.error().message();
  ASSERT_NE(st.error().cause(), nullptr);
  const auto t0 = Clock::now();
  // Stop on a streamer that never started returns at once.
  s->Stop();
  EXPECT_LT(Clock::now() - t0, 100ms);
}

TEST_F(FakeFFmpeg, OnlyAnSRTAddressReachesFFmpeg) {
  Script("exec cat > /dev/null");
  const std::string victim = dir_ / "victim";
  // A bare path, a file: address, another protocol and an option: each would make FFmpeg write
  // somewhere other than an SRT peer.
  for (const std::string& url : std::vector<std::string>{victim, "file:" + victim, "tcp://127.0.0.1:9", "-y"}) {
    auto s = NewSRTStreamer(url, "");
    auto st = s->Start();
    ASSERT_FALSE(st) << url;
    // Start prefixes the kInvalidSRTURL text with "srt: ".
    EXPECT_EQ(st.error().message(), "srt: srt_url must be an srt:// address");
    s->Stop();
  }
  // No refused address launched the script, and nothing was created at the path.
  EXPECT_EQ(Starts(), 0u);
  EXPECT_FALSE(std::filesystem::exists(victim));

  // An upper-case scheme is accepted and reaches FFmpeg in lower case.
  auto s = NewSRTStreamer("SRT://127.0.0.1:9000", "p", {.elevatePriority = false});
  ASSERT_TRUE(s->Start());
  ASSERT_TRUE(WaitUntil([&] { return Starts() == 1; }, 2s));
  s->Stop();
  EXPECT_EQ(Lines(ReadFile(dir_ / "args")).back(), "srt://127.0.0.1:9000?passphrase=p");
}

// Stop from many threads at once (the session ending while a request stops or replaces the
// same stream): every call returns once FFmpeg is gone, and the streamer cannot start again.
TEST_F(FakeFFmpeg, StopFromManyThreadsAtOnce) {
  Script("exec cat > /dev/null");
  constexpr int kRounds = 30;
  constexpr int kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.elevatePriority = false});
    ASSERT_TRUE(s->Start());
    std::atomic<int> ready{0}, done{0};
    std::vector<std::thread> ts;
    std::vector<int> childGoneOnReturn(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      ts.emplace_back([&, i] {
        // Each thread waits until all six are running, so their Stop calls overlap.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        s->Stop();
        // Taken right after Stop returns: no caller may return while FFmpeg still runs, including
        // those that only waited for the first.
        childGoneOnReturn[i] = Children().empty();
        ++done;
      });
    }
    const bool returned = WaitUntil([&] { return done.load() == kThreads; }, 30s);
    if (!returned) {
      ADD_FAILURE() << "round " << round << ": " << kThreads - done.load() << " Stop calls never returned";
      std::_Exit(1);  // the hung threads cannot be joined
    }
    for (auto& t : ts) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(childGoneOnReturn[i] != 0) << "round " << round << ", caller " << i;
    EXPECT_TRUE(Children().empty());
    // After Stop the streamer refuses to start again.
    EXPECT_EQ(s->Start().error().message(), "srt: stopped");
  }
}

TEST_F(FakeFFmpeg, BusyInAnyCaseDelaysTheNextRestartOnce) {
  LogCapture logs;
  // The first run reports "BuSy" and exits; later runs exit without a word.
  Script("if [ ! -e \"$D/said\" ]; then : > \"$D/said\"; echo 'Connection: Device or resource BuSy' >&2; fi\nexit 1");
  // A 100 ms normal and a 1200 ms busy wait make the two gaps easy to tell apart.
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "",
                          {.normalReconnect = 100ms, .busyReconnect = 1200ms, .elevatePriority = false});
  ASSERT_TRUE(s->Start());
  // Three reconnects give two gaps: one after the busy run and one after a silent run.
  ASSERT_TRUE(logs.WaitFor("reconnecting", 3, 8s));
  s->Stop();
  auto lines = logs.Matching("reconnecting");
  for (const auto& l : lines) {
    // Every run exits, so the next chunk hits a closed pipe.
    EXPECT_TRUE(l.text.starts_with("srt: ffmpeg write failed (write: Broken pipe), reconnecting")) << l.text;
  }
  const auto busyGap = lines[1].at - lines[0].at;
  const auto normalGap = lines[2].at - lines[1].at;
  // The mixed-case BuSy still counted, so the first wait was the busy one.
  EXPECT_GE(busyGap, 1200ms);
  EXPECT_LT(normalGap, 900ms) << "the busy flag must be cleared after one use";
}

TEST_F(FakeFFmpeg, StopDuringTheReconnectWaitReturnsAtOnce) {
  LogCapture logs;
  // Each run exits at once, so an early write fails and the 30 s wait begins.
  Script("exit 1");
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.normalReconnect = 30s, .elevatePriority = false});
  ASSERT_TRUE(s->Start());
  ASSERT_TRUE(logs.WaitFor("reconnecting", 1, 5s));
  const auto t0 = Clock::now();
  s->Stop();
  // Stop must wake the clock thread out of that wait.
  EXPECT_LT(Clock::now() - t0, 200ms);
  EXPECT_EQ(Starts(), 1u) << "no restart after Stop";
}

TEST_F(FakeFFmpeg, FailedRestartIsLoggedAndRetried) {
  LogCapture logs;
  Script("rm -f -- \"$0\"\nexit 1");  // gone after its first run
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.normalReconnect = 50ms, .elevatePriority = false});
  ASSERT_TRUE(s->Start());
  // Two failed restarts show the streamer keeps trying after a spawn error.
  ASSERT_TRUE(logs.WaitFor("srt: reconnect failed", 2, 5s));
  s->Stop();
  auto failed = logs.Matching("srt: reconnect failed");
  // The message nests the spawn error, with the script's path and the system's text, under both
  // prefixes.
  EXPECT_EQ(failed[0].text, "srt: reconnect failed: srt: start ffmpeg: spawn \"" + path_ + "\": No such file or directory");
  // Without FFmpeg the next tick fails at once and starts the cycle again.
  EXPECT_FALSE(logs.Matching("srt: ffmpeg write failed (ffmpeg not running), reconnecting").empty());
}

TEST_F(FakeFFmpeg, StopEndsAWriteBlockedOnAStalledFFmpeg) {
  LogCapture logs;
  Script("exec sleep 30");  // never reads its input
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.elevatePriority = false});
  ASSERT_TRUE(s->Start());
  // Shrink the pipe to one page so that it fills after the first chunk.
  ASSERT_GT(::fcntl(Peer::stdinFd(*s), F_SETPIPE_SZ, 4096), 0);
  // A chunk is 2400 bytes, so once the one-page pipe holds one, the next write blocks; 300 ms
  // leaves the clock thread stuck in it.
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  s->Stop();
  EXPECT_LT(Clock::now() - t0, 200ms);
  // The write cut short by Stop is not logged as a failure.
  EXPECT_TRUE(logs.Matching("reconnecting").empty());
}

TEST_F(FakeFFmpeg, WritingToADeadFFmpegIsAnError) {
  Script("exit 0");
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "");
  // Before any start there is no child to write to.
  EXPECT_EQ(Peer::writeChunk(*s, Block(1200)).error().message(), "ffmpeg not running");
  ASSERT_TRUE(Peer::startFFmpeg(*s));
  // The child exits at once; writes fail with the pipe's error and the process lives on.
  ASSERT_TRUE(WaitUntil([&] { return !Peer::writeChunk(*s, Block(1200)); }, 2s));
  auto st = Peer::writeChunk(*s, Block(1200));
  ASSERT_FALSE(st);
  // The pipe's EPIPE comes back as text.
  EXPECT_EQ(st.error().message(), "write: Broken pipe");
  // After stopFFmpeg the streamer again has no child.
  Peer::stopFFmpeg(*s);
  EXPECT_EQ(Peer::writeChunk(*s, Block(1200)).error().message(), "ffmpeg not running");
}

TEST_F(FakeFFmpeg, PriorityIsRaisedOrTheFailureLogged) {
  LogCapture logs;
  Script("exec cat > /dev/null");
  // The clock thread reports its scheduling policy once through the promise; once is only touched
  // on that thread.
  std::promise<int> policy;
  bool once = false;
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.onTick = [&](Clock::time_point) {
                                                         if (once) return;
                                                         once = true;
                                                         int p;
                                                         sched_param sp;
                                                         pthread_getschedparam(pthread_self(), &p, &sp);
                                                         policy.set_value(p);
                                                       }});
  ASSERT_TRUE(s->Start());
  auto fut = policy.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  const int p = fut.get();
  s->Stop();
  auto failed = logs.Matching("srt: could not raise clock thread priority: ");
  // The returned policy may carry SCHED_RESET_ON_FORK, so it is masked off before the comparison
  // with SCHED_FIFO.
  if ((p & ~SCHED_RESET_ON_FORK) == SCHED_FIFO) {
    EXPECT_TRUE(failed.empty());
  } else {
    // Without the right to real-time scheduling, exactly one warning with the system's message.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "srt: could not raise clock thread priority: Operation not permitted");
  }
}

TEST_F(FakeFFmpeg, FFmpegRestartedByTheClockRunsAtNormalPriority) {
  LogCapture logs;
  // The first run exits at once, so the clock thread itself starts the second.
  Script("if [ ! -e \"$D/ran\" ]; then : > \"$D/ran\"; exit 1; fi\nexec cat > /dev/null");
  // elevatePriority stays on, so the clock thread that restarts FFmpeg may run under SCHED_FIFO.
  auto s = NewSRTStreamer("srt://127.0.0.1:9000", "", {.normalReconnect = 50ms});
  ASSERT_TRUE(s->Start());
  ASSERT_TRUE(logs.WaitFor("reconnecting", 1, 5s));
  std::set<int> kids;
  ASSERT_TRUE(WaitUntil(
      [&] {
        kids = Children();
        return kids.size() == 1 && ReadFile("/proc/" + std::to_string(*kids.begin()) + "/comm") == "cat\n";
      },
      5s));
  // The restarted FFmpeg must run under the ordinary policy, not the clock thread's real-time one.
  EXPECT_EQ(::sched_getscheduler(*kids.begin()), SCHED_OTHER);
  s->Stop();
  // One failed run, then one restart.
  EXPECT_EQ(Starts(), 2u);
}

}  // namespace
}  // namespace vx::streaming
