#include "qnl_scep/cert_rep.hpp"

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kProtocol = "qnl_scep::protocol";
constexpr std::string_view kClient = "qnl_scep::client";

ScepError unexpected(std::string text) { return scep_text_error(ScepError::TextKind::UnexpectedResponse, std::move(text)); }

// The signed attributes as the signature covers them: re-tagged as a SET.
Bytes signed_attributes_as_set(const SignerInfo& si) {
  return foundation::der_element(foundation::der_tag::kSet, si.signed_attrs_contents);
}

// The first value of the attribute of that type.
std::optional<Bytes> first_value(const std::vector<Attribute>& attrs, oid::Arcs type) {
  for (const auto& a : attrs) {
    if (oid_equals(a.type, type) && !a.values.empty()) return a.values.front();
  }
  return std::nullopt;
}

// The keys the CertRep's signature may come from: the CA's, then those of carried certificates
// that the CA signed.
std::vector<Bytes> trusted_signer_keys(const SignedData& sd, const Certificate& ca) {
  std::vector<Bytes> keys{ca.spki};
  if (!sd.certificates) return keys;
  for (const auto& member : *sd.certificates) {
    auto cert = decode_certificate(member);
    if (!cert || cert->issuer != ca.subject) continue;
    auto digest = digest_of_rsa_signature(cert->signature_algorithm.oid);
    if (digest && rsa_pkcs1_verifies(ca.spki, *digest, cert->tbs, cert->signature)) keys.push_back(cert->spki);
  }
  return keys;
}

std::optional<ScepError> authenticate(const SignedData& sd, const SignerInfo& si, const std::vector<Attribute>& attrs,
                                      const Certificate& ca) {
  const auto& digest_oid = si.digest_algorithm.oid;
  const Bytes signed_over = signed_attributes_as_set(si);
  const auto keys = trusted_signer_keys(sd, ca);
  const bool verified = std::ranges::any_of(keys, [&](const Bytes& k) {
    return rsa_pkcs1_verifies(k, digest_oid, signed_over, si.signature);
  });
  if (!verified) return unexpected("CertRep signature does not verify with the CA certificate");
  if (sd.econtent) {
    auto digest = first_value(attrs, oid::kMessageDigest);
    if (!digest) return unexpected("CertRep has no messageDigest");
    foundation::DerReader r(*digest);
    auto octets = r.read_octet_string();
    const auto want = digest_by_oid(digest_oid, *sd.econtent);
    if (!octets || !r.empty() || !want || !std::ranges::equal(*octets, *want)) {
      return unexpected("CertRep messageDigest does not match its content");
    }
  }
  return std::nullopt;
}

enum class Known { PkiStatus, FailInfo, RecipientNonce, TransactionId };

struct Fields {
  std::optional<std::string> pki_status;
  std::optional<std::string> fail_info;
  std::optional<Bytes> recipient_nonce;
  std::optional<std::string> transaction_id;
};

void read_attribute(const Attribute& a, Fields& f) {
  struct Entry {
    oid::Arcs type;
    const char* decode_failure;
    const char* no_value;
    Known which;
  };
  static const Entry kEntries[] = {
      {oid::kPkiStatus, "CertRep: failed to decode pkiStatus value; ignoring", "CertRep: pkiStatus attribute has no value",
       Known::PkiStatus},
      {oid::kFailInfo, "CertRep: failed to decode failInfo value; ignoring", "CertRep: failInfo attribute has no value",
       Known::FailInfo},
      {oid::kRecipientNonce, "CertRep: failed to decode recipientNonce value; ignoring",
       "CertRep: recipientNonce attribute has no value", Known::RecipientNonce},
      {oid::kTransactionId, "CertRep: failed to decode transactionID value; ignoring",
       "CertRep: transactionID attribute has no value", Known::TransactionId},
  };
  const std::string dotted = foundation::oid_to_string(a.type);
  const Entry* e = nullptr;
  for (const auto& k : kEntries) {
    if (oid_equals(a.type, k.type)) e = &k;
  }
  if (!e) {
    TLOG_WARN(kProtocol, "CertRep signed attribute has unknown OID; ignoring", log::field("oid", dotted));
    return;
  }
  if (a.values.empty()) {
    TLOG_WARN(kProtocol, e->no_value, log::field("oid", dotted));
    return;
  }
  foundation::DerReader r(a.values.front());
  if (e->which == Known::RecipientNonce) {
    auto v = r.read_octet_string();
    if (!v) {
      TLOG_WARN(kProtocol, e->decode_failure, log::field("oid", dotted), log::error(v.error().message));
      return;
    }
    f.recipient_nonce = Bytes(v->begin(), v->end());
    return;
  }
  auto v = r.read_printable_string();
  if (!v) {
    TLOG_WARN(kProtocol, e->decode_failure, log::field("oid", dotted), log::error(v.error().message));
    return;
  }
  if (e->which == Known::PkiStatus) f.pki_status = std::move(*v);
  if (e->which == Known::FailInfo) f.fail_info = std::move(*v);
  if (e->which == Known::TransactionId) f.transaction_id = std::move(*v);
}

