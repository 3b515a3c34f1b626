// The standard AWS configuration chain, as the AWS command-line tools and SDKs resolve it.
//   credentials: AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN); else the
//     profile in the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, ~/.aws/credentials);
//     else the profile in the shared config file. Profile: AWS_PROFILE, else "default".
//   region: AWS_REGION, AWS_DEFAULT_REGION, else "region" of the profile in the shared config
//     file (AWS_CONFIG_FILE, ~/.aws/config).
//   endpoint: AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL; empty means the AWS endpoint.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "awsutil/sigv4.h"
#include "common/error.h"

namespace vx::awsutil {

struct Config {
  Credentials credentials;
  std::string region;
  std::string endpoint;  // custom S3 endpoint (path-style addressing), or empty
  std::string profile;
};

Result<Config> LoadDefaultConfig();

// An INI file of the AWS tools: section name -> key (lower case) -> value.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
IniSections ParseIni(std::string_view text);

}  // namespace vx::awsutil
