#include "qnl_scep/csr.hpp"

#include "qnl_runtime/runtime.hpp"
#include "foundation/public_key.hpp"
#include "foundation/rdn.hpp"
#include "foundation/signature.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace {
ScepError csr_error(std::string text) { return scep_text_error(ScepError::TextKind::CsrGeneration, std::move(text)); }
}  // namespace

ScepResult<Bytes> csr_signature_algorithm(foundation::SigningAlgorithm algorithm) {
  using A = foundation::SigningAlgorithm;
  if (algorithm == A::EcdsaWithSha256) return foundation::der_sequence({oid_der(oid::kEcdsaWithSha256)});
  if (algorithm == A::EcdsaWithSha384) return foundation::der_sequence({oid_der(oid::kEcdsaWithSha384)});
  return std::unexpected(
      csr_error("unsupported signing algorithm for SCEP CSR: " + std::string(foundation::debug_name(algorithm))));
}

ScepResult<Bytes> subject_name(std::string_view subject) {
  auto rdns = foundation::parse_subject_dn(subject);
  if (!rdns) {
    return std::unexpected(
        csr_error("invalid subject DN '" + std::string(subject) + "': " + foundation::to_string(rdns.error())));
  }
  Bytes name = foundation::encode_name(*rdns);
  // The name must read back as one Name (a SEQUENCE OF RDN) and nothing more.
  foundation::DerReader r(name);
  auto seq = r.read_sequence();
  if (!seq) return std::unexpected(csr_error("Name DER parse failed: " + seq.error().message));
  while (!seq->empty()) {
    auto rdn = seq->read_set_of();
    if (!rdn) return std::unexpected(csr_error("Name DER parse failed: " + rdn.error().message));
  }
  if (auto end = r.finish(); !end) return std::unexpected(csr_error("Name DER parse failed: " + end.error().message));
  return name;
}

DerResult<Bytes> challenge_password_attribute(std::string_view password) {
  auto value = foundation::der_ia5_string(password);
  if (!value) return std::unexpected(value.error());
  const Bytes values[] = {std::move(*value)};
  auto set = foundation::der_set_of(values);
  if (!set) return std::unexpected(set.error());
  return foundation::der_sequence({oid_der(oid::kChallengePassword), *set});
}

foundation::Task<ScepResult<Bytes>> build_scep_csr(std::shared_ptr<const foundation::KeyProvider2> provider,
                                                    std::string key_id, std::string subject,
                                                    std::string challenge_password) {
  auto info = co_await provider->get_key(key_id);
  if (!info) {
    const auto& e = info.error();
    if (e.variant() == foundation::KeyProviderError::Variant::KeyNotFound) {
      co_return std::unexpected(csr_error("key not found: " + e.text()));
    }
    co_return std::unexpected(csr_error("key properties unavailable: " + foundation::to_string(e)));
  }
  const auto* ec = std::get_if<foundation::EccPublicKey>(&info->public_key);
  if (!ec) co_return std::unexpected(csr_error("SCEP CSR requires an EC key (P-256 or P-384)"));
  const auto algorithm = ec->curve == foundation::EccCurve::P384 ? foundation::SigningAlgorithm::EcdsaWithSha384
                                                                 : foundation::SigningAlgorithm::EcdsaWithSha256;
  auto algorithm_id = csr_signature_algorithm(algorithm);
  if (!algorithm_id) co_return std::unexpected(std::move(algorithm_id).error());

  const Bytes spki = foundation::public_key_to_spki_der(info->public_key);
  {
    foundation::DerReader r(spki);
    auto parsed = foundation::read_spki(r);
    if (!parsed) co_return std::unexpected(csr_error("SPKI parse failed: " + parsed.error().message));
    if (auto end = r.finish(); !end) co_return std::unexpected(csr_error("SPKI parse failed: " + end.error().message));
  }

  auto name = subject_name(subject);
  if (!name) co_return std::unexpected(std::move(name).error());

  auto attribute = challenge_password_attribute(challenge_password);
  if (!attribute) {
    co_return std::unexpected(csr_error("challengePassword build failed: " + attribute.error().message));
  }
  const Bytes members[] = {std::move(*attribute)};
  auto attributes = foundation::der_set_of(members, foundation::der_tag::context(0));
  if (!attributes) co_return std::unexpected(csr_error("attributes build failed: " + attributes.error().message));

  const std::uint8_t zero[] = {0};
  const Bytes version = foundation::der_unsigned_integer(zero);
  const Bytes info_der = foundation::der_sequence({version, *name, spki, *attributes});

  const auto secrets = foundation::UsageSecrets::none();
  auto signature = co_await provider->sign(key_id, secrets, algorithm, info_der);
  if (!signature) co_return std::unexpected(csr_error("signing failed: " + foundation::to_string(signature.error())));
  const Bytes signature_der = foundation::signature_to_der_bytes(*signature);
  const Bytes bits = foundation::der_bit_string(signature_der);
  co_return foundation::der_sequence({info_der, *algorithm_id, bits});
}

}  // namespace qnl_scep