// The issued certificate out of the success envelope (the content-encryption key and the
// plaintext are wiped when they go out of scope).
foundation::Task<ScepResult<Bytes>> open_certificate(const SignedData& sd, ScepProviders providers,
                                                     const foundation::SecretBytes& temp_private_key) {
  if (!sd.econtent) co_return std::unexpected(unexpected("CertRep has no econtent"));
  auto info = decode_content_info(*sd.econtent);
  if (!info) co_return std::unexpected(scep_der_error(info.error()));
  auto ed = decode_enveloped_data(info->content);
  if (!ed) co_return std::unexpected(unexpected("EnvelopedData decode: " + ed.error().message));
  std::optional<KeyTransRecipientInfo> ktri;
  for (const auto& r : ed->recipient_infos) {
    auto k = decode_key_trans_recipient(r);
    if (!k) co_return std::unexpected(unexpected("EnvelopedData decode: " + k.error().message));
    if (*k) {
      ktri = std::move(**k);
      break;
    }
  }
  if (!ktri) co_return std::unexpected(unexpected("no KTRI in CertRep"));
  auto cek = co_await providers.rsa->decrypt_pkcs1(temp_private_key.view(), ktri->encrypted_key);
  if (!cek) co_return std::unexpected(scep_provider_error(std::move(cek).error()));
  auto cipher = content_encryption_cipher(ed->content_encryption_algorithm.oid);
  if (!cipher) co_return std::unexpected(std::move(cipher).error());
  auto iv = aes_cbc_iv(ed->content_encryption_algorithm);
  if (!iv) co_return std::unexpected(std::move(iv).error());
  if (!ed->encrypted_content) co_return std::unexpected(unexpected("no encrypted content"));
  auto plain = co_await providers.cipher->decrypt(cipher_algorithm(*cipher), foundation::CipherMode::Cbc, cek->view(),
                                                  *iv, *ed->encrypted_content);
  if (!plain) co_return std::unexpected(scep_provider_error(std::move(plain).error()));
  const foundation::SecretBytes plaintext = foundation::SecretBytes::take(std::move(*plain));
  co_return certificate_from_degenerate_pkcs7(plaintext.view());
}

}  // namespace

foundation::Task<ScepResult<CertRep>> parse_cert_rep(Bytes body, ScepProviders providers,
                                                     const foundation::SecretBytes& temp_private_key,
                                                     CertRepTrust trust) {
  auto info = decode_content_info(body);
  if (!info) co_return std::unexpected(scep_der_error(info.error()));
  auto sd = decode_signed_data(info->content);
  if (!sd) co_return std::unexpected(unexpected("SignedData decode: " + sd.error().message));
  if (sd->signer_infos.empty()) co_return std::unexpected(unexpected("no SignerInfo in CertRep"));
  const SignerInfo& si = sd->signer_infos.front();
  if (!si.signed_attrs) co_return std::unexpected(unexpected("CertRep missing signed attributes"));
  std::vector<Attribute> attrs;
  for (const auto& member : *si.signed_attrs) {
    auto a = decode_attribute(member);
    if (!a) co_return std::unexpected(unexpected("SignedData decode: " + a.error().message));
    attrs.push_back(std::move(*a));
  }
  if (auto refused = authenticate(*sd, si, attrs, *trust.ca)) co_return std::unexpected(std::move(*refused));

  Fields fields;
  for (const auto& a : attrs) read_attribute(a, fields);
  CertRep rep;
  rep.status = PkiStatus::from_wire(fields.pki_status.value_or(""));
  if (fields.fail_info) rep.fail_info = FailInfo::from_wire(*fields.fail_info);
  rep.recipient_nonce = std::move(fields.recipient_nonce);
  rep.transaction_id = std::move(fields.transaction_id);
  if (rep.status.kind != PkiStatus::Kind::Success) co_return rep;

  rep.fail_info.reset();
  auto cert = co_await open_certificate(*sd, providers, temp_private_key);
  if (!cert) co_return std::unexpected(std::move(cert).error());
  auto issued = decode_certificate(*cert);
  if (!issued) co_return std::unexpected(unexpected("issued certificate does not parse: " + issued.error().message));
  if (issued->spki != trust.device_spki) co_return std::unexpected(unexpected("issued certificate is not for the device key"));
  if (issued->issuer != trust.ca->subject) {
    co_return std::unexpected(unexpected("issued certificate is not issued by the CA"));
  }
  rep.certificate = std::move(*cert);
  co_return rep;
}

ScepResult<Bytes> enrollment_outcome(ScepResult<CertRep> reply, foundation::ByteView sender_nonce,
                                     std::string_view transaction_id) {
  if (!reply) return std::unexpected(std::move(reply).error());
  if (!reply->recipient_nonce) return std::unexpected(unexpected("CertRep is missing recipientNonce"));
  if (!std::ranges::equal(*reply->recipient_nonce, sender_nonce)) {
    return std::unexpected(unexpected("CertRep recipientNonce mismatch: expected " + lower_hex(sender_nonce) + ", got " +
                                      lower_hex(*reply->recipient_nonce)));
  }
  switch (reply->status.kind) {
    case PkiStatus::Kind::Success:
      TLOG_INFO(kClient, "SCEP enrollment succeeded", log::field("transaction_id", transaction_id));
      return std::move(*reply->certificate);
    case PkiStatus::Kind::Pending:
      return std::unexpected(ScepError(ScepError::Pending{std::string(transaction_id)}));
    case PkiStatus::Kind::Failure:
      return std::unexpected(ScepError(ScepError::EnrollmentFailed{reply->status, reply->fail_info}));
    case PkiStatus::Kind::Unknown:
      break;
  }
  return std::unexpected(unexpected("unknown pkiStatus: " + reply->status.text));
}

}  // namespace qnl_scep
