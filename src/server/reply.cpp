/*
 * Fills a net::Response either with a JSON body or with a plain-text error, each ending in a
 * newline.
 */
#include "server/reply.h"

#include "common/log.h"

namespace vx::server {

namespace {
// Serves both writeJSON overloads; the header and status are set before encoding, so a failed
// encode still answers with them.
template <class J>
void write(net::Response& resp, int status, const J& value) {
  resp.Set("Content-Type", "application/json");
  resp.status = status;
  try {
    resp.body = EncodeJSON(value);
    resp.body.push_back('\n');
  } catch (const std::exception& e) {
    // The status is already chosen; the body stays empty.
    resp.body.clear();
    Logf("writeJSON encode error: {}", e.what());
  }
}
}  // namespace

void writeJSON(net::Response& resp, int status, const Json& value) { write(resp, status, value); }
void writeJSON(net::Response& resp, int status, const OrderedJson& value) { write(resp, status, value); }

void writeError(net::Response& resp, int status, std::string_view message) {
  resp.Set("Content-Type", "text/plain; charset=utf-8");
  // nosniff stops browsers from treating the plain-text message as another type.
  resp.Set("X-Content-Type-Options", "nosniff");
  resp.status = status;
  resp.body.assign(message);
  resp.body.push_back('\n');
}

}  // namespace vx::server
