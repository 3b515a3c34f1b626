// JSON conventions of the local API and the service adapters.
//  - Map-built objects: nlohmann::json (std::map keys, ascending byte order).
//  - Records: nlohmann::ordered_json, fields added in declared order.
//  - EncodeJSON: compact text; invalid UTF-8 becomes U+FFFD; with htmlEscape "<", ">", "&"
//    are written \u003c \u003e \u0026; U+2028 and U+2029 are always escaped.
//  - AppendJSONString: one string in the canonical form of signed payloads (below).
//  - BodyReader: reads a record from one JSON value; unknown keys ignored, absent keys leave
//    the field as it was, a value of the wrong type marks the body invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace vx {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string EncodeJSON(const Json& v, bool htmlEscape = true);
std::string EncodeJSON(const OrderedJson& v, bool htmlEscape = true);

// Appends s as a JSON string literal in the canonical form signed payloads are made of:
// '"' and '\\' escaped, \b \f \n \r \t, other controls below U+0020 as \u00xx (lower-case hex),
// U+2028 and U+2029 as \u2028 \u2029, each byte of invalid UTF-8 as \ufffd; everything else
// ("/", "<", "&", DEL, any other code point) is written as it is. Unlike EncodeJSON, never HTML-escapes.
void AppendJSONString(std::string& out, std::string_view s);

// Parses one JSON value. Text after the first value (other than white space) is ignored, as a
// streaming decoder that reads one value would. Empty or malformed input is an error.
Result<Json> ParseJSON(std::string_view text);

class BodyReader {
 public:
  // obj must be a JSON object (or null, which reads as an object with no keys).
  explicit BodyReader(const Json& obj) : obj_(obj) { ok_ = obj.is_object() || obj.is_null(); }

  // Reads `key` into out when present. JSON null leaves out unchanged.
  template <class T>
  BodyReader& Field(std::string_view key, T& out) {
    const Json* v = Find(key);
    if (v != nullptr && !v->is_null()) Assign(*v, out);
    return *this;
  }
  // Optional field: absent stays nullopt, so absent and zero can be told apart.
  template <class T>
  BodyReader& Field(std::string_view key, std::optional<T>& out) {
    const Json* v = Find(key);
    if (v != nullptr && !v->is_null()) {
      T tmp{};
      Assign(*v, tmp);
      out = std::move(tmp);
    }
    return *this;
  }
  bool ok() const { return ok_; }
  void Invalidate() { ok_ = false; }
  const Json& raw() const { return obj_; }

 private:
  const Json* Find(std::string_view key) const;
  void Assign(const Json& v, std::string& out);
  void Assign(const Json& v, bool& out);
  void Assign(const Json& v, double& out);
  void Assign(const Json& v, float& out);
  void Assign(const Json& v, Json& out) { out = v; }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  void Assign(const Json& v, I& out) {
    int64_t tmp = 0;
    if (!AssignInt(v, tmp, static_cast<int64_t>(std::numeric_limits<I>::min()),
                   static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<I>::max(), INT64_MAX)))) {
      ok_ = false;
      return;
    }
    out = static_cast<I>(tmp);
  }
  template <class T>
  void Assign(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) {
      ok_ = false;
      return;
    }
    std::vector<T> tmp;
    tmp.reserve(v.size());
    for (const auto& e : v) {
      T x{};
      if (!e.is_null()) Assign(e, x);
      tmp.push_back(std::move(x));
    }
    out = std::move(tmp);
  }
  // Nested records: a type with `void Read(BodyReader&)`.
  template <class T>
    requires requires(T t, BodyReader& r) { t.Read(r); }
  void Assign(const Json& v, T& out) {
    if (!v.is_object()) {
      ok_ = false;
      return;
    }
    BodyReader inner(v);
    out.Read(inner);
    if (!inner.ok()) ok_ = false;
  }
  bool AssignInt(const Json& v, int64_t& out, int64_t min, int64_t max);

  const Json& obj_;
  bool ok_ = true;
};

}  // namespace vx
