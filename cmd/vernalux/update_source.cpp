// The program's own update artifact source: none. The update manager fetches the manifest's
// https URL itself.
#include "desktop.h"

namespace vx::shell {

std::function<std::string(const std::string& url)> updateArtifactSource() { return {}; }

}  // namespace vx::shell
