// The Spitch service's base address, shared by its transcription, translation and speech engines.
#pragma once

#include <string>
#include <string_view>

#include "common/env.h"

namespace vx {

inline constexpr std::string_view kSpitchURL = "https://api.spi-tch.com";

// SPITCH_API_URL as BaseURLFromEnv reads it, or kSpitchURL; the request path is appended to it.
inline std::string SpitchBaseURL() { return BaseURLFromEnv("SPITCH_API_URL", kSpitchURL); }

}  // namespace vx
