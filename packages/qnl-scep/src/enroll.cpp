#include "qnl_scep/enroll.hpp"

#include "foundation/public_key.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_scep/csr.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace {

ScepError mismatch(std::string text) { return scep_text_error(ScepError::TextKind::CapabilityMismatch, std::move(text)); }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ", ";
    out += lines[i];
  }
  return out;
}

}  // namespace

foundation::Task<ScepResult<Bytes>> scep_enroll(const ScepClient& client,
                                                std::shared_ptr<const foundation::KeyProvider2> provider,
                                                std::string key_id, std::string subject,
                                                std::string challenge_password) {
  ScepProviders providers = ScepProviders::software();

  auto caps = co_await get_ca_caps(client);
  if (!caps) co_return std::unexpected(std::move(caps).error());
  if (!caps->supports_post) {
    co_return std::unexpected(mismatch("CA does not advertise POSTPKIOperation; cannot submit PKCSReq via POST"));
  }
  if (!caps->supports_sha256) {
    co_return std::unexpected(mismatch("CA does not advertise SHA-256 support; got caps: " + joined(caps->lines)));
  }
  if (!caps->supports_aes) {
    co_return std::unexpected(mismatch("CA does not advertise AES support; got caps: " + joined(caps->lines)));
  }

  auto ca_body = co_await get_ca_cert(client);
  if (!ca_body) co_return std::unexpected(std::move(ca_body).error());
  auto ca = decode_certificate(*ca_body);
  if (!ca) co_return std::unexpected(scep_text_error(ScepError::TextKind::CaCert, "CA cert DER parse: " + ca.error().message));
  auto ca_key = ca_rsa_public_key(*ca);
  if (!ca_key) co_return std::unexpected(std::move(ca_key).error());

  auto signer = co_await make_temp_signer(providers.rsa);
  if (!signer) co_return std::unexpected(std::move(signer).error());

  auto device = co_await provider->get_key(key_id);
  if (!device) {
    co_return std::unexpected(ScepError(ScepError::Other{qnl_error::Error("key properties: " + foundation::to_string(device.error()))}));
  }
  Bytes device_spki = foundation::public_key_to_spki_der(device->public_key);
  const std::string transaction_id = sha256_hex(device_spki);

  Bytes sender_nonce(16, 0);
  {
    auto filled = co_await providers.random->fill_random(sender_nonce);
    if (!filled) co_return std::unexpected(scep_provider_error(std::move(filled).error()));
  }

  auto csr = co_await build_scep_csr(provider, key_id, subject, challenge_password);
  if (!csr) co_return std::unexpected(std::move(csr).error());

  PkcsReqInput input{&*ca, std::move(*ca_key), std::move(*csr), transaction_id, sender_nonce, &*signer};
  auto message = co_await build_pkcsreq(std::move(input), providers);
  if (!message) co_return std::unexpected(std::move(message).error());

  auto reply = co_await post_pki_operation(client, *message);
  if (!reply) co_return std::unexpected(std::move(reply).error());

  CertRepTrust trust{&*ca, std::move(device_spki)};
  auto rep = co_await parse_cert_rep(std::move(*reply), providers, signer->private_key, std::move(trust));
  co_return enrollment_outcome(std::move(rep), sender_nonce, transaction_id);
}

}  // namespace qnl_scep
