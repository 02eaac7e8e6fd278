#include "qnl_scep/message.hpp"

#include <exception>

#include "qnl_runtime/runtime.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"
#include "qnl_aws_lc_prov/self_signed.hpp"
#include "qnl_aws_lc_prov/symmetric.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace {

ScepError cms_error(std::string text) { return scep_text_error(ScepError::TextKind::CmsBuild, std::move(text)); }

// Attribute { type, SET { value } }.
ScepResult<Bytes> one_value_attribute(std::span<const std::uint64_t> type, Bytes value) {
  const Bytes values[] = {std::move(value)};
  auto set = foundation::der_set_of(values);
  if (!set) return std::unexpected(cms_error("attribute value set: " + set.error().message));
  return foundation::der_sequence({oid_der(type), *set});
}

Bytes algorithm_id(std::span<const std::uint64_t> type) { return foundation::der_sequence({oid_der(type)}); }
Bytes algorithm_id_null(std::span<const std::uint64_t> type) {
  return foundation::der_sequence({oid_der(type), foundation::der_null()});
}

Bytes small_integer(std::uint8_t v) {
  const std::uint8_t b[] = {v};
  return foundation::der_unsigned_integer(b);
}

}  // namespace

ScepProviders ScepProviders::software() {
  return {qnl_aws_lc_prov::new_aws_lc_rsa_encrypt_provider(), qnl_aws_lc_prov::new_aws_lc_symmetric_cipher_provider(),
          qnl_aws_lc_prov::new_aws_lc_random_provider()};
}

ScepResult<Bytes> oid_attribute(std::span<const std::uint64_t> type, std::span<const std::uint64_t> value) {
  auto v = foundation::der_oid(value);
  if (!v) return std::unexpected(cms_error("encode OID value: " + v.error().message));
  return one_value_attribute(type, std::move(*v));
}

ScepResult<Bytes> octet_string_attribute(std::span<const std::uint64_t> type, ByteView octets) {
  return one_value_attribute(type, foundation::der_octet_string(octets));
}

ScepResult<Bytes> message_digest_attribute(ByteView content) {
  const Bytes digest = sha256(content);
  return octet_string_attribute(oid::kMessageDigest, digest);
}

ScepResult<Bytes> printable_string_attribute(std::span<const std::uint64_t> type, std::string_view text) {
  auto v = foundation::der_printable_string(text);
  if (!v) return std::unexpected(cms_error("PrintableString '" + std::string(text) + "': " + v.error().message));
  return one_value_attribute(type, std::move(*v));
}

ScepResult<Bytes> wrap_content_info(std::span<const std::uint64_t> type, ByteView inner) {
  foundation::DerReader r(inner);
  auto el = r.read_any();
  if (!el) return std::unexpected(cms_error("ContentInfo content: " + el.error().message));
  if (auto end = r.finish(); !end) return std::unexpected(cms_error("ContentInfo content: " + end.error().message));
  return foundation::der_sequence({oid_der(type), foundation::der_explicit(0, inner)});
}

ScepResult<Bytes> build_enveloped_data(const Certificate& ca, ByteView encrypted_key, ByteView iv,
                                       ByteView ciphertext) {
  const Bytes rid = foundation::der_sequence({ca.issuer, ca.serial});
  const Bytes recipient = foundation::der_sequence(
      {small_integer(0), rid, algorithm_id_null(oid::kRsaEncryption), foundation::der_octet_string(encrypted_key)});
  const Bytes recipients_in[] = {recipient};
  auto recipients = foundation::der_set_of(recipients_in);
  if (!recipients) return std::unexpected(scep_der_error(recipients.error()));
  const Bytes content_algorithm = foundation::der_sequence({oid_der(oid::kAes256Cbc), foundation::der_octet_string(iv)});
  const Bytes encrypted_content = foundation::der_element(foundation::der_tag::context(0, false), ciphertext);
  const Bytes content_info = foundation::der_sequence({oid_der(oid::kData), content_algorithm, encrypted_content});
  return foundation::der_sequence({small_integer(0), *recipients, content_info});
}

