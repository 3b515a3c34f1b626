// The reply and request conventions every route of the control server uses.
#pragma once

#include <string_view>

#include "common/json.h"
#include "net/http_server.h"

namespace vx::server {

// JSON reply: Content-Type "application/json", the status, the value as JSON with "<", ">",
// "&" escaped, then one newline.
void writeJSON(net::Response& resp, int status, const Json& value);
void writeJSON(net::Response& resp, int status, const OrderedJson& value);

// Plain-text error: the status, "text/plain; charset=utf-8", "nosniff", the message + newline.
void writeError(net::Response& resp, int status, std::string_view message);

// Reads the request body (one JSON value) into a record with `void Read(BodyReader&)`.
// An empty body, malformed JSON or a value of the wrong type answers plain-text error 400
// "invalid body" and returns false; unknown keys are ignored, absent keys leave fields alone.
template <class T>
  requires requires(T t, BodyReader& r) { t.Read(r); }
bool decodeBody(const net::Request& req, net::Response& resp, T& out) {
  if (auto v = ParseJSON(req.body)) {
    BodyReader r(*v);
    out.Read(r);
    if (r.ok()) return true;
  }
  writeError(resp, 400, "invalid body");
  return false;
}

}  // namespace vx::server
