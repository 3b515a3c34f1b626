// Text forms of the message verbs: %q (Quote), %v of a duration (FormatDuration), %v of a bool;
// and the escaping of text put into an HTML page (HTMLEscape).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vx {

// A double-quoted string with escapes: \a \b \f \n \r \t \v \\ \", \xNN for bytes that are
// not valid UTF-8, \uNNNN / \UNNNNNNNN for non-printable code points; printable Unicode is kept.
std::string Quote(std::string_view s);

// 1.5s, 250ms, 1m30s, 2h0m0s, 1.234567ms, 500µs, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

inline const char* FormatBool(bool b) { return b ? "true" : "false"; }

// Equal under Unicode simple case folding, code point by code point ("ÉX" and "éx" are equal).
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// Valid UTF-8 with every invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Text safe inside HTML element content and quoted attribute values: & < > " ' become
// &amp; &lt; &gt; &#34; &#39;; every other byte is kept.
std::string HTMLEscape(std::string_view s);

}  // namespace vx
