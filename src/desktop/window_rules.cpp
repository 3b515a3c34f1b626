// The window's decisions as plain functions, shared by every toolkit's form.
#include <algorithm>
#include <cctype>

#include "desktop/desktop.h"

namespace vx::desktop {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace

std::optional<Placement> fitWindowToScreen(const std::vector<Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  const Screen* s = &screens.front();
  for (const Screen& c : screens) {
    if (c.current) {
      s = &c;
      break;
    }
  }
  if (s->width <= 0 || s->height <= 0) return std::nullopt;
  const int width = std::min(s->width, 1280);
  const int height = std::min(s->height - 60, 800);
  if (width == 1280 && height == 800) return std::nullopt;
  // Integer division rounds toward zero, as the rule asks.
  return Placement{.width = width, .height = height, .x = s->x + (s->width - width) / 2,
                   .y = s->y + (s->height - height) / 2};
}

std::string originOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty() || host == "[]" || hasControlOrSpace(host)) return {};
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  std::string origin = scheme + "://" + lower(host);
  const bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!defaultPort) origin.append(":").append(port);
  return origin;
}

bool externalURLAllowed(std::string_view url) { return !hasControlOrSpace(url) && !originOf(url).empty(); }

Navigation decideNavigation(std::string_view url, std::string_view ownOrigin, bool newWindow) {
  if (newWindow) return externalURLAllowed(url) ? Navigation::kOpenExternal : Navigation::kRefuse;
  if (url == "about:blank" || url == "about:srcdoc") return Navigation::kAllow;
  std::string_view inner = url;
  if (url.starts_with("blob:")) inner.remove_prefix(5);
  const std::string origin = originOf(inner);
  if (!ownOrigin.empty() && !origin.empty() && origin == ownOrigin) return Navigation::kAllow;
  if (inner.size() != url.size()) return Navigation::kRefuse;  // another origin's blob
  return externalURLAllowed(url) ? Navigation::kOpenExternal : Navigation::kRefuse;
}

bool permissionGranted(Permission p, std::string_view pageURL, std::string_view ownOrigin) {
  return p == Permission::kMicrophone && !ownOrigin.empty() && originOf(pageURL) == ownOrigin;
}

}  // namespace vx::desktop
