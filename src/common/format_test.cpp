/*
 * Table tests pin the exact output of the formatting helpers, one case per row, plus one check
 * that wrapped errors keep their cause and build their message from every layer.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},     // printable Unicode kept
      {"\xff" "a\xc3", R"("\xffa\xc3")"},                               // invalid UTF-8 bytes
      {"\xc2\xa0", R"("\u00a0")"},                                      // no-break space is not printable
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                          // tag character (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                     // emoji is printable
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                            // encoded surrogate is invalid
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(FormatDuration, MatchesGoDurationString) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {500us, "500\xc2\xb5s"},
      {1500ns, "1.5\xc2\xb5s"},
      {250ms, "250ms"},
      {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"},
      {5s, "5s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {3661s + 100ms, "1h1m1.1s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(EqualFoldUnicode, SimpleCaseFolding) {
  struct Case {
    const char *a, *b;
    bool eq;
  } cases[] = {
      {"fr-FR", "FR-fr", true},
      {"\xC3\x89X-\xC3\x89", "\xC3\xA9x-\xC3\xA9", true},  // ÉX-É / éx-é
      {"\xCE\xA3", "\xCF\x82", true},                       // Σ / ς fold alike
      {"fr", "fr-FR", false},
      {"stra\xC3\x9F" "e", "STRASSE", false},                 // ß needs full folding
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldUnicode(c.a, c.b), c.eq) << c.a << " " << c.b;
}

TEST(ToValidUTF8, ReplacesEachInvalidByte) {
  EXPECT_EQ(ToValidUTF8("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(ToValidUTF8("\xc3\xa9"), "\xc3\xa9");
}

// Each Wrap puts its text and ": " before the inner message, and Is and Find still reach the
// root's kind and code through both layers.
TEST(Error, WrapKeepsCauseReachable) {
  Error root("boom", ErrorKind::kHTTPStatus, 422);
  Error wrapped = Wrap("send batch", Wrap("registry", root));
  EXPECT_EQ(wrapped.message(), "send batch: registry: boom");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kHTTPStatus, 422));
  EXPECT_FALSE(wrapped.Is(ErrorKind::kHTTPStatus, 500));
  ASSERT_NE(wrapped.Find(ErrorKind::kHTTPStatus), nullptr);
  EXPECT_EQ(wrapped.Find(ErrorKind::kHTTPStatus)->code(), 422);
  EXPECT_EQ(fmt::format("{}", wrapped), "send batch: registry: boom");
}

}  // namespace
}  // namespace vx
