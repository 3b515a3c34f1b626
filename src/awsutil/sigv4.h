// AWS Signature Version 4 for requests made with vx::net::HttpClient.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"

namespace vx::awsutil {

struct Credentials {
  std::string accessKeyID;
  std::string secretAccessKey;
  std::string sessionToken;  // temporary credentials only
};

// The hex SHA-256 of data (the x-amz-content-sha256 of a body).
std::string SHA256Hex(std::string_view data);

// Signs req in place: adds Host, X-Amz-Date, X-Amz-Content-Sha256 (the body's hash unless the
// header is already set, e.g. to "UNSIGNED-PAYLOAD"), X-Amz-Security-Token for temporary
// credentials, and the Authorization header. Every header of the request is signed. The URL's
// path and query must already be percent-encoded as they will be sent; the path is signed as
// it stands (the S3 form, no second encoding).
Status SignV4(net::HttpRequest& req, const Credentials& creds, std::string_view region, std::string_view service,
              std::chrono::system_clock::time_point when);

// Percent-encodes an S3 object key for a URL path: every byte but A-Z a-z 0-9 - _ . ~ and "/".
std::string EncodeKey(std::string_view key);

}  // namespace vx::awsutil
