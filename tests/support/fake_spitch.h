// A stand-in for Spitch's service, to serve from a FakeHttpServer: its three endpoints answer at
// once with a fixed transcript, a translation and speech as WAV.
#pragma once

#include <functional>
#include <string>

#include "audio/samples.h"
#include "common/json.h"
#include "tests/support/fake_http_server.h"

namespace vx::testing {

struct FakeSpitch {
  // What /v1/transcriptions hears.
  std::string transcript = "good morning";
  // The translation of a /v1/translate request's text into its target; "<target>: bonjour"
  // unless set.
  std::function<std::string(const std::string& text, const std::string& target)> translate;
  // What /v1/speech says: a tenth of a second at level 1000 and 24 kHz unless set.
  std::string speechWAV = audio::EncodeMonoWAV(audio::Samples(2400, 1000), 24000);

  FakeResponse operator()(const FakeRequest& r) const {
    if (r.path == "/v1/transcriptions") return JsonResponse(200, EncodeJSON(Json{{"text", transcript}}));
    if (r.path == "/v1/translate") {
      auto body = ParseJSON(r.body);
      const std::string target = body ? body->value("target", "?") : "?";
      const std::string text = body ? body->value("text", "") : "";
      return JsonResponse(200, EncodeJSON(Json{{"text", translate ? translate(text, target) : target + ": bonjour"}}));
    }
    if (r.path == "/v1/speech") return FakeResponse{200, {{"Content-Type", "audio/wav"}}, speechWAV};
    return FakeResponse{404, {}, "not found"};
  }
};

}  // namespace vx::testing
