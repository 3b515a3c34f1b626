// The S3 address of the credentials file (GOOGLE_CREDENTIALS_S3_URI), and the object address
// made from it. A location that parses has a bucket and a key, and its object address
// (path-style under an endpoint, or virtual-hosted) parses as an absolute URL.
#include <boost/url/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "awsutil/s3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loc = vx::awsutil::parseS3URI(text);
  if (!loc) return 0;
  if (loc->bucket.empty() || loc->key.empty()) std::abort();
  for (const char* endpoint : {"", "http://127.0.0.1:9000"}) {
    vx::awsutil::Config cfg;
    cfg.region = "eu-west-1";
    cfg.endpoint = endpoint;
    const std::string url = vx::awsutil::ObjectURL(cfg, *loc);
    if (!boost::urls::parse_absolute_uri(url)) {
      std::fprintf(stderr, "object address does not parse: %s\n", url.c_str());
      std::abort();
    }
  }
  return 0;
}
