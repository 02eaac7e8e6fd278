// DER: a SubjectPublicKeyInfo read into a public key (EC, RSA, ML-DSA), the raw key forms, and
// the INTEGER pair of an ECDSA signature.
#include "foundation/der.hpp"
#include "foundation/public_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  foundation::ByteView der(data, size);
  if (auto key = foundation::public_key_from_spki_der(der)) {
    (void)foundation::public_key_to_spki_der(*key);
    (void)foundation::public_key_spec(*key);
  }
  (void)foundation::public_key_from_raw(der);
  (void)foundation::decode_der_integer_pair(der);
  return 0;
}
