// The JSON body of every route that reads one, through the server's in-process handler (the
// route's own request record and its Read), plus the shared JSON primitives on their own.
// Input: the first byte picks the route (or the primitives), the rest is the body.
// Faults: a sanitizer report, an exception out of the handler, a 500, a parse that does not
// survive encoding, a field that reads as something other than what the JSON holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "fuzz/server_fixture.h"

namespace {

struct Route {
  const char* method;
  const char* target;
};

constexpr Route kRoutes[] = {
    {"POST", "/api/translation/start"},    {"POST", "/api/translation/music"},
    {"POST", "/api/srt/start"},            {"POST", "/api/srt/stop"},
    {"POST", "/api/save-auth-token"},      {"POST", "/api/deep-link"},
    {"PUT", "/api/settings/cloud"},        {"POST", "/api/app-update/install"},
    {"POST", "/api/output-devices/0/test"}, {"POST", "/api/input-devices/0/test"},
    {"POST", "/api/activate"},
};

// Every kind of field a request record can hold.
struct Inner {
  std::string name;
  std::vector<int> values;
  void Read(vx::BodyReader& r) { r.Field("name", name).Field("values", values); }
};
struct Record {
  std::string s;
  bool b = false;
  double d = 0;
  float f = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int i = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  std::optional<int> oi;
  std::optional<double> od;
  std::vector<std::string> strings;
  std::vector<Inner> inners;
  Inner inner;
  vx::Json any;
  void Read(vx::BodyReader& r) {
    r.Field("s", s).Field("b", b).Field("d", d).Field("f", f).Field("i8", i8).Field("u16", u16).Field("i", i);
    r.Field("i64", i64).Field("u64", u64).Field("oi", oi).Field("od", od).Field("strings", strings);
    r.Field("inners", inners).Field("inner", inner).Field("any", any);
  }
};

// An integer field that read without error holds exactly the JSON number (keys are exact here
// when they occur with that spelling).
template <class I>
void CheckInt(const vx::Json& obj, const char* key, I got, bool ok) {
  auto it = obj.find(key);
  if (!ok || it == obj.end() || it->is_null()) return;
  if (!it->is_number_integer()) std::abort();
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() != static_cast<uint64_t>(got)) std::abort();
  } else if (it->get<int64_t>() != static_cast<int64_t>(got)) {
    std::abort();
  }
}

void Primitives(std::string_view text) {
  auto v = vx::ParseJSON(text);
  if (!v) return;
  // What parses survives encoding (both escaping modes) unchanged.
  for (bool html : {true, false}) {
    auto again = vx::ParseJSON(vx::EncodeJSON(*v, html));
    if (!again || *again != *v) std::abort();
  }
  Record rec;
  vx::BodyReader r(*v);
  rec.Read(r);
  if (!v->is_object()) return;
  // A record read only from exact-case keys: objects whose keys differ only in case pick
  // either, so compare only when the plain key is there.
  bool plain = true;
  for (auto it = v->begin(); it != v->end(); ++it) {
    for (auto jt = std::next(it); jt != v->end(); ++jt) {
      if (vx::EqualFoldASCII(it.key(), jt.key())) plain = false;
    }
  }
  if (!plain) return;
  CheckInt(*v, "i8", rec.i8, r.ok());
  CheckInt(*v, "u16", rec.u16, r.ok());
  CheckInt(*v, "i", rec.i, r.ok());
  CheckInt(*v, "i64", rec.i64, r.ok());
  CheckInt(*v, "u64", rec.u64, r.ok());
  if (r.ok()) {
    if (auto it = v->find("s"); it != v->end() && !it->is_null() && it->get<std::string>() != rec.s) std::abort();
    if (auto it = v->find("d"); it != v->end() && !it->is_null() && it->get<double>() != rec.d) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t pick = data[0] % (std::size(kRoutes) + 1);
  if (pick == std::size(kRoutes)) {
    Primitives(body);
    return 0;
  }
  auto& fx = vx::fuzz::ServerFixture::Get();
  vx::net::Request req;
  req.method = kRoutes[pick].method;
  req.target = kRoutes[pick].target;
  req.headers = {{"Host", "127.0.0.1:8004"}, {"Content-Type", "application/json"}};
  req.body = std::string(body);
  vx::net::FillTarget(req);
  vx::net::Response resp;
  fx.server().Handler()(req, resp);
  if (resp.status >= 500 && resp.status != 502 && resp.status != 503) {
    std::fprintf(stderr, "%s %s answered %d: %.300s\n", req.method.c_str(), req.target.c_str(), resp.status,
                 resp.body.c_str());
    std::abort();
  }
  return 0;
}
