#include "foundation/signature.hpp"

#include "foundation/public_key.hpp"

namespace foundation {

Bytes pad_ecdsa_component(ByteView v) {
  std::size_t target = v.size();
  if (v.size() < 32) {
    target = 32;
  } else if (v.size() > 32 && v.size() < 48) {
    target = 48;
  } else if (v.size() > 48 && v.size() < 66) {
    target = 66;
  }
  Bytes out(target - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

std::expected<std::pair<Bytes, Bytes>, SignatureError> ecdsa_der_to_parts(ByteView der) {
  auto pair = decode_der_integer_pair(der);
  if (!pair) return std::unexpected(SignatureError::asn1(pair.error()));
  return std::pair{pad_ecdsa_component(pair->first), pad_ecdsa_component(pair->second)};
}

std::expected<std::pair<Bytes, Bytes>, SignatureError> ecdsa_signature_to_parts(ByteView bytes) {
  if (bytes.empty()) return std::unexpected(SignatureError::malformed());
  if (bytes.size() == 64 || bytes.size() == 96 || bytes.size() == 132) {
    const std::size_t half = bytes.size() / 2;
    return std::pair{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)),
                     Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end())};
  }
  return ecdsa_der_to_parts(bytes);
}

Bytes ecdsa_parts_to_raw(ByteView r, ByteView s) {
  Bytes out(r.begin(), r.end());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes ecdsa_parts_to_der(ByteView r, ByteView s) {
  return der_sequence({der_unsigned_integer(r), der_unsigned_integer(s)});
}

Signature signature_from_raw(ByteView bytes) { return Signature::rsa(Bytes(bytes.begin(), bytes.end())); }
Signature signature_from_raw_pqc(ByteView bytes) { return Signature::pqc(Bytes(bytes.begin(), bytes.end())); }

std::expected<Signature, SignatureError> signature_from_fixed(ByteView bytes) {
  auto parts = ecdsa_signature_to_parts(bytes);
  if (!parts) return std::unexpected(parts.error());
  return Signature::ecdsa(std::move(parts->first), std::move(parts->second));
}

std::expected<Signature, SignatureError> signature_from_der(ByteView der) {
  auto parts = ecdsa_der_to_parts(der);
  if (!parts) return std::unexpected(parts.error());
  return Signature::ecdsa(std::move(parts->first), std::move(parts->second));
}

Bytes signature_to_der_bytes(const Signature& sig) {
  if (sig.form() == Signature::Form::Ecdsa) return ecdsa_parts_to_der(sig.r(), sig.s());
  return sig.bytes();
}

Bytes signature_to_fixed_bytes(const Signature& sig) {
  if (sig.form() == Signature::Form::Ecdsa) return ecdsa_parts_to_raw(sig.r(), sig.s());
  return sig.bytes();
}

}  // namespace foundation
