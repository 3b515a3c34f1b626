// Environment variables as the program reads them.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// The variable's value, or nullopt when it is unset (an empty value is a value).
inline std::optional<std::string> LookupEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

// The variable's value; "" when unset.
inline std::string GetEnv(const char* name) { return LookupEnv(name).value_or(std::string()); }

// Where a service engine reads its keys (SPITCH_API_KEY, OPENAI_API_KEY, ...): a variable's
// value, "" when unset. GetEnv is the process environment; the server passes the environment
// overlaid with the user's saved cloud settings (a variable that is set wins).
using EnvLookup = std::function<std::string(const char* name)>;

// The variable's value, or fallback when it is unset or empty.
inline std::string GetEnvOr(const char* name, std::string_view fallback) {
  std::string v = GetEnv(name);
  return v.empty() ? std::string(fallback) : v;
}

// A service's base address from envVar without surrounding white space and trailing "/"
// characters, or fallback when that leaves nothing.
inline std::string BaseURLFromEnv(const char* envVar, std::string_view fallback) {
  std::string v = GetEnv(envVar);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && (space(v.back()) || v.back() == '/')) v.pop_back();
  size_t i = 0;
  while (i < v.size() && space(v[i])) ++i;
  v.erase(0, i);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace vx
