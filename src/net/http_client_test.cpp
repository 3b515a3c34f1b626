/*
 * Tests drive HttpClient against a FakeHttpServer that runs in the same process and records each
 * request it receives. Each test either checks what reached the server or checks how the client
 * reports the reply: its status, a redirect, a deadline or cancel, a refused port, a capped body,
 * a header callback, connection reuse and content decoding. The last two tests compare
 * MultipartWriter's output byte for byte, using a fixed boundary.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fake_http_server.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakeHttpServer srv([](const FakeRequest&) { return vx::testing::JsonResponse(201, R"({"ok":true})"); });
  HttpClient c;
  // A body is sent with no Content-Type header, and the Authorization value ends in a space; the
  // checks below show what the server actually receives.
  HttpRequest req{"PUT", srv.URL() + "/a/b?x=1", {{"X-Test", "yes"}, {"Authorization", "Bearer "}}, "payload"};
  auto r = c.Do(req);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true})");
  ASSERT_NE(r->Header("content-type"), nullptr);
  auto got = srv.LastRequest();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/a/b?x=1");
  EXPECT_EQ(got.body, "payload");
  ASSERT_NE(got.Header("X-Test"), nullptr);
  ASSERT_NE(got.Header("Authorization"), nullptr);
  EXPECT_EQ(*got.Header("Authorization"), "Bearer");  // trailing blank is not significant in HTTP
  EXPECT_EQ(got.Header("Content-Type"), nullptr);     // none invented
  EXPECT_EQ(got.Header("Expect"), nullptr);
}

TEST(HttpClient, RedirectsAreReturnedUnlessFollowed) {
  FakeHttpServer srv([](const FakeRequest& r) {
    if (r.path == "/from") return FakeResponse{302, {{"Location", "/to"}}, ""};
    return FakeResponse{200, {}, "arrived"};
  });
  HttpClient c;
  // Without RequestOptions, the 302 comes back as a successful result carrying the redirect
  // status, not as an error.
  auto r = c.Do({"GET", srv.URL() + "/from", {}, ""});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  RequestOptions follow;
  follow.followRedirects = true;
  r = c.Do({"GET", srv.URL() + "/from", {}, ""}, follow);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");
}

TEST(HttpClient, TimeoutAndCancellation) {
  FakeHttpServer srv([](const FakeRequest&) {
    FakeResponse r;
    r.delay = 2s;
    return r;
  });
  HttpClient c;
  RequestOptions o;
  o.timeout = 100ms;
  auto start = std::chrono::steady_clock::now();
  // The 100ms timeout runs out long before the 2s server delay. The message names the method as
  // "Post" and quotes the full URL.
  auto r = c.Do({"POST", srv.URL() + "/slow", {}, "x"}, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(r.error().message().starts_with("Post \"" + srv.URL() + "/slow\": ")) << r.error().message();

  // The cancel fires from another thread about 50ms into the call. The check on elapsed time
  // counts from before the first request, so both calls together (roughly 100ms plus 50ms) must
  // finish well before either 2s delay ends.
  auto [ctx, cancel] = WithCancel(Context::Background());
  RequestOptions oc;
  oc.ctx = ctx;
  std::thread t([c2 = cancel] {
    std::this_thread::sleep_for(50ms);
    c2();
  });
  r = c.Do({"GET", srv.URL() + "/slow", {}, ""}, oc);
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(HttpClient, ClosedPortIsATransportError) {
  int port;
  {
    FakeHttpServer srv;
    port = srv.Port();
  }
  HttpClient c;
  auto r = c.Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kTransport));
}

TEST(HttpClient, BodyCapTruncates) {
  FakeHttpServer srv([](const FakeRequest&) { return FakeResponse{200, {}, std::string(100000, 'a')}; });
  HttpClient c;
  RequestOptions o;
  // With 100000 bytes sent and a cap of 65536, the body stops at exactly 65536 and truncated is
  // set. A cap equal to the full size, set below, leaves truncated false.
  o.maxBodyBytes = 65536;
  auto r = c.Do({"GET", srv.URL(), {}, ""}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->body.size(), 65536u);
  o.maxBodyBytes = 100000;
  r = c.Do({"GET", srv.URL(), {}, ""}, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->truncated);
}

TEST(HttpClient, OnHeadersCanRefuseBeforeTheBody) {
  FakeHttpServer srv([](const FakeRequest&) { return FakeResponse{200, {}, std::string(1000, 'a')}; });
  HttpClient c;
  RequestOptions o;
  o.onHeaders = [](int status, const Headers& h) {
    EXPECT_EQ(status, 200);
    // The test expects the reply to carry Content-Length, so this callback returns false and Do
    // fails with kAborted before any body is returned.
    return FindHeader(h, "Content-Length") == nullptr;
  };
  auto r = c.Do({"GET", srv.URL(), {}, ""}, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kAborted));
}

TEST(HttpClient, ConsecutiveCallsReuseOneConnection) {
  FakeHttpServer srv([](const FakeRequest&) { return FakeResponse{200, {}, "ok"}; });
  HttpClient c;
  for (int i = 0; i < 10; ++i) {
    auto r = c.Do({"POST", srv.URL() + "/x", {{"Content-Type", "application/json"}}, "{}"});
    ASSERT_TRUE(r.has_value());
  }
  // All ten POSTs, each with a body, must share the one connection that the server accepted.
  EXPECT_EQ(srv.Connections(), 1);
}

TEST(HttpClient, DecodeContentUndoesTheReplyEncoding) {
  // "hello, hello, hello" compressed with gzip.
  const unsigned char gzBytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                   0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0xc8, 0x40, 0xa2,
                                   0x00, 0x9f, 0xa1, 0xca, 0x09, 0x13, 0x00, 0x00, 0x00};
  // The explicit length keeps the zero bytes in the array; building the string from a bare char
  // pointer would stop at the first 0x00.
  const std::string gz(reinterpret_cast<const char*>(gzBytes), sizeof gzBytes);
  FakeHttpServer srv([&](const FakeRequest&) { return FakeResponse{200, {{"Content-Encoding", "gzip"}}, gz}; });
  HttpClient c;
  RequestOptions decode;
  decode.decodeContent = true;
  auto r = c.Do({"GET", srv.URL() + "/", {{"Accept-Encoding", "gzip, br"}}, ""}, decode);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->body, "hello, hello, hello");
  ASSERT_NE(srv.LastRequest().Header("Accept-Encoding"), nullptr);
  EXPECT_EQ(*srv.LastRequest().Header("Accept-Encoding"), "gzip, br");  // the caller's header, unchanged
  // Without the option the bytes come as they were sent.
  auto raw = c.Do({"GET", srv.URL() + "/", {}, ""});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->body, gz);
  EXPECT_EQ(srv.LastRequest().Header("Accept-Encoding"), nullptr);
}

TEST(MultipartWriter, PartsInOrderWithSortedHeaders) {
  // A fixed boundary makes the output predictable; the default one is checked only for its length
  // of 60.
  MultipartWriter w("BOUND");
  w.AddFile("file", "audio.wav", "RIFF");
  w.AddField("language", "en");
  EXPECT_EQ(w.ContentType(), "multipart/form-data; boundary=BOUND");
  // Parts appear in the order they were added. A file with no content type given gets
  // application/octet-stream. Each part's data ends with CRLF before the next delimiter, and the
  // last delimiter ends in "--".
  EXPECT_EQ(w.Finish(),
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "RIFF\r\n--BOUND\r\n"
            "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
            "en\r\n--BOUND--\r\n");
  EXPECT_EQ(MultipartWriter().Boundary().size(), 60u);
}

// A line break in a name, a file name or a content type never starts a header line of its own:
// it is written percent-encoded, as browsers write it.
TEST(MultipartWriter, LineBreaksStayInsideTheirHeader) {
  MultipartWriter w("BOUND");
  w.AddFile("f\r\nX-Injected: 1", "a\nb.wav", "RIFF", "audio/wav\r\nX-Too: 2");
  // Only the name is encoded here: "\r" becomes "%0D". The CR LF inside the value is part data, so
  // it is written unchanged.
  w.AddField("lang\ruage", "en\r\nstays in the data");
  EXPECT_EQ(w.Finish(),
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"f%0D%0AX-Injected: 1\"; filename=\"a%0Ab.wav\"\r\n"
            "Content-Type: audio/wav%0D%0AX-Too: 2\r\n\r\n"
            "RIFF\r\n--BOUND\r\n"
            "Content-Disposition: form-data; name=\"lang%0Duage\"\r\n\r\n"
            "en\r\nstays in the data\r\n--BOUND--\r\n");
}

}  // namespace
}  // namespace vx::net
