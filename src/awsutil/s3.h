// The Google credentials file kept in Amazon S3: fetched once at start-up of a headless server
// and written to a local file that then serves as the service-account key.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "awsutil/config.h"
#include "common/context.h"
#include "common/error.h"
#include "net/http_client.h"

namespace vx::awsutil {

// The fixed destination of the headless server.
inline constexpr std::string_view kHeadlessCredentialsPath = "/app/client_key1.json";

struct S3Location {
  std::string bucket;
  std::string key;
};

// "s3://bucket/key": bucket = the host part as written, key = the decoded path without its
// leading "/". Query and fragment are not part of the key.
Result<S3Location> parseS3URI(std::string_view location);

// The address of an object: path-style under cfg.endpoint when one is set, otherwise the
// regional virtual-hosted address (path-style when the bucket name is no DNS label, as with dots).
std::string ObjectURL(const Config& cfg, const S3Location& loc);

// GetObject signed with SigV4. A refused request reads "GetObject: status 404: NoSuchKey: ...".
// readFailed is set when the answer's body could not be read after a 200 status.
Result<std::string> GetObject(net::HttpClient& http, const Context& ctx, const Config& cfg, const S3Location& loc,
                              bool* readFailed = nullptr);

// How long the whole fetch may take: an endpoint that accepts and never answers must not keep
// the server from starting.
inline constexpr std::chrono::milliseconds kCredentialsFetchTimeout = std::chrono::seconds(60);

// Empty path and no error when GOOGLE_CREDENTIALS_S3_URI is unset or empty; the destination
// after writing the object there (owner-only, replacing an existing file); else an error. The
// request ends with ctx or after `timeout`, whichever comes first ("... context deadline
// exceeded").
Result<std::string> FetchGoogleCredentials(const Context& ctx, std::string_view destination,
                                           std::chrono::milliseconds timeout = kCredentialsFetchTimeout);

}  // namespace vx::awsutil
