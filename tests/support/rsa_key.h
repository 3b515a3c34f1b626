// An RSA key pair for tests of Google service-account keys (made once per process: generating
// one is slow), and the text of a service-account key file around it.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vx::testing {

struct RSAKeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(2048), EVP_PKEY_free};
  // The private key as unencrypted PEM (PKCS #8).
  std::string PrivatePEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }
  // One key for the whole test program.
  static const RSAKeyPair& Shared() {
    static const RSAKeyPair k;
    return k;
  }
};

// A service-account key file's text (type "service_account") for the shared key.
inline std::string ServiceAccountKeyText(std::string_view clientEmail, std::string_view tokenURI) {
  nlohmann::json j;
  j["type"] = "service_account";
  j["project_id"] = "project";
  j["private_key_id"] = "key-1";
  j["private_key"] = RSAKeyPair::Shared().PrivatePEM();
  j["client_email"] = clientEmail;
  j["token_uri"] = tokenURI;
  return j.dump(2);
}

}  // namespace vx::testing
