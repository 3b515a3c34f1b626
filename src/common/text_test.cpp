/*
 * Exercises text.cpp against fixed expectations: hex and base64 round trips over every byte value,
 * and the exact output of each percent encoder across printable ASCII. It also covers lenient
 * versus strict percent decoding, UTF-8 lead and continuation boundaries, and ASCII-only case
 * folding and trimming.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// Every byte value from 0 to 255 once, in order, so each round trip covers NUL, ASCII and the high
// half.
const std::string kAllBytes = [] {
  std::string s;
  for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}();

TEST(Hex, EncodesLowerCaseAndRoundTrips) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(HexDecode(HexEncode(kAllBytes)), kAllBytes);
  // Decoding accepts upper-case digits even though encoding never emits them.
  EXPECT_EQ(HexDecode("0Fa5"), std::string("\x0f\xa5"));
}

TEST(Hex, RejectsOddLengthAndNonDigits) {
  // "0" and "abc" fail on their odd length, the rest on a character that is not a hex digit.
  for (std::string_view bad : {"0", "abc", "0g", "+1", " 1", "zz"}) EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
}

TEST(Hex, IsLowerHex) {
  EXPECT_TRUE(IsLowerHex(""));
  EXPECT_TRUE(IsLowerHex("0123456789abcdef"));
  for (std::string_view bad : {"A", "0F", "g", "-1", " "}) EXPECT_FALSE(IsLowerHex(bad)) << bad;
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  struct Case {
    std::string_view raw, std, url;
  };
  // The last case is chosen so its 6-bit groups land on the two alphabet characters that differ
  // between the standard and URL-safe forms.
  for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"}, Case{"foo", "Zm9v", "Zm9v"},
                        Case{"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
    EXPECT_EQ(Base64Encode(c.raw), c.std) << c.raw;
    EXPECT_EQ(Base64URLEncode(c.raw), c.url) << c.raw;
    auto back = Base64Decode(c.std);
    ASSERT_TRUE(back.has_value()) << c.std;
    EXPECT_EQ(*back, c.raw);
  }
  EXPECT_EQ(Base64Decode(Base64Encode(kAllBytes)).value(), kAllBytes);
}

TEST(Base64, StrictStandardForm) {
  EXPECT_EQ(Base64Decode("aGVsbG8=").value(), "hello");
  EXPECT_EQ(Base64Decode("").value(), "");
  for (std::string_view bad :
       {"aGVsbG8", "aGVs bG8=", "aGVsbG8-", "a===", "aGVsbG8_", "=aGV", "aG=sbG8=", " aGVsbG8=", "aGVsbG8=\n"}) {
    auto r = Base64Decode(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "illegal base64 data") << bad;
  }
}

TEST(PercentEncoding, EscapeSets) {
  // Every printable ASCII character and a byte above it, through each encoder.
  const std::string in = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\x7f\xc3";
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"PercentEncode", PercentEncode(in),
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%C3"},
      {"PercentEncode /", PercentEncode(in, "/"),
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-./09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%C3"},
      {"QueryEscape", QueryEscape(in),
       "+%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%C3"},
      {"PathEscape", PathEscape(in),
       "%20%21%22%23$%25&%27%28%29%2A+%2C-.%2F09:%3B%3C=%3E%3F@AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%C3"},
      {"PercentEncodeIf", PercentEncodeIf(in, [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }),
       "%20!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~%7F%C3"},
  };
  // The name is streamed so a failure says which encoder differed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Control bytes, including a NUL inside the string, are escaped rather than cutting the input
  // short.
  EXPECT_EQ(PercentEncode(std::string("\0\n", 2)), "%00%0A");
}

TEST(PercentEncoding, PathSegments) {
  EXPECT_EQ(PathEscape("a/b"), "a%2Fb");
  EXPECT_EQ(PathEscape("user-1_x.y~z"), "user-1_x.y~z");
  EXPECT_EQ(PathEscape("a b?c;d,e#f%"), "a%20b%3Fc%3Bd%2Ce%23f%25");
  EXPECT_EQ(PathEscape("$&+:=@"), "$&+:=@");
  EXPECT_EQ(PathEscape("é"), "%C3%A9");
}

TEST(PercentDecoding, LenientAndStrict) {
  struct Case {
    std::string_view in;
    std::string lenient;
    std::optional<std::string> query;
  };
  // Each case runs through both decoders. The lenient one keeps "+" and malformed escapes; the
  // query form turns "+" into a blank and rejects the whole input on any malformed "%".
  const Case cases[] = {
      {"", "", ""},
      {"a+b%20c", "a+b c", "a b c"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%C3%A9", "\xc3\xa9", "\xc3\xa9"},
      {"%zz%4", "%zz%4", std::nullopt},
      {"50%", "50%", std::nullopt},
      {"%2", "%2", std::nullopt},
      {"%%41", "%A", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.in), c.lenient) << c.in;
    EXPECT_EQ(QueryUnescape(c.in), c.query) << c.in;
  }
  EXPECT_EQ(PercentDecode(PercentEncode(kAllBytes)), kAllBytes);
  // QueryEscape's "+" for a blank and %2B for "+" must undo exactly, which this checks for every
  // byte.
  EXPECT_EQ(QueryUnescape(QueryEscape(kAllBytes)), kAllBytes);
}

TEST(UTF8, DecodeRuneBoundaries) {
  struct Case {
    std::string s;
    int32_t rune;
    size_t width;
  } cases[] = {
      {"A", 'A', 1},
      {"\x7f", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", -1, 1},              // continuation byte first
      {"\xC0\xAF", -1, 1},          // overlong
      {"\xE0\x9F\xBF", -1, 1},      // overlong
      {"\xED\xA0\x80", -1, 1},      // surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", -1, 1},
      {"\xE2\x82", -1, 1},          // cut short
      {"\xC3(", -1, 1},
  };
  for (const auto& c : cases) {
    // Starts at 99 so the check below proves DecodeRune sets width on every path, failures
    // included.
    size_t width = 99;
    EXPECT_EQ(DecodeRune(c.s, 0, width), c.rune) << HexEncode(c.s);
    EXPECT_EQ(width, c.width) << HexEncode(c.s);
  }
  size_t width = 0;
  // Decoding starts at index 1, so the leading "x" is skipped and width counts only the two bytes
  // of the sequence.
  EXPECT_EQ(DecodeRune("x\xC3\xA9", 1, width), 0xE9);  // at an offset
  EXPECT_EQ(width, 2u);
}

TEST(ASCII, CaseLeavesOtherBytes) {
  EXPECT_EQ(ToLowerASCII("AbZ@[`{09 \xc3\x89"), "abz@[`{09 \xc3\x89");
  EXPECT_EQ(ToUpperASCII("aBz@[`{09 \xc3\xa9"), "ABZ@[`{09 \xc3\xa9");
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFoldASCII("", ""));
  EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // 0x40 and 0x60 differ by the case bit but are no letters
  EXPECT_FALSE(EqualFoldASCII("\xc3\x89", "\xc3\xa9"));
}

TEST(ASCII, Trim) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace(""), "");
  // The two-byte UTF-8 no-break space is not ASCII white space and stays.
  EXPECT_EQ(TrimSpace("\xc2\xa0x"), "\xc2\xa0x");
  // Only the given cutset counts: the outer "\r" and "\n" shield the inner blanks.
  EXPECT_EQ(Trim("\r x \n", " \t"), "\r x \n");
  EXPECT_EQ(Trim("\t x\t ", " \t"), "x");
  EXPECT_EQ(Trim("xx", "x"), "");
}

}  // namespace
}  // namespace vx
