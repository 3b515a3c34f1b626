// Which speech, translation and synthesis providers this program can use now, and the cloud
// service keys the user keeps in the program's settings.
#include <string>
#include <vector>

#include "common/engines.h"
#include "common/format.h"
#include "common/json.h"
#include "server/access.h"
#include "server/cloud_settings.h"
#include "server/reply.h"
#include "server/server.h"
#include "stt/stt.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx::server {
namespace {

Json providersJSON(const std::vector<EngineProvider>& providers) {
  Json list = Json::array();
  for (const auto& p : providers) {
    Json e = {{"name", p.name}, {"ready", p.ready}, {"local", p.local}};
    if (!p.ready) e["reason"] = p.reason;
    if (p.languages) e["languages"] = *p.languages;
    if (p.pairs) e["pairs"] = *p.pairs;
    list.push_back(std::move(e));
  }
  return list;
}

// The settings hold credentials: besides the Host rule of the token routes, a request that
// carries an Origin other than this program's own is refused whatever its method (a foreign
// page could not read the reply anyway; it gets nothing at all).
bool refuseForeignOrigin(const engineRouteDeps& d, const net::Request& req, net::Response& resp) {
  const std::string* origin = req.Header("Origin");
  if (origin == nullptr || isTrustedOrigin(*origin, d.port, d.webViewHost)) return false;
  if (isRemotePeer(req.remoteAddr) && isOwnOrigin(*origin, req.host)) return false;
  writeError(resp, 403, "untrusted origin");
  return true;
}

bool refused(const engineRouteDeps& d, const net::Request& req, net::Response& resp) {
  return refuseUntrustedHost(req, resp, d.port, d.webViewHost) || refuseForeignOrigin(d, req, resp);
}

void replyFailure(net::Response& resp, int status, const std::string& message) {
  writeJSON(resp, status, Json{{"message", message}, {"status", "error"}});
}

void putCloudSettings(const engineRouteDeps& d, net::Request& req, net::Response& resp) {
  if (refused(d, req, resp)) return;
  auto body = ParseJSON(req.body);
  if (!body || !body->is_object()) return writeError(resp, 400, "invalid body");
  CloudSettingsChange change;
  for (const auto& [key, value] : body->items()) {
    if (findCloudSetting(key) == nullptr) return replyFailure(resp, 400, "unknown setting " + Quote(key));
    if (!value.is_string()) return writeError(resp, 400, "invalid body");
    change.emplace(key, value.get<std::string>());
  }
  auto checked = checkCloudSettingsChange(std::move(change));
  if (!checked) return replyFailure(resp, 400, checked.error().message());
  if (auto st = d.cloud->Update(*checked); !st) return replyFailure(resp, 500, st.error().message());
  writeJSON(resp, 200, d.cloud->View());
}

}  // namespace

bool googleReady(const CloudSettings& cloud, const googleauth::TokenSource* brokerTokens) {
  return cloud.HasGoogleCredentials() || (brokerTokens != nullptr && brokerTokens->HasSession());
}

void registerEngineRoutes(Router& mux, const engineRouteDeps& d) {
  mux.Handle("GET /api/engines", [d](net::Request&, net::Response& resp) {
    const EnvLookup env = d.cloud->Env();
    const bool google = googleReady(*d.cloud, d.googleTokens.get());
    writeJSON(resp, 200,
              Json{{"stt", providersJSON(stt::Providers(env, google))},
                   {"translation", providersJSON(translation::Providers(env, google))},
                   {"tts", providersJSON(tts::Providers(env, google))}});
  });
  mux.Handle("GET /api/settings/cloud", [d](net::Request& req, net::Response& resp) {
    if (refused(d, req, resp)) return;
    writeJSON(resp, 200, d.cloud->View());
  });
  mux.Handle("PUT /api/settings/cloud", [d](net::Request& req, net::Response& resp) { putCloudSettings(d, req, resp); });
}

}  // namespace vx::server
