// Runs the built program: headless start, the fall-back of an unknown API path, the exit
// with one error line when the port is taken, and the stop on SIGTERM and SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/http_server.h"
#include "tests/support/child_process.h"
#include "vernalux_test_util.h"

namespace {

using namespace std::chrono_literals;
using vx::testing::Child;
using vx::testing::Lines;

TEST(Vernalux, HeadlessServesAndFallsBackToTheFrontend) {
  // A free port: bind to 0, note it, let it go.
  int port = 0;
  {
    auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
    ASSERT_TRUE(l);
    port = (*l)->Port();
  }
  Child c({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port)});
  ASSERT_GT(c.pid, 0);
  const std::string listening = "vernalux server listening on :" + std::to_string(port) + " (frontend dir: )";
  ASSERT_NE(c.Err(listening, 5s).find(listening), std::string::npos) << c.err;

  vx::net::HttpClient client;
  vx::Result<vx::net::HttpResponse> r;
  for (int i = 0; i < 100; ++i) {  // the listener opens right after the line
    r = client.Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/nope", {}, {}});
    if (r) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // Either the interface's start page or, without an interface build, the JSON error.
  EXPECT_TRUE(r->body == "{\"error\":\"index.html missing in frontend build\"}\n" ||
              r->body.find("<html") != std::string::npos)
      << r->body;

  // A second instance on the same port: the error line, then exit status 1.
  Child second({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port)});
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(second.Wait(10s), 1);
  auto lines = Lines(second.Err({}, 1000ms));
  ASSERT_EQ(lines.size(), 2u) << second.err;
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp));
  EXPECT_TRUE(lines[0].ends_with(listening));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} listen tcp :)" +
                                                    std::to_string(port) + ": bind: address already in use")))
      << lines[1];
}

TEST(Vernalux, HeadlessStartsWhenTheCredentialsFetchFails) {
  int port = 0;
  {
    auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
    ASSERT_TRUE(l);
    port = (*l)->Port();
  }
  Child c({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port),
           "GOOGLE_CREDENTIALS_S3_URI=https://bucket/key.json"});
  ASSERT_GT(c.pid, 0);
  const std::string listening = "vernalux server listening on :" + std::to_string(port);
  auto lines = Lines(c.Err(listening, 10s));
  ASSERT_GE(lines.size(), 2u) << c.err;
  EXPECT_TRUE(lines[0].ends_with(" failed to fetch Google credentials from S3: parse GOOGLE_CREDENTIALS_S3_URI: "
                                 "expected s3:// scheme, got \"https://bucket/key.json\""))
      << lines[0];
  EXPECT_NE(lines[1].find(listening), std::string::npos) << lines[1];
}

int FreePort() {
  auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
  return l ? (*l)->Port() : 0;
}

// An open WebSocket on the event channel: a raw connection after the 101 answer.
struct EventChannel {
  explicit EventChannel(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET /ws/translation HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return;
    while (answer.find("\r\n\r\n") == std::string::npos) {
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ~EventChannel() { ::close(fd); }
  // True once the server has closed the connection (waits up to timeout).
  bool ClosedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);  // a close frame may come first
        if (n <= 0) return true;
      }
    }
    return false;
  }
  int fd = -1;
  std::string answer;
};

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// SIGTERM or SIGINT during a live session: the session stops (its FFmpeg is killed and
// reaped), the server closes its connections, and the program exits 0 with one log line.
TEST(Vernalux, StopSignalEndsTheSessionAndExitsZero) {
  for (int signo : {SIGTERM, SIGINT}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signo);
    SCOPED_TRACE(name);
    char tmpl[] = "/tmp/vx-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    // FFmpeg's stand-in notes its id and outlives the end of its input: only a kill stops it.
    const auto pidFile = dir / "ffmpeg.pid";
    {
      std::ofstream f(dir / "ffmpeg");
      f << "#!/bin/sh\necho $$ > " << pidFile.string() << ".tmp\nmv " << pidFile.string() << ".tmp " << pidFile.string()
        << "\nexec sleep 600\n";
    }
    std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string nowhere = "http://127.0.0.1:1";  // refused at once: no request leaves the machine
    const char* path = std::getenv("PATH");
    Child c({"VERNALUX_HEADLESS=1", "VERNALUX_PORT=" + std::to_string(port),
             "PATH=" + dir.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
             "PULSE_SERVER=unix:" + (dir / "no-pulse").string(), "HOME=" + dir.string(),
             "XDG_CONFIG_HOME=" + dir.string(), "XDG_DATA_HOME=" + dir.string(), "APPDATA=", "LOCALAPPDATA=",
             "AUTH_SERVICE_URL=" + nowhere, "GOOGLE_AUTH_TOKEN_URL=", "GOOGLE_AUTH_BEARER_TOKEN=",
             "AUTH_SERVICE_BEARER_TOKEN=", "GOOGLE_APPLICATION_CREDENTIALS=", "GOOGLE_CREDENTIALS_S3_URI=",
             "GOOGLE_SPEECH_URL=" + nowhere, "GOOGLE_TRANSLATE_URL=" + nowhere, "GOOGLE_TTS_URL=" + nowhere});
    ASSERT_GT(c.pid, 0);
    const std::string listening = "vernalux server listening on :" + std::to_string(port);
    ASSERT_NE(c.Err(listening, 10s).find(listening), std::string::npos) << c.err;

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    vx::net::HttpClient client;
    vx::Result<vx::net::HttpResponse> r;
    for (int i = 0; i < 100; ++i) {  // the listener opens right after the line
      r = client.Do({"GET", base + "/api/translation/status", {}, {}});
      if (r) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(r) << r.error().message();
    r = client.Do({"POST", base + "/api/translation/start", {{"Content-Type", "application/json"}},
                   R"({"audio_source":{"mode":"microphone","device_index":0},)"
                   R"("languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR","device_index":0,"channel_indices":[0]}]},)"
                   R"("srt_channels":[{"language":"fr-FR","srt_url":"srt://127.0.0.1:9","passphrase":""}]})"});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->body, "{\"message\":\"started\",\"status\":\"success\"}\n");
    pid_t ffmpeg = 0;
    for (int i = 0; i < 500 && ffmpeg == 0; ++i) {
      std::ifstream(pidFile) >> ffmpeg;
      if (ffmpeg == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(ffmpeg, 0) << "the session's FFmpeg did not start";
    EventChannel events(port);
    ASSERT_TRUE(events.answer.starts_with("HTTP/1.1 101")) << events.answer;

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(c.pid, signo), 0);
    const int status = c.Wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    RecordProperty(name + "_exit_ms", static_cast<int>(took.count()));
    EXPECT_EQ(status, 0) << c.Err({}, 500ms);
    EXPECT_TRUE(events.ClosedByServer(5s));
    EXPECT_TRUE(ProcessGone(ffmpeg)) << "FFmpeg " << ffmpeg << " survived the session";
    if (!ProcessGone(ffmpeg)) ::kill(ffmpeg, SIGKILL);
    auto lines = Lines(c.Err({}, 500ms));
    int stopLines = 0;
    for (const auto& l : lines) {
      if (l.ends_with(" received " + name + ", shutting down")) ++stopLines;
    }
    EXPECT_EQ(stopLines, 1) << c.err;
    std::filesystem::remove_all(dir);
  }
}


}  // namespace
