// Device routes: audio sources, languages, device lists and layouts, applications, the test
// tone and the five-second level test.
#include "server/routes_devices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "audio/records_json.h"
#include "common/context.h"
#include "common/text.h"
#include "server/reply.h"
#include "server/server.h"

namespace vx::server {

namespace {

constexpr const char* kNoAudio = "no audio back end";

class noAudio final : public audio::Enumerator {
 public:
  Result<std::vector<audio::Application>> Applications() override { return Fail(kNoAudio); }
  Result<std::vector<audio::Device>> InputDevices() override { return Fail(kNoAudio); }
  Result<audio::ChannelLayout> InputLayout(int) override { return Fail(kNoAudio); }
  Result<std::unique_ptr<audio::StreamPlayer>> OpenStreamPlayer(int, int, std::span<const int>) override {
    return Fail(kNoAudio);
  }
  Result<std::vector<audio::Device>> OutputDevices() override { return Fail(kNoAudio); }
  Result<audio::ChannelLayout> OutputLayout(int) override { return Fail(kNoAudio); }
  Status PlayChannels(int, std::span<const int16_t>, int, std::span<const int>) override { return Fail(kNoAudio); }
  Status PlayMono(int, std::span<const int16_t>, int) override { return Fail(kNoAudio); }
  Status StartApplicationCapture(const Context&, uint32_t, int, audio::BlockSender) override { return Fail(kNoAudio); }
  Status StartMicCapture(const Context&, int, int, audio::BlockSender) override { return Fail(kNoAudio); }
  Status StartMixedCapture(const Context&, int, uint32_t, double, double, int, audio::BlockSender) override {
    return Fail(kNoAudio);
  }
};

Json audioSources() {
  return Json::array({
      Json{{"id", "microphone"}, {"name", "Microphone"}, {"icon", "mic"}},
      Json{{"id", "application"}, {"name", "Application Audio"}, {"icon", "app-window"}},
      Json{{"id", "mixed"}, {"name", "Microphone + Application"}, {"icon", "layers"}},
  });
}

Json languages() {
  const std::pair<const char*, const char*> list[] = {
      {"en-US", "English (US) \U0001F1FA\U0001F1F8"},
      {"fr-FR", "Fran\u00e7ais (French) \U0001F1EB\U0001F1F7"},
      {"zh-CN", "\u4e2d\u6587 (Chinese) \U0001F1E8\U0001F1F3"},
      {"hi-IN", "\u0939\u093f\u0928\u094d\u0926\u0940 (Hindi) \U0001F1EE\U0001F1F3"},
      {"de-DE", "Deutsch (German) \U0001F1E9\U0001F1EA"},
      {"ar-SA", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629 (Arabic) \U0001F1F8\U0001F1E6"},
      {"yo-NG", "Yoruba \U0001F1F3\U0001F1EC"},
      // The languages the local translation provider reaches from English (Apertium's pairs).
      {"es-ES", "Espa\u00f1ol (Spanish) \U0001F1EA\U0001F1F8"},
      {"ca-ES", "Catal\u00e0 (Catalan) \U0001F1EA\U0001F1F8"},
      {"gl-ES", "Galego (Galician) \U0001F1EA\U0001F1F8"},
  };
  Json out = Json::array();
  for (auto& [code, name] : list) out.push_back(Json{{"code", code}, {"name", name}});
  return out;
}

// Reads {index}; answers 400 "invalid device index" and returns nullopt when it is not one.
std::optional<int> indexOr400(const net::Request& req, net::Response& resp) {
  auto idx = parseDeviceIndex(req.PathValue("index"));
  // When this returns nullopt the response already holds the 400, so the caller must return at
  // once without touching the enumerator.
  if (!idx) writeError(resp, 400, "invalid device index");
  return idx;
}

// A failed listing still answers 200. The list key holds an empty array and "error" holds the
// failure's message, so clients find the key in both branches, and it comes before "error".
template <class List>
void listReply(net::Response& resp, const char* key, const Result<List>& r) {
  OrderedJson out;
  if (r) {
    out[key] = audio::ToJSON(*r);
  } else {
    out[key] = OrderedJson::array();
    out["error"] = r.error().message();
  }
  writeJSON(resp, 200, out);
}

// Unlike listReply, a failed layout answers 500 with the bare message as the body, for example
// "device index -2 out of range".
void layoutReply(net::Response& resp, const Result<audio::ChannelLayout>& r) {
  if (r) {
    writeJSON(resp, 200, audio::ToJSON(*r));
  } else {
    writeError(resp, 500, r.error().message());
  }
}

}  // namespace

// Each call returns a fresh instance that holds no state. Every method fails with kNoAudio, so the
// list routes answer 200 with an empty list, the layout routes 500, and both test routes 200 with
// success false.
std::shared_ptr<audio::Enumerator> noAudioEnumerator() { return std::make_shared<noAudio>(); }

std::optional<int> parseDeviceIndex(std::string_view s) {
  // Only one leading sign is allowed, and the rest must be ASCII digits. So "0x1", " 1", "1.5" and
  // "+-1" are all rejected here, before any parse.
  const bool signed_ = !s.empty() && (s.front() == '+' || s.front() == '-');
  const std::string_view digits = s.substr(signed_ ? 1 : 0);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // from_chars takes "-" but not "+"
  int v = 0;
  // Digits that overflow int, such as "99999999999", make from_chars report an error, which yields
  // nullopt.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  // Each "&"-separated pair stands alone: a pair that cannot be decoded (or holds a ";") is
  // skipped, and the others are still read.
  for (std::string_view pair : SplitQuery(rawQuery)) {
    // Empty pairs, from "&&" or a trailing "&", are skipped without decoding.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    // With no "=", the whole pair is the key and the value is empty, so a bare "volume" yields "".
    auto k = QueryUnescape(pair.substr(0, eq));
    if (!k || *k != key) continue;
    auto v = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A matching key whose value fails to decode does not end the search: "volume=100%&volume=0.3"
    // gives "0.3".
    if (v) return v;
  }
  return std::nullopt;
}

double toneVolume(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 1.0;
  std::string_view s = *value;
  // from_chars rejects a leading "+", so it is dropped here. A lone "+" leaves s empty and falls
  // back to 1.0.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text such as "0.5x", a parse error or NaN all fall back to 1.0. Infinities pass this
  // check and are clamped below.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || std::isnan(v)) return 1.0;
  // Out-of-range numbers are clamped, not rejected: "2" gives 1.0 and "-1" gives 0.0, which is
  // silence.
  return std::clamp(v, 0.0, 1.0);
}

audio::Samples testTone(double volume) {
  audio::Samples out(kToneSamples);
  // At volume 1, amp is 8191.75, which the cast below truncates to 8191 at the sine's crest.
  const double amp = 32767 * (0.25 * volume);
  for (size_t i = 0; i < kToneSamples; ++i) {
    // Phase comes from the sample index divided by kToneRate, so the pitch only holds when played
    // at kToneRate. The cast truncates toward zero.
    out[i] = static_cast<int16_t>(amp * std::sin(2764.601535159018 * (static_cast<double>(i) / kToneRate)));
  }
  return out;
}

namespace {
int peakOf(std::span<const int16_t> rec) {
  int peak = 0;
  // The sample is widened to int before abs, so -32768 gives 32768, a value int16_t could not
  // hold.
  for (int16_t v : rec) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return peak;
}
}  // namespace

Json levelReply(std::span<const int16_t> recording) {
  // An empty recording gets integer zeros, which serialize as 0 rather than the 0.0 that a silent
  // non-empty recording gives.
  if (recording.empty()) return Json{{"detected", false}, {"peak", 0}, {"rms", 0}, {"success", true}};
  const int peak = peakOf(recording);
  double sum = 0;
  for (int16_t v : recording) sum += static_cast<double>(v) * v;
  // rms is the root of the mean square, summed in double. For example, {3, -4} gives sqrt(25/2),
  // about 3.54.
  const double rms = std::sqrt(sum / static_cast<double>(recording.size()));
  const double peakLevel = peak / 32768.0;
  // The threshold 0.02 × 32768 is 655.36, so a peak of 656 counts as detected and 655 does not.
  // Dividing by 32768 makes a peak of -32768 read exactly 1.0.
  return Json{{"detected", peakLevel > 0.02}, {"peak", peakLevel}, {"rms", rms / 32768}, {"success", true}};
}

audio::Samples scaledForMonitor(std::span<const int16_t> recording) {
  const int peak = peakOf(recording);
  // A silent or empty recording returns empty, which the caller treats as nothing to play.
  if (peak == 0) return {};
  // Worked example: a peak of 656 gives a scale of about 44.955, so 100 becomes 4495 and -656
  // becomes -29490 after truncation.
  const double scale = 29490.3 / peak;
  audio::Samples out(recording.size());
  for (size_t i = 0; i < recording.size(); ++i) {
    // No sample exceeds the peak, so the product stays within ±29490.3. The clamp bounds it anyway
    // before the truncating cast.
    out[i] = static_cast<int16_t>(std::clamp(recording[i] * scale, -32768.0, 32767.0));
  }
  return out;
}

// Each handler captures the shared enumerator by value, so the enumerator lives as long as the
// router keeps the handlers.
void registerDeviceRoutes(Router& mux, std::shared_ptr<audio::Enumerator> audio) {
  mux.Handle("GET /api/audio-sources", [](net::Request&, net::Response& resp) {
    writeJSON(resp, 200, Json{{"sources", audioSources()}});
  });
  mux.Handle("GET /api/languages", [](net::Request&, net::Response& resp) {
    writeJSON(resp, 200, Json{{"languages", languages()}});
  });
  mux.Handle("GET /api/input-devices", [audio](net::Request&, net::Response& resp) {
    listReply(resp, "devices", audio->InputDevices());
  });
  mux.Handle("GET /api/output-devices", [audio](net::Request&, net::Response& resp) {
    listReply(resp, "devices", audio->OutputDevices());
  });
  mux.Handle("GET /api/input-devices/{index}/layout", [audio](net::Request& req, net::Response& resp) {
    auto idx = indexOr400(req, resp);
    if (!idx) return;
    layoutReply(resp, audio->InputLayout(*idx));
  });
  mux.Handle("GET /api/output-devices/{index}/layout", [audio](net::Request& req, net::Response& resp) {
    auto idx = indexOr400(req, resp);
    if (!idx) return;
    layoutReply(resp, audio->OutputLayout(*idx));
  });
  mux.Handle("GET /api/applications", [audio](net::Request&, net::Response& resp) {
    listReply(resp, "applications", audio->Applications());
  });

  mux.Handle("POST /api/output-devices/{index}/test", [audio](net::Request& req, net::Response& resp) {
    auto idx = indexOr400(req, resp);
    if (!idx) return;
    // Only the first decodable "volume" pair counts. A missing or bad value plays at full volume.
    const auto tone = testTone(toneVolume(firstQueryValue(req.rawQuery, "volume")));
    Status st = audio->PlayMono(*idx, tone, kToneRate);
    // A playback failure is reported in the body with status 200, not as an HTTP error status.
    if (!st) {
      writeJSON(resp, 200, Json{{"error", st.error().message()}, {"success", false}});
      return;
    }
    writeJSON(resp, 200, Json{{"success", true}});
  });

  mux.Handle("POST /api/input-devices/{index}/test", [audio](net::Request& req, net::Response& resp) {
    auto idx = indexOr400(req, resp);
    if (!idx) return;
    std::optional<int> monitor;
    // An unparsable output_device_index leaves monitor empty, just as a missing one does. The
    // level test still runs but plays nothing back.
    if (auto v = firstQueryValue(req.rawQuery, "output_device_index")) monitor = parseDeviceIndex(*v);
    // StartMicCapture receives this context, so its five-second deadline is what bounds the
    // capture.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    // Blocks pass from the capture thread to this one through a queue of up to 256 blocks. done
    // carries back the one Status.
    audio::BlockQueue blocks(256);
    BoundedQueue<Status> done(1);
    // The lambda captures the handler's locals by reference, which only holds because join comes
    // before the handler returns.
    std::thread capture([&, c = ctx] {
      done.TrySend(audio->StartMicCapture(c, *idx, kLevelRate, blocks));
      blocks.Close();  // the capture is over: the reader drains what is left and stops
    });
    audio::Samples recording;
    while (auto b = blocks.Receive()) recording.insert(recording.end(), b->begin(), b->end());
    capture.join();
    cancel();
    // The thread sends its Status before closing blocks, and join waits for it, so done holds a
    // value here. cancel releases the timeout.
    Status result = *done.TryReceive();
    // A failed capture discards any blocks that arrived and skips both playback and measurement.
    if (!result) {
      writeJSON(resp, 200, Json{{"error", result.error().message()}, {"success", false}});
      return;
    }
    if (monitor) {
      const auto loud = scaledForMonitor(recording);
      // The recording is played at kLevelRate, the rate it was captured at, before the reply is
      // written.
      if (!loud.empty()) (void)audio->PlayMono(*monitor, loud, kLevelRate);  // a failed playback is ignored
    }
    writeJSON(resp, 200, levelReply(recording));
  });
}

}  // namespace vx::server
