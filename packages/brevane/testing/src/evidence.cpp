#include "brevane_testing/evidence.hpp"

#include "qnl_wire/cbor.hpp"

namespace brevane_testing {

brevane::Bytes attestation_evidence(const std::string& nonce, const brevane::Bytes& account_spki_der, std::int64_t iat) {
  std::vector<std::uint8_t> out;
  qnl_wire::cbor_write_header(out, 5, 5);
  qnl_wire::cbor_write_text(out, "iat");
  qnl_wire::cbor_write_i64(out, iat);
  qnl_wire::cbor_write_text(out, "eat_nonce");
  const brevane::Bytes nonce_bytes(nonce.begin(), nonce.end());
  qnl_wire::cbor_write_text(out, qnl_wire::base64_encode(nonce_bytes));
  qnl_wire::cbor_write_text(out, "attester_id");
  qnl_wire::cbor_write_header(out, 5, 1);
  qnl_wire::cbor_write_text(out, "not_enrolled");
  qnl_wire::cbor_write_bytes(out, brevane::Bytes(16, 0x42));
  qnl_wire::cbor_write_text(out, "cnf_public_key_spki_der");
  qnl_wire::cbor_write_text(out, qnl_wire::base64url_encode(account_spki_der));
  qnl_wire::cbor_write_text(out, "submods");
  qnl_wire::cbor_write_header(out, 5, 0);
  return out;
}

brevane::Bytes p256_spki_of(const brevane::AcmeJwk& jwk) {
  brevane::Bytes spki = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                         0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  for (const auto* coordinate : {&jwk.x, &jwk.y}) {
    auto bytes = qnl_wire::base64url_decode(*coordinate);
    if (bytes) spki.insert(spki.end(), bytes->begin(), bytes->end());
  }
  return spki;
}

}  // namespace brevane_testing
