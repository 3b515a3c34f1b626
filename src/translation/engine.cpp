/*
 * Holds the module's shared entry points: the HTTP POST helper the cloud engines build on, the
 * language-tag parsing and region stripping used on codes, and the switch from a provider name to
 * an engine. NewEngine sends the exact provider string to the Google, OpenAI, Spitch or Apertium
 * constructor, and reads the OpenAI and Spitch keys from env at that moment. Providers reports the
 * same names, each with whether it is ready. postJSON ties every request to the engine's
 * cancelable context, so Cancel ends the requests in flight and fails every later one.
 */
#include <unicode/locid.h>

#include <cstdlib>

#include "common/format.h"
#include "common/text.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {

// The Authorization value is sent as given, even when empty: an unset OpenAI key goes out as a
// bare "Bearer ". life_.first is the context that Cancel ends, so this request fails once the
// engine is canceled.
Result<net::HttpResponse> HttpEngine::postJSON(const std::string& url, std::string body, std::string authorization) {
  net::HttpRequest req{"POST", url, {{"Content-Type", "application/json"}, {"Authorization", std::move(authorization)}},
                       std::move(body)};
  net::RequestOptions opts;
  opts.timeout = std::chrono::seconds(30);
  opts.followRedirects = true;
  opts.ctx = life_.first;
  return client_.Do(req, opts);
}

Result<std::string> ParseLanguageTag(std::string_view tag) {
  const auto illFormed = [&] { return Fail(fmt::format("language: tag {} is not well-formed", Quote(tag))); };
  // The parser takes "" for the root locale; an empty target names no language.
  if (tag.empty()) return illFormed();
  UErrorCode status = U_ZERO_ERROR;
  // Strict: the whole text must be a well-formed tag.
  icu::Locale loc = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  if (U_FAILURE(status) || loc.isBogus()) return illFormed();
  // Canonicalising maps deprecated codes to their preferred form: "iw" becomes "he", and "EN-us"
  // comes back as "en-US".
  loc.canonicalize(status);
  if (U_FAILURE(status)) return illFormed();
  // An empty result is refused too, so a success never holds an empty string.
  std::string out = loc.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || out.empty()) return illFormed();
  return out;
}

// With no '-', find returns npos and substr(0, npos) keeps the whole code, so "FR" gives "fr"; a
// leading hyphen, as in "-US", gives "".
std::string regionlessLang(std::string_view code) { return ToLowerASCII(code.substr(0, code.find('-'))); }

Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view googleCredentialsFile,
                                          SessionLanguages languages, const EnvLookup& env) {
  // An empty provider also picks Google. Names are matched case-sensitively, so "Google" falls
  // through to the unknown-provider error.
  if (provider.empty() || provider == "google") return NewGoogleEngine(tokenSource, googleCredentialsFile);
  // An unset key arrives here as an empty string and is not refused; the engine is built anyway.
  if (provider == "openai") return newOpenAIEngine(env("OPENAI_API_KEY"));
  if (provider == "spitch") return newSpitchEngine(env("SPITCH_API_KEY"));
  if (provider == "apertium") return newApertiumEngine(languages);
  return Fail("unknown translation provider " + Quote(provider));
}

std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials) {
  std::vector<EngineProvider> out;
  // Google's readiness comes from the caller's flag, while a cloud key counts as ready when its
  // variable is non-empty. The reason is empty exactly when the provider is ready.
  out.push_back({.name = "google", .ready = googleCredentials, .reason = googleCredentials ? "" : "no Google credentials"});
  const bool openai = !env("OPENAI_API_KEY").empty();
  out.push_back({.name = "openai", .ready = openai, .reason = openai ? "" : "no OpenAI API key"});
  const bool spitch = !env("SPITCH_API_KEY").empty();
  out.push_back({.name = "spitch", .ready = spitch, .reason = spitch ? "" : "no Spitch API key"});
  out.push_back(apertiumProvider(env));
  return out;
}

}  // namespace vx::translation
