// What /api/engines reports about one speech, translation or synthesis provider.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx {

struct EngineProvider {
  std::string name;     // the provider name a start request gives ("google", "pocketsphinx", ...)
  bool ready = false;   // its credentials or its local packages are present
  std::string reason;   // why it is not ready ("no Google credentials"); empty when ready
  bool local = false;   // runs on this machine alone (no network), at reduced quality
  // The languages it serves (ISO 639-1, lower case) where that set is finite; nullopt: any.
  std::optional<std::vector<std::string>> languages;
  // Translation only: the source-target pairs it serves ("en-es"), where that set is finite.
  std::optional<std::vector<std::string>> pairs;
};

}  // namespace vx
