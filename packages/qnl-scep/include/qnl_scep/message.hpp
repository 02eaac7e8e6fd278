#pragma once
// The PKCSReq message: the PKCS #10 request encrypted to the CA (EnvelopedData: RSA PKCS #1 v1.5
// key transport, AES-256-CBC content) inside a SignedData signed by a temporary RSA signer made
// for one enrollment, with exactly five signed attributes (contentType, messageDigest,
// messageType "19", senderNonce, transactionID) in DER order.

#include <memory>
#include <string_view>

#include "foundation/crypto_providers.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_scep/readers.hpp"

namespace qnl_scep {

// The temporary signer: a new RSA-2048 key (PKCS #8, wiped when released) and its self-signed
// certificate. The CA encrypts its reply to this key.
struct TempSigner {
  foundation::SecretBytes private_key;
  Certificate certificate;
};
foundation::Task<ScepResult<TempSigner>> make_temp_signer(std::shared_ptr<const foundation::RsaEncryptProvider> rsa);

// The primitive providers one enrollment uses.
struct ScepProviders {
  std::shared_ptr<const foundation::RsaEncryptProvider> rsa;
  std::shared_ptr<const foundation::SymmetricCipherProvider> cipher;
  std::shared_ptr<const foundation::RandomProvider> random;
  // The software implementations.
  static ScepProviders software();
};

struct PkcsReqInput {
  const Certificate* ca = nullptr;
  foundation::RsaPublicComponents ca_key;
  Bytes csr;
  std::string transaction_id;
  Bytes sender_nonce;  // 16 bytes
  const TempSigner* signer = nullptr;
};
foundation::Task<ScepResult<Bytes>> build_pkcsreq(PkcsReqInput input, ScepProviders providers);

// EnvelopedData (version 0, one KeyTransRecipientInfo naming the CA's issuer and serial).
ScepResult<Bytes> build_enveloped_data(const Certificate& ca, ByteView encrypted_key, ByteView iv,
                                       ByteView ciphertext);
// ContentInfo { type, [0] EXPLICIT inner } where `inner` must be one DER element.
ScepResult<Bytes> wrap_content_info(std::span<const std::uint64_t> type, ByteView inner);

// Attributes holding one value each; failures are CmsBuild errors.
ScepResult<Bytes> oid_attribute(std::span<const std::uint64_t> type, std::span<const std::uint64_t> value);
ScepResult<Bytes> octet_string_attribute(std::span<const std::uint64_t> type, ByteView octets);
ScepResult<Bytes> message_digest_attribute(ByteView content);
// "PrintableString '<text>': <reason>" for a character outside the PrintableString alphabet.
ScepResult<Bytes> printable_string_attribute(std::span<const std::uint64_t> type, std::string_view text);

}  // namespace qnl_scep
