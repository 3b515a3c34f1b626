// Spitch translation.
#include <utility>

#include "common/json.h"
#include "common/spitch.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

class SpitchEngine final : public HttpEngine {
 public:
  explicit SpitchEngine(std::string apiKey)
      : apiKey_(std::move(apiKey)), url_(SpitchBaseURL() + "/v1/translate") {}

  // Codes are sent as given, neither parsed nor stripped of their region ("en-US", "YO" go out
  // unchanged), and the returned text is not trimmed.
  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    const Json body = {{"source", source}, {"target", target}, {"text", text}};
    auto resp = postJSON(url_, EncodeJSON(body), "Bearer " + apiKey_);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) {
      return Fail(net::StatusError("spitch translate", *resp));
    }
    auto doc = ParseJSON(resp->body);
    if (!doc) return Fail(std::move(doc.error()));
    std::string out;
    // BodyReader fills out from the "text" member. A body without "text" leaves out empty, and a
    // "text" that is not a string makes r.ok() false.
    BodyReader r(*doc);
    r.Field("text", out);
    if (!r.ok()) return Fail("json: member \"text\" is not a string");
    return out;
  }

  // One real request at session start, so key or service errors surface early; the text is
  // discarded.
  Status Warmup() override {
    auto r = Translate("hello", "en", "fr");
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

 private:
  const std::string apiKey_;
  const std::string url_;
};

}  // namespace

std::unique_ptr<Engine> newSpitchEngine(std::string apiKey) { return std::make_unique<SpitchEngine>(std::move(apiKey)); }

}  // namespace vx::translation
