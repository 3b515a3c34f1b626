/*
 * Builds the text forms used in messages and pages: escaped quoted strings, compact durations,
 * case-folded comparison, UTF-8 repair and HTML escaping. Quote, EqualFoldUnicode and ToValidUTF8
 * take code points from DecodeRune, where a negative result marks an invalid byte. FormatDuration
 * builds its text back to front through FracReversed and IntReversed, so each piece is pushed in
 * reverse reading order, and reverses the whole string once at the end.
 */
#include "common/format.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/text.h"

namespace vx {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable as Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(int32_t r) {
  // Only the ASCII space passes among separators; other spaces, controls, format characters and
  // unassigned code points fall to the default case.
  if (r == ' ') return true;
  switch (u_charType(r)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Writes exactly `digits` lower-case hex digits, zero-padded, most significant first: v 0x1f with
// 2 digits gives "1f".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(v >> (4 * k)) & 0xF]);
}

// Fraction of v / 10^prec into the front of `out`-to-be (built in reverse), trailing zeros
// dropped, no point when the fraction is zero. Returns v / 10^prec.
uint64_t FracReversed(std::string& rev, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Zeros below the lowest non-zero digit are skipped, and every digit above it is kept.
    // Example: v 1500000000 with prec 9 pushes only "5" and ".", and returns 1.
    print = print || digit != 0;
    if (print) rev.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) rev.push_back('.');
  return v;
}

void IntReversed(std::string& rev, uint64_t v) {
  // Zero needs its own digit, since the loop below pushes nothing for it.
  if (v == 0) {
    rev.push_back('0');
    return;
  }
  while (v > 0) {
    rev.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t width;
    int32_t r = DecodeRune(s, i, width);
    // An invalid byte is escaped alone and the scan moves one byte on, so a bad three-byte
    // sequence gives three \xNN escapes.
    if (r < 0) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    // Checked before IsPrint, which would otherwise pass both characters through unescaped.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (r < ' ' || r == 0x7F) {
            out.append("\\x");
            AppendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            AppendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out.append("\\U");
            AppendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negated as unsigned so the most negative value still gives its magnitude, 2^63, with no signed
  // overflow.
  uint64_t u = neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string rev;  // built back to front
  // Below a second the unit is chosen by size: 1234567 ns gets prec 6 and "ms", and reads back as
  // "1.234567ms".
  if (u < 1'000'000'000ULL) {
    int prec;
    if (u == 0) return "0s";
    if (u < 1'000ULL) {
      prec = 0;
      rev = "sn";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      rev = "s\xb5\xc2";  // "µs" reversed byte-wise
    } else {
      prec = 6;
      rev = "sm";
    }
    u = FracReversed(rev, u, prec);
    IntReversed(rev, u);
  } else {
    rev = "s";
    // Hours are not reduced, and lower units stay even at zero: 90 s pushes "s", "03", "m" and
    // "1", then reverses to "1m30s".
    u = FracReversed(rev, u, 9);
    IntReversed(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      IntReversed(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        IntReversed(rev, u);
      }
    }
  }
  if (neg) rev.push_back('-');
  return std::string(rev.rbegin(), rev.rend());
}

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t wa, wb;
    int32_t ra = DecodeRune(a, i, wa);
    int32_t rb = DecodeRune(b, j, wb);
    // An invalid byte equals only an invalid byte with the same first byte; a valid code point
    // never equals an invalid one.
    if (ra < 0 || rb < 0) {
      // Invalid bytes compare as themselves.
      if (ra >= 0 || rb >= 0 || a[i] != b[j]) return false;
    } else if (ra != rb && u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += wa;
    j += wb;
  }
  // Both inputs must be used up, so "fr" against "fr-FR" is unequal even though every compared
  // code point matched.
  return i == a.size() && j == b.size();
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t width;
    if (DecodeRune(s, i, width) < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  return out;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Bytes of multi-byte UTF-8 are all 0x80 or higher, so they never match these cases and pass
    // through.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace vx
