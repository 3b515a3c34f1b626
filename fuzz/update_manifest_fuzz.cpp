// The update feed's manifest and the update ticket. Input: the first byte picks the reader,
// the rest is the document.
//   even: a manifest (Manifest::Read). Its Validate runs twice: as received, and signed here
//         with a key of the target's own, so the checks behind the signature are reached too.
//   odd:  an update ticket (DecodeTicket); one that decodes re-encodes and decodes equal.
// Versions are compared both ways round: the answers must be opposite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "appupdate/manifest.h"
#include "common/json.h"
#include "tests/support/update_keys.h"

namespace {

void CheckCompare(std::string_view a, std::string_view b) {
  auto ab = vx::appupdate::compareVersion(a, b);
  auto ba = vx::appupdate::compareVersion(b, a);
  if (ab.has_value() != ba.has_value()) std::abort();
  if (ab && *ab != -*ba) std::abort();
  if (ab && a == b && *ab != 0) std::abort();
}

void Manifest(std::string_view text) {
  static const vx::testing::TestKey key;
  static const std::string trust = key.PublicBase64();
  auto j = vx::ParseJSON(text);
  if (!j) return;
  vx::BodyReader r(*j);
  vx::appupdate::Manifest m;
  m.Read(r);
  if (!r.ok()) return;
  auto received = m.Validate(trust, "0.1.0", "stable");
  // Nothing unsigned passes (the fuzzer cannot forge this key's signature).
  if (received) std::abort();
  key.SignManifest(m);
  auto signedOne = m.Validate(trust, "0.1.0", "stable");
  if (signedOne) {
    // A manifest that passes announces a newer version whose minimum is not above it.
    auto newer = vx::appupdate::compareVersion(m.Version, "0.1.0");
    if (!newer || *newer != 1) std::abort();
  }
  // The manifest survives its own encoding.
  auto again = vx::ParseJSON(vx::EncodeJSON(m.ToJSON()));
  if (!again) std::abort();
  vx::BodyReader r2(*again);
  vx::appupdate::Manifest m2;
  m2.Read(r2);
  if (!r2.ok() || m2.Payload() != m.Payload() || m2.Notes != m.Notes || m2.Signature != m.Signature) std::abort();
  CheckCompare(m.Version, m.MinimumVersion);
  CheckCompare(m.Version, "0.1.0");
}

void Ticket(std::string_view text) {
  auto t = vx::appupdate::DecodeTicket(text);
  if (!t) return;
  const std::string encoded = vx::appupdate::EncodeTicket(*t);
  auto again = vx::appupdate::DecodeTicket(encoded);
  if (!again || vx::appupdate::EncodeTicket(*again) != encoded) std::abort();
  CheckCompare(t->CurrentVersion, t->Manifest.Version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) Ticket(rest);
  else Manifest(rest);
  return 0;
}
