// The update artifact source of the end-to-end update test's builds: the installer of an
// https artifact URL comes from the test's plain-HTTP artifact server, named by
// VX_TEST_ARTIFACT_SERVER ("http://127.0.0.1:<port>"), under the URL's path. Only these test
// builds link this file; the program links update_source.cpp, which has no such source.
#include <string>

#include "common/env.h"
#include "desktop.h"

namespace vx::shell {

std::function<std::string(const std::string& url)> updateArtifactSource() {
  const std::string server = GetEnv("VX_TEST_ARTIFACT_SERVER");
  if (server.empty()) return {};
  return [server](const std::string& url) -> std::string {
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme)) return url;
    const size_t path = url.find('/', kScheme.size());
    return server + (path == std::string::npos ? "/" : url.substr(path));
  };
}

}  // namespace vx::shell
