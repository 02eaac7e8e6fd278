#include "qnl_scep/readers.hpp"

#include "foundation/public_key.hpp"
#include "qnl_scep/vocabulary.hpp"

namespace qnl_scep {

namespace {
using TK = ScepError::TextKind;
ScepError ca_error(std::string t) { return scep_text_error(TK::CaCert, std::move(t)); }
ScepError unexpected_response(std::string t) { return scep_text_error(TK::UnexpectedResponse, std::move(t)); }

// The RSA key of an SPKI, or the reason it is not one.
std::expected<foundation::RsaPublicComponents, std::string> load_rsa_spki(ByteView spki) {
  foundation::DerReader r(spki);
  auto parsed = foundation::read_spki(r);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!r.empty()) return std::unexpected("trailing data after SubjectPublicKeyInfo");
  const auto& alg = parsed->first.oid;
  if (!oid_equals(alg, oid::kRsaEncryption) && !oid_equals(alg, oid::kRsassaPss)) {
    return std::unexpected("not an RSA key (algorithm " + foundation::oid_to_string(alg) + ")");
  }
  foundation::DerReader key(parsed->second);
  auto seq = key.read_sequence();
  if (!seq) return std::unexpected(seq.error().message);
  auto n = seq->read_unsigned_integer();
  if (!n) return std::unexpected(n.error().message);
  auto e = seq->read_unsigned_integer();
  if (!e) return std::unexpected(e.error().message);
  if (!seq->empty() || !key.empty()) return std::unexpected("trailing data after RSAPublicKey");
  std::size_t bits = n->size() * 8;
  for (std::uint8_t top = (*n)[0]; bits && !(top & 0x80); top <<= 1) --bits;
  if (bits < 2048 || bits > 8192) {
    return std::unexpected("RSA modulus of " + std::to_string(bits) + " bits (2048 to 8192 accepted)");
  }
  if (e->size() == 1 && (*e)[0] < 3) return std::unexpected("invalid RSA public exponent");
  if (((*e)[e->size() - 1] & 1) == 0) return std::unexpected("invalid RSA public exponent");
  std::uint32_t exponent = 0;
  const std::size_t from = e->size() > 4 ? e->size() - 4 : 0;
  for (std::size_t i = from; i < e->size(); ++i) exponent = (exponent << 8) | (*e)[i];
  return foundation::RsaPublicComponents{std::move(*n), exponent};
}
}  // namespace

ScepError scep_text_error(ScepError::TextKind kind, std::string text) {
  return ScepError(ScepError::Text{kind, std::move(text)});
}
ScepError scep_der_error(const foundation::DerError& e) {
  return ScepError(ScepError::Der{qnl_error::Error(e.message)});
}
ScepError scep_provider_error(foundation::CryptoError e) { return ScepError(ScepError::Provider{std::move(e)}); }

ScepResult<foundation::RsaPublicComponents> ca_rsa_public_key(const Certificate& ca) {
  // The certificate keeps its SubjectPublicKeyInfo as DER already, so the encoding step of the
  // key cannot fail here.
  auto key = load_rsa_spki(ca.spki);
  if (!key) return std::unexpected(ca_error("CA RSA public key parse (is it RSA?): " + key.error()));
  return std::move(*key);
}

foundation::CipherAlgorithm cipher_algorithm(ContentCipher c) {
  return c == ContentCipher::Aes128Cbc ? foundation::CipherAlgorithm::Aes128 : foundation::CipherAlgorithm::Aes256;
}

ScepResult<ContentCipher> content_encryption_cipher(std::span<const std::uint64_t> algorithm) {
  const std::string dotted = foundation::oid_to_string(algorithm);
  if (dotted == "2.16.840.1.101.3.4.1.2") return ContentCipher::Aes128Cbc;
  if (dotted == "2.16.840.1.101.3.4.1.42") return ContentCipher::Aes256Cbc;
  return std::unexpected(unexpected_response("unsupported content encryption algorithm: " + dotted));
}

ScepResult<Bytes> aes_cbc_iv(const AlgorithmIdentifier& algorithm) {
  if (!algorithm.parameters) return std::unexpected(unexpected_response("AES-CBC AlgorithmIdentifier has no parameters"));
  foundation::DerReader r(*algorithm.parameters);
  auto iv = r.read_octet_string();
  if (!iv) return std::unexpected(unexpected_response("IV decode: " + iv.error().message));
  if (iv->size() != 16) {
    return std::unexpected(unexpected_response("AES-CBC IV must be 16 bytes, got " + std::to_string(iv->size())));
  }
  return Bytes(iv->begin(), iv->end());
}

ScepResult<Bytes> certificate_from_degenerate_pkcs7(ByteView der) {
  DerResult<SignedData> sd = std::unexpected(foundation::DerError{});
  if (auto ci = decode_content_info(der)) {
    sd = decode_signed_data(ci->content);
    if (!sd) return std::unexpected(unexpected_response("inner SignedData decode: " + sd.error().message));
  } else {
    sd = decode_signed_data(der);
    if (!sd) return std::unexpected(unexpected_response("SignedData decode: " + sd.error().message));
  }
  if (!sd->certificates) return std::unexpected(unexpected_response("degenerate PKCS#7 has no certificates field"));
  if (sd->certificates->empty()) {
    return std::unexpected(unexpected_response("degenerate PKCS#7 certificates field is empty"));
  }
  // Members are whole encodings already; re-reading checks that the first is one DER element.
  const Bytes& first = sd->certificates->front();
  foundation::DerReader r(first);
  auto el = r.read_any();
  if (!el) return std::unexpected(unexpected_response("certificate DER encode: " + el.error().message));
  return first;
}

}  // namespace qnl_scep
