// Shared by the engines of this module and their tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace vx::translation {

class Engine;

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleTranslateURL = "https://translation.googleapis.com";
inline constexpr std::string_view kOpenAIURL = "https://api.openai.com";

// POST of a JSON body with the given Authorization value, 30 s overall, redirects followed.
Result<net::HttpResponse> postJSON(net::HttpClient& client, const std::string& url, std::string body,
                                   std::string authorization);

std::unique_ptr<Engine> newOpenAIEngine(std::string apiKey);
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey);

}  // namespace vx::translation
