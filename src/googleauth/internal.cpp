#include "googleauth/internal.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vx::googleauth::detail {

bool SecureOrLoopback(std::string_view address) {
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) return false;
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority() || u.encoded_host().empty()) return false;
  // After an authority the path is empty or starts with "/"; the parser reads "host:abc/x"
  // as host, empty port and path "abc/x", which is no valid address.
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/') return false;
  const std::string scheme = ToLowerASCII(u.scheme());
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // The host name as written, brackets of an IPv6 literal removed.
  std::string_view host = u.encoded_host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace vx::googleauth::detail
