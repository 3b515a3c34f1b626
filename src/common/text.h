// Byte-level text codings, each written once: hex, base64, percent-encoding (the URL escape
// sets in use), UTF-8 decoding, and ASCII case folding and trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vx {

// ---- hex

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);

// The bytes spelled by pairs of hex digits of either case; nullopt for an odd length or any
// other character.
std::optional<std::string> HexDecode(std::string_view hex);

// Only the digits 0-9 and a-f (true for the empty string).
bool IsLowerHex(std::string_view s);

// ---- base64

// Standard alphabet (+ /) with "=" padding.
std::string Base64Encode(std::string_view bytes);

// Strict standard form: a length that is a multiple of 4, only the standard alphabet, at most
// two "=" and only at the end; no blanks or line breaks. Fails with "illegal base64 data".
Result<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet (- _) without padding, as JSON Web Tokens use it.
std::string Base64URLEncode(std::string_view bytes);

// ---- percent-encoding (escaped bytes as %XX with upper-case hex digits)

// Keeps letters, digits and "-._~" (the unreserved characters of an address) and every byte
// in alsoKept; escapes every other byte, the blank as %20. With alsoKept "/" this is the
// object-key encoding of AWS signatures, with nothing more the form encoding OAuth uses.
std::string PercentEncode(std::string_view s, std::string_view alsoKept = {});

// A query component: as PercentEncode, except that the blank becomes "+".
std::string QueryEscape(std::string_view s);

// One path segment: as PercentEncode, also keeping "$&+:=@"; "/", ";", ",", "?" are escaped.
std::string PathEscape(std::string_view s);

// Escapes exactly the bytes for which escape(byte) is true; keeps every other byte.
std::string PercentEncodeIf(std::string_view s, bool (*escape)(unsigned char));

// Replaces each "%" followed by two hex digits with that byte; any other "%" stays as it is.
std::string PercentDecode(std::string_view s);

// A query component as a form value: "+" is a blank, "%XX" a byte; nullopt when a "%" is
// not followed by two hex digits.
std::optional<std::string> QueryUnescape(std::string_view s);

// The "&"-separated pairs of a raw query, as received (empty pairs included; none for "").
std::vector<std::string_view> SplitQuery(std::string_view rawQuery);

// ---- UTF-8

// Decodes the UTF-8 sequence at s[i] (i < s.size()): returns the code point and sets width to
// its length in bytes. An invalid byte, an overlong form, a surrogate, a value above U+10FFFF
// or a sequence cut short yields -1 with width 1, so each bad byte counts once.
int32_t DecodeRune(std::string_view s, size_t i, size_t& width);

// ---- ASCII case and blanks (bytes above 127 are never changed)

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// Equal when A-Z and a-z are taken as the same.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// s without the leading and trailing bytes that occur in cutset.
std::string_view Trim(std::string_view s, std::string_view cutset);

// s without leading and trailing ASCII white space (blank, \t \n \v \f \r).
std::string_view TrimSpace(std::string_view s);

}  // namespace vx
