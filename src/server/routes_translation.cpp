// Session control: start, watch, switch to music mode and stop a live translation session,
// and switch SRT output per language while it runs.
#include <optional>

#include "common/format.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/pipeline.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/translation_state.h"
#include "streaming/srt_streamer.h"
#include "stt/stt.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx::server {
namespace {

struct AudioSourceSelection {
  std::string Mode;
  std::optional<int> DeviceIndex;
  std::optional<int64_t> AppPID;
  std::string AppName;
  std::optional<double> AppVolume;
  std::optional<double> MicVolume;
  std::vector<int> InputChannels;
  void Read(BodyReader& r) {
    r.Field("mode", Mode).Field("device_index", DeviceIndex).Field("app_pid", AppPID).Field("app_name", AppName);
    r.Field("app_volume", AppVolume).Field("mic_volume", MicVolume).Field("input_channels", InputChannels);
  }
};

struct OutputChannel {
  std::string Language;
  std::optional<int> DeviceIndex;
  std::vector<int> ChannelIndices;
  void Read(BodyReader& r) {
    r.Field("language", Language).Field("device_index", DeviceIndex).Field("channel_indices", ChannelIndices);
  }
};

struct LanguageSelection {
  std::string InputLanguage;
  std::vector<OutputChannel> OutputChannels;
  void Read(BodyReader& r) { r.Field("input_language", InputLanguage).Field("output_channels", OutputChannels); }
};

struct SrtChannel {
  std::string Language;
  std::string SrtURL;
  std::string Passphrase;
  void Read(BodyReader& r) { r.Field("language", Language).Field("srt_url", SrtURL).Field("passphrase", Passphrase); }
};
using SrtStartRequest = SrtChannel;

struct TranslationConfig {
  AudioSourceSelection AudioSource;
  LanguageSelection Languages;
  std::string PipelineMode;
  std::string STTEngine;
  std::string TranslationEngine;
  std::string TTSEngine;
  std::vector<SrtChannel> SrtChannels;
  std::string VoiceGender;
  void Read(BodyReader& r) {
    r.Field("audio_source", AudioSource).Field("languages", Languages).Field("pipeline_mode", PipelineMode);
    r.Field("stt_engine", STTEngine).Field("translation_engine", TranslationEngine).Field("tts_engine", TTSEngine);
    r.Field("srt_channels", SrtChannels).Field("voice_gender", VoiceGender);
  }
  // An engine left empty takes the configured default ("google" unless set otherwise).
  void applyDefaults(const sessionRouteDeps& d) {
    const std::pair<std::string*, const std::string*> engines[] = {
        {&STTEngine, &d.defaultSTTEngine}, {&TranslationEngine, &d.defaultTranslationEngine}, {&TTSEngine, &d.defaultTTSEngine}};
    for (auto [e, def] : engines) {
      if (e->empty()) *e = def->empty() ? std::string(config::kDefaultEngine) : *def;
    }
  }
};

struct MusicRequest {
  bool Enabled = false;
  void Read(BodyReader& r) { r.Field("enabled", Enabled); }
};

void replyError(net::Response& resp, const std::string& message) {
  writeJSON(resp, 200, Json{{"message", message}, {"status", "error"}});
}

// Validates the request and builds its pipeline (not started). The error's text is what the
// start route answers.
Result<std::unique_ptr<pipeline::Pipeline>> buildPipeline(const sessionRouteDeps& d, TranslationConfig& c) {
  c.applyDefaults(d);
  const auto& src = c.AudioSource;
  if (src.Mode == "microphone") {
    if (!src.DeviceIndex) return Fail("device_index is required for microphone mode");
  } else if (src.Mode == "application" || src.Mode == "mixed") {
    if (!src.AppPID) return Fail("app_pid is required for " + src.Mode + " mode");
    if (src.Mode == "mixed" && !src.DeviceIndex) {
      return Fail("device_index (microphone side) is required for mixed mode");
    }
  } else {
    return Fail("unknown audio source mode " + Quote(src.Mode));
  }
  if (c.Languages.OutputChannels.empty()) return Fail("at least one output channel is required");

  // Keys: the environment, else the user's saved settings. Google: the configured credentials
  // file, else a saved service account, else the token broker.
  const auto& creds = d.googleCredsPath;
  const EnvLookup env = d.cloud ? d.cloud->Env() : EnvLookup(GetEnv);
  std::shared_ptr<googleauth::OAuthTokenSource> google = d.googleTokens;
  if (d.cloud) {
    if (auto account = d.cloud->GoogleServiceAccount()) google = std::move(account);
  }
  const std::string& input = c.Languages.InputLanguage;
  auto sttEngine = stt::NewEngine(google, c.STTEngine, input, creds, env);
  if (!sttEngine) return FailWrap("stt engine", sttEngine.error());

  pipeline::Config pc;
  for (const auto& ch : c.Languages.OutputChannels) {
    auto tr = translation::NewEngine(google, c.TranslationEngine, creds,
                                     translation::SessionLanguages{.source = input, .target = ch.Language}, env);
    if (!tr) return FailWrap("translation engine", tr.error());
    auto speech = tts::NewEngine(google, c.TTSEngine, ch.Language, creds, env);
    if (!speech) return FailWrap("tts engine", speech.error());
    pipeline::TargetConfig t;
    t.Language = ch.Language;
    t.Translation = std::move(*tr);
    t.TTS = std::move(*speech);
    t.TranslationTarget = translation::regionlessLang(ch.Language);
    t.PlayLocally = true;
    t.OutputDeviceIndex = ch.DeviceIndex.value_or(0);
    t.OutputChannels = ch.ChannelIndices;
    for (const auto& srt : c.SrtChannels) {
      if (EqualFoldUnicode(srt.Language, ch.Language)) {
        auto url = streaming::NormalizeSRTURL(srt.SrtURL);
        if (!url) return Fail(url.error());
        t.SRT = streaming::NewSRTStreamer(std::move(*url), srt.Passphrase);
        break;
      }
    }
    pc.Targets.push_back(std::move(t));
  }
  pc.InputDeviceIndex = src.DeviceIndex.value_or(0);
  pc.TranslationSource = translation::regionlessLang(c.Languages.InputLanguage);
  pc.InputLanguage = c.Languages.InputLanguage;
  pc.AudioSourceMode = src.Mode;
  pc.AppPID = static_cast<uint32_t>(src.AppPID.value_or(0));
  pc.MicVolume = static_cast<float>(src.MicVolume.value_or(0));
  pc.AppVolume = static_cast<float>(src.AppVolume.value_or(0));
  pc.VoiceGender = ToUpperASCII(c.VoiceGender);
  return pipeline::Pipeline::New(std::move(pc), d.audio, std::shared_ptr<stt::Engine>(std::move(*sttEngine)),
                                 &d.events);
}

}  // namespace

