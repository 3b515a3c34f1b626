#include "common/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace vx {
namespace {

constexpr const char* kVar = "VX_ENV_TEST_VARIABLE";

// Unset and empty differ only for LookupEnv; GetEnvOr and BaseURLFromEnv fall back on both.
TEST(Env, UnsetEmptyAndSetValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> lookup;
    std::string get, getOr, baseURL;
  } cases[] = {
      {std::nullopt, std::nullopt, "", "fallback", "http://fallback"},
      {"", "", "", "fallback", "http://fallback"},
      {" ", " ", " ", " ", "http://fallback"},  // blank is a value, but no address
      {"v", "v", "v", "v", "v"},
      {" http://h:1/ \t", " http://h:1/ \t", " http://h:1/ \t", " http://h:1/ \t", "http://h:1"},
      {"http://h// / ", "http://h// / ", "http://h// / ", "http://h// / ", "http://h"},
      {"/ /", "/ /", "/ /", "/ /", "http://fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    testing::ScopedEnv env;
    env.Set(kVar, c.value);
    EXPECT_EQ(LookupEnv(kVar), c.lookup);
    EXPECT_EQ(GetEnv(kVar), c.get);
    EXPECT_EQ(GetEnvOr(kVar, "fallback"), c.getOr);
    EXPECT_EQ(BaseURLFromEnv(kVar, "http://fallback"), c.baseURL);
  }
}

}  // namespace
}  // namespace vx
