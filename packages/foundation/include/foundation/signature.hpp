#pragma once
// The signature value that crosses the provider interfaces, and the conversions between the
// ECDSA forms (fixed-width r||s, the pair r and s, DER ECDSA-Sig-Value).

#include <expected>
#include <utility>

#include "foundation/crypto_error.hpp"
#include "foundation/der.hpp"

namespace foundation {

class Signature {
 public:
  enum class Form : std::uint8_t { Rsa, Pqc, Raw, Ecdsa };

  // An empty raw signature (what a default-made result holds).
  Signature() : form_(Form::Raw) {}
  static Signature rsa(Bytes bytes) { return Signature(Form::Rsa, std::move(bytes), {}); }
  static Signature pqc(Bytes bytes) { return Signature(Form::Pqc, std::move(bytes), {}); }
  static Signature raw(Bytes bytes) { return Signature(Form::Raw, std::move(bytes), {}); }
  static Signature ecdsa(Bytes r, Bytes s) { return Signature(Form::Ecdsa, std::move(r), std::move(s)); }

  Form form() const { return form_; }
  // The bytes of the raw forms.
  const Bytes& bytes() const { return a_; }
  // r and s of the ECDSA form.
  const Bytes& r() const { return a_; }
  const Bytes& s() const { return b_; }

  friend bool operator==(const Signature&, const Signature&) = default;

 private:
  Signature(Form f, Bytes a, Bytes b) : form_(f), a_(std::move(a)), b_(std::move(b)) {}
  Form form_;
  Bytes a_;
  Bytes b_;
};

// Left-fills an ECDSA component to 32, 48 or 66 bytes by its length alone.
Bytes pad_ecdsa_component(ByteView v);
// DER ECDSA-Sig-Value to (r, s), each padded.
std::expected<std::pair<Bytes, Bytes>, SignatureError> ecdsa_der_to_parts(ByteView der);
// Fixed-width (64, 96, 132 bytes) split in halves; other non-empty lengths read as DER.
std::expected<std::pair<Bytes, Bytes>, SignatureError> ecdsa_signature_to_parts(ByteView bytes);
Bytes ecdsa_parts_to_raw(ByteView r, ByteView s);
Bytes ecdsa_parts_to_der(ByteView r, ByteView s);

Signature signature_from_raw(ByteView bytes);
Signature signature_from_raw_pqc(ByteView bytes);
std::expected<Signature, SignatureError> signature_from_fixed(ByteView bytes);
std::expected<Signature, SignatureError> signature_from_der(ByteView der);
// Raw forms: their bytes; ECDSA: the DER ECDSA-Sig-Value.
Bytes signature_to_der_bytes(const Signature& sig);
// Raw forms: their bytes; ECDSA: r||s as held (the JWS form).
Bytes signature_to_fixed_bytes(const Signature& sig);

}  // namespace foundation