void registerTranslationRoutes(Router& mux, const sessionRouteDeps& d) {
  TranslationState& state = d.state;
  mux.Handle("GET /api/translation/status", [&state](net::Request&, net::Response& resp) {
    StatusResponse st = state.Status();
    OrderedJson j;
    j["is_running"] = st.IsRunning;
    j["pipeline_mode"] = st.PipelineMode;
    j["audio_source_mode"] = st.AudioSourceMode;
    j["cache_hits"] = st.CacheHits;
    j["cache_misses"] = st.CacheMisses;
    j["detected_gender"] = st.DetectedGender;
    writeJSON(resp, 200, j);
  });

  mux.Handle("POST /api/translation/music", [&state](net::Request& req, net::Response& resp) {
    MusicRequest m;
    if (!decodeBody(req, resp, m)) return;
    const bool on = state.SetMusicMode(m.Enabled);
    writeJSON(resp, 200, Json{{"music_mode", on}, {"status", "success"}});
  });

  mux.Handle("POST /api/translation/start", [d](net::Request& req, net::Response& resp) {
    if (d.updateRequired()) {
      writeJSON(resp, 409, Json{{"message", "Please update Vernalux before starting a new session."}, {"status", "error"}});
      return;
    }
    TranslationConfig c;
    if (!decodeBody(req, resp, c)) return;
    auto p = buildPipeline(d, c);
    if (!p) return replyError(resp, p.error().message());
    // A refused start leaves *p unstarted; it is released here with its engines and streamers.
    if (auto st = d.state.StartPipeline(*p, c.AudioSource.Mode); !st) return replyError(resp, st.error().message());
    writeJSON(resp, 200, Json{{"message", "started"}, {"status", "success"}});
  });

  mux.Handle("POST /api/translation/stop", [&state](net::Request&, net::Response& resp) {
    state.StopPipeline();
    writeJSON(resp, 200, Json{{"message", "stopped"}, {"status", "success"}});
  });
}

void registerSRTRoutes(Router& mux, TranslationState& state) {
  mux.Handle("POST /api/srt/start", [&state](net::Request& req, net::Response& resp) {
    SrtStartRequest r;
    if (!decodeBody(req, resp, r)) return;
    auto url = streaming::NormalizeSRTURL(r.SrtURL);
    if (!url) return writeJSON(resp, 200, Json{{"message", url.error().message()}, {"status", "error"}});
    if (auto st = state.StartSRT(r.Language, *url, r.Passphrase); !st) {
      return writeJSON(resp, 200, Json{{"message", st.error().message()}, {"status", "error"}});
    }
    writeJSON(resp, 200, Json{{"language", r.Language}, {"status", "success"}});
  });

  mux.Handle("POST /api/srt/stop", [&state](net::Request& req, net::Response& resp) {
    SrtStartRequest r;
    if (!decodeBody(req, resp, r)) return;
    const bool ok = state.StopSRT(r.Language).has_value();
    writeJSON(resp, 200, Json{{"language", r.Language}, {"status", ok ? "success" : "not_found"}});
  });

  mux.Handle("GET /api/srt/status", [&state](net::Request&, net::Response& resp) {
    writeJSON(resp, 200, Json{{"active_streams", Json(state.ActiveSRTLanguages())}});
  });
}

}  // namespace vx::server
