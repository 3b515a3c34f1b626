/*
 * Writes and reads JSON for the local API and the service adapters. Encode takes the library's
 * compact dump, with invalid UTF-8 replaced, then escapes the two line separators and, when asked,
 * the HTML-sensitive characters. AppendJSONString writes one string byte by byte in the
 * signed-payload form. ParseJSON reads the first value of a text, and BodyReader looks fields up
 * and checks each value's type, clearing ok_ on any mismatch.
 */
#include "common/json.h"

#include <cctype>

#include "common/text.h"

namespace vx {
namespace {

template <class J>
std::string Encode(const J& v, bool htmlEscape) {
  // Indent -1 gives compact text; the replace handler writes U+FFFD for invalid UTF-8 instead of
  // throwing, and ensure_ascii false leaves other non-ASCII as raw bytes.
  std::string s = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  // Escapes only ever apply inside strings: outside them JSON has none of these characters.
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (htmlEscape && (c == '<' || c == '>' || c == '&')) {
      out.append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EncodeJSON(const Json& v, bool htmlEscape) { return Encode(v, htmlEscape); }
std::string EncodeJSON(const OrderedJson& v, bool htmlEscape) { return Encode(v, htmlEscape); }

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20) {
            out.append("\\u00").append(HexEncode(s.substr(i, 1)));
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t width = 1;
    const int32_t r = DecodeRune(s, i, width);
    if (r < 0) {
      out.append("\\ufffd");
    } else if (r == 0x2028 || r == 0x2029) {
      out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  out.push_back('"');
}

Result<Json> ParseJSON(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i == text.size()) return Fail("unexpected end of JSON input");
  // Non-strict SAX parse: stops after the first complete value.
  Json out;
  // The false argument stops the parser from throwing; a failure comes back through ok and
  // is_errored instead.
  nlohmann::detail::json_sax_dom_parser<Json> sax(out, false);
  const bool ok = Json::sax_parse(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), &sax,
                                  Json::input_format_t::json, false);
  if (!ok || sax.is_errored()) return Fail("invalid JSON");
  return out;
}

const Json* BodyReader::Find(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it != obj_.end()) return &*it;
  // Keys match case-insensitively when no exact match exists, as the interface's clients
  // have always been served.
  for (auto jt = obj_.begin(); jt != obj_.end(); ++jt) {
    const std::string& k = jt.key();
    if (EqualFoldASCII(k, key)) return &*jt;
  }
  return nullptr;
}

void BodyReader::Assign(const Json& v, std::string& out) {
  if (!v.is_string()) {
    ok_ = false;
    return;
  }
  out = v.get<std::string>();
}

void BodyReader::Assign(const Json& v, bool& out) {
  if (!v.is_boolean()) {
    ok_ = false;
    return;
  }
  out = v.get<bool>();
}

void BodyReader::Assign(const Json& v, double& out) {
  if (!v.is_number()) {
    ok_ = false;
    return;
  }
  out = v.get<double>();
}

void BodyReader::Assign(const Json& v, float& out) {
  double d = 0;
  Assign(v, d);
  // On a wrong type the body is marked invalid and out becomes 0, since d keeps its starting
  // value.
  out = static_cast<float>(d);
}

bool BodyReader::AssignInt(const Json& v, int64_t& out, int64_t min, int64_t max) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      // Non-negative integers may be held as unsigned, and only the upper bound applies to them:
      // 99999999999 for an int field exceeds 2147483647.
      if (u > static_cast<uint64_t>(max)) return false;
      out = static_cast<int64_t>(u);
      return true;
    }
    int64_t x = v.get<int64_t>();
    if (x < min || x > max) return false;
    out = x;
    return true;
  }
  // A number written with a fraction or an exponent ("2.0", "1e3") does not fit an integer field.
  return false;
}

}  // namespace vx
