#include "foundation/crypto_providers.hpp"

#include <array>

namespace foundation {

namespace {

template <class T>
Task<CryptoResult<T>> random_le(const RandomProvider& p) {
  std::array<std::uint8_t, sizeof(T)> buf{};
  auto filled = co_await p.fill_random(buf);
  if (!filled) co_return std::unexpected(std::move(filled.error()));
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | buf[i]);
  co_return v;
}

}  // namespace

Task<CryptoResult<std::uint16_t>> RandomProvider::random_u16() const { return random_le<std::uint16_t>(*this); }
Task<CryptoResult<std::uint32_t>> RandomProvider::random_u32() const { return random_le<std::uint32_t>(*this); }
Task<CryptoResult<std::uint64_t>> RandomProvider::random_u64() const { return random_le<std::uint64_t>(*this); }
Task<CryptoResult<unsigned __int128>> RandomProvider::random_u128() const {
  return random_le<unsigned __int128>(*this);
}

Task<CryptoResult<void>> VerifierProvider::verify_raw(const PublicKey& key, ByteView message, DigestAlgorithm digest,
                                                      ByteView signature) const {
  std::expected<Signature, SignatureError> built = std::unexpected(SignatureError::malformed());
  if (std::holds_alternative<PqcPublicKey>(key)) {
    built = signature_from_raw_pqc(signature);
  } else if (std::holds_alternative<RsaPublicKey>(key)) {
    built = signature_from_raw(signature);
  } else {
    built = signature_from_fixed(signature);
  }
  if (!built) {
    co_return std::unexpected(
        CryptoError::unsupported_signature(ProviderKind::Verifier, "unknown format: " + to_string(built.error())));
  }
  co_return co_await verify(key, message, digest, *built);
}

}  // namespace foundation