foundation::Task<ScepResult<TempSigner>> make_temp_signer(std::shared_ptr<const foundation::RsaEncryptProvider> rsa) {
  auto key = co_await rsa->generate_key_pair();
  if (!key) co_return std::unexpected(scep_provider_error(std::move(key).error()));
  auto work = [copy = key->private_key_pkcs8.clone()]() mutable {
    return qnl_aws_lc_prov::self_signed_certificate_from_pkcs8(std::move(copy));
  };
  std::expected<Bytes, std::string> der = std::unexpected(std::string());
  std::string task_failure;
  try {
    der = co_await qnl_runtime::spawn_blocking(std::move(work));
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  if (!task_failure.empty()) co_return std::unexpected(cms_error("temp cert task: " + task_failure));
  if (!der) co_return std::unexpected(cms_error("temp cert: " + der.error()));
  auto cert = decode_certificate(*der);
  if (!cert) co_return std::unexpected(cms_error("temp cert DER parse: " + cert.error().message));
  co_return TempSigner{std::move(key->private_key_pkcs8), std::move(*cert)};
}

foundation::Task<ScepResult<Bytes>> build_pkcsreq(PkcsReqInput input, ScepProviders providers) {
  const Certificate& ca = *input.ca;
  const TempSigner& signer = *input.signer;

  // Content encryption.
  foundation::SecretBytes cek(32);
  Bytes iv(16);
  {
    auto filled = co_await providers.random->fill_random(cek.mut_view());
    if (!filled) co_return std::unexpected(scep_provider_error(std::move(filled).error()));
  }
  {
    auto filled = co_await providers.random->fill_random(iv);
    if (!filled) co_return std::unexpected(scep_provider_error(std::move(filled).error()));
  }
  auto ciphertext = co_await providers.cipher->encrypt(foundation::CipherAlgorithm::Aes256,
                                                       foundation::CipherMode::Cbc, cek.view(), iv, input.csr);
  if (!ciphertext) co_return std::unexpected(scep_provider_error(std::move(ciphertext).error()));

  // Key transport to the CA.
  auto encrypted_key = co_await providers.rsa->encrypt_pkcs1(input.ca_key, cek.view());
  cek.release();
  if (!encrypted_key) co_return std::unexpected(scep_provider_error(std::move(encrypted_key).error()));

  auto enveloped = build_enveloped_data(ca, *encrypted_key, iv, *ciphertext);
  if (!enveloped) co_return std::unexpected(std::move(enveloped).error());
  auto enveloped_info = wrap_content_info(oid::kEnvelopedData, *enveloped);
  if (!enveloped_info) co_return std::unexpected(std::move(enveloped_info).error());
  const Bytes econtent = foundation::der_octet_string(*enveloped_info);

  // Signed attributes, sorted into one SET OF.
  std::vector<Bytes> attributes;
  for (auto attribute : {oid_attribute(oid::kContentType, oid::kData), message_digest_attribute(*enveloped_info),
                         printable_string_attribute(oid::kMessageType, kMessageTypePkcsReq),
                         octet_string_attribute(oid::kSenderNonce, input.sender_nonce),
                         printable_string_attribute(oid::kTransactionId, input.transaction_id)}) {
    if (!attribute) co_return std::unexpected(std::move(attribute).error());
    attributes.push_back(std::move(*attribute));
  }
  auto signed_set = foundation::der_set_of(attributes);
  if (!signed_set) co_return std::unexpected(scep_der_error(signed_set.error()));

  auto work = [key = signer.private_key.clone(), message = *signed_set]() {
    return qnl_aws_lc_prov::sign_rsa(key.view(), foundation::SigningAlgorithm::RsaWithSha256, message);
  };
  foundation::CryptoResult<Bytes> signature = Bytes{};
  std::string task_failure;
  try {
    signature = co_await qnl_runtime::spawn_blocking(std::move(work));
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  if (!task_failure.empty()) co_return std::unexpected(cms_error("signature task: " + task_failure));
  if (!signature) co_return std::unexpected(cms_error("RSA PKCS#1v15 sign: " + foundation::to_string(signature.error())));

  // The same SET under [0] IMPLICIT.
  Bytes signed_attrs = *signed_set;
  signed_attrs[0] = foundation::der_tag::context(0);
  const Bytes sid = foundation::der_sequence({signer.certificate.issuer, signer.certificate.serial});
  const Bytes signer_info =
      foundation::der_sequence({small_integer(1), sid, algorithm_id(oid::kSha256), signed_attrs,
                                algorithm_id_null(oid::kRsaEncryption), foundation::der_octet_string(*signature)});

  const Bytes digest_in[] = {algorithm_id(oid::kSha256)};
  const Bytes certs_in[] = {signer.certificate.der};
  const Bytes signers_in[] = {signer_info};
  auto digests = foundation::der_set_of(digest_in);
  auto certificates = foundation::der_set_of(certs_in, foundation::der_tag::context(0));
  auto signers = foundation::der_set_of(signers_in);
  if (!digests || !certificates || !signers) {
    const auto& e = !digests ? digests.error() : !certificates ? certificates.error() : signers.error();
    co_return std::unexpected(scep_der_error(e));
  }
  const Bytes encap = foundation::der_sequence({oid_der(oid::kData), foundation::der_explicit(0, econtent)});
  const Bytes signed_data = foundation::der_sequence({small_integer(1), *digests, encap, *certificates, *signers});
  co_return wrap_content_info(oid::kSignedData, signed_data);
}

}  // namespace qnl_scep
