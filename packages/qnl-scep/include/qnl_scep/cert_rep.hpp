#pragma once
// The CA's answer to a PKCSReq: the CertRep is authenticated first (its signer's signature must
// verify with the CA certificate of GetCACert, or with a certificate it carries that the CA
// signed, with a SHA-1 or SHA-2 digest; its messageDigest must match its content), then its SCEP attributes are read leniently
// (an attribute that does not decode is logged and skipped), and on success the certificate is
// taken out of the envelope encrypted to the temporary signer. An issued certificate must carry
// the device key and name the CA as its issuer.

#include <optional>
#include <string>

#include "qnl_scep/message.hpp"

namespace qnl_scep {

struct CertRep {
  std::optional<Bytes> certificate;  // DER, present exactly on success
  PkiStatus status;
  std::optional<FailInfo> fail_info;  // never on success
  std::optional<Bytes> recipient_nonce;
  std::optional<std::string> transaction_id;
};

// What the reply is checked against.
struct CertRepTrust {
  const Certificate* ca = nullptr;
  Bytes device_spki;  // the device key's SubjectPublicKeyInfo DER
};

foundation::Task<ScepResult<CertRep>> parse_cert_rep(Bytes body, ScepProviders providers,
                                                     const foundation::SecretBytes& temp_private_key,
                                                     CertRepTrust trust);

// Ties the reply to the request by its recipientNonce, then: the certificate on success, Pending
// with the request's transaction identifier, EnrollmentFailed, or "unknown pkiStatus: <text>".
ScepResult<Bytes> enrollment_outcome(ScepResult<CertRep> reply, foundation::ByteView sender_nonce,
                                     std::string_view transaction_id);

// Signature checks of the CertRep (SHA-1 and SHA-2 digests, RSA PKCS #1 v1.5), through the crypto
// library. The digest of `data` under a digest algorithm identifier; nothing for an unknown one.
std::optional<Bytes> digest_by_oid(std::span<const std::uint64_t> oid, foundation::ByteView data);
// The digest algorithm of sha1/sha256/sha384/sha512WithRSAEncryption.
std::optional<std::vector<std::uint64_t>> digest_of_rsa_signature(std::span<const std::uint64_t> signature_oid);
// Whether `signature` is RSA PKCS #1 v1.5 over `message` with that digest by the key of `spki`.
bool rsa_pkcs1_verifies(foundation::ByteView spki, std::span<const std::uint64_t> digest_oid,
                        foundation::ByteView message, foundation::ByteView signature);

}  // namespace qnl_scep
