#include "qnl_tpm/algorithms.hpp"

#include <array>
#include <utility>

#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm {

namespace {
constexpr std::array<std::string_view, 9> kTpmHashDebug = {
    "Sha1", "Sha256", "Sha384", "Sha512", "Sm3_256", "Sha3_256", "Sha3_384", "Sha3_512", "Null"};
constexpr std::array<std::uint16_t, 9> kTpmHashIds = {0x0004, 0x000B, 0x000C, 0x000D, 0x0012,
                                                      0x0027, 0x0028, 0x0029, 0x0010};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 40> kAlgNames = {{
    {0x0001, "Rsa"},       {0x0003, "Tdes"},          {0x0004, "Sha1"},
    {0x0005, "Hmac"},      {0x0006, "Aes"},           {0x0007, "Mgf1"},
    {0x0008, "KeyedHash"}, {0x000A, "Xor"},           {0x000B, "Sha256"},
    {0x000C, "Sha384"},    {0x000D, "Sha512"},        {0x0010, "Null"},
    {0x0012, "Sm3_256"},   {0x0013, "Sm4"},           {0x0014, "RsaSsa"},
    {0x0015, "RsaEs"},     {0x0016, "RsaPss"},        {0x0017, "Oaep"},
    {0x0018, "EcDsa"},     {0x0019, "EcDh"},          {0x001A, "EcDaa"},
    {0x001B, "Sm2"},       {0x001C, "EcSchnorr"},     {0x001D, "EcMqv"},
    {0x0020, "Kdf1Sp800_56a"}, {0x0021, "Kdf2"},      {0x0022, "Kdf1Sp800_108"},
    {0x0023, "Ecc"},       {0x0025, "SymCipher"},     {0x0026, "Camellia"},
    {0x0027, "Sha3_256"},  {0x0028, "Sha3_384"},      {0x0029, "Sha3_512"},
    {0x003F, "Cmac"},      {0x0040, "Ctr"},           {0x0041, "Ofb"},
    {0x0042, "Cbc"},       {0x0043, "Cfb"},           {0x0044, "Ecb"},
    {0x0000, ""},
}};
}  // namespace


std::expected<DigestAlgorithm, std::string> digest_algorithm(SignatureAlgorithm a) {
  using S = SignatureAlgorithm;
  using D = DigestAlgorithm;
  switch (a) {
    case S::RsaWithSha256: case S::RsaPssWithSha256: case S::EcdsaWithSha256: case S::EcdaaWithSha256:
      return D::Sha256;
    case S::RsaWithSha224: case S::RsaPssWithSha224:
      return D::Sha224;
    case S::RsaWithSha384: case S::RsaPssWithSha384: case S::EcdsaWithSha384: case S::EcdaaWithSha384:
      return D::Sha384;
    case S::RsaWithSha512: case S::RsaPssWithSha512: case S::EcdsaWithSha512: case S::EcdaaWithSha512:
      return D::Sha512;
    case S::MlDsa44: case S::MlDsa65: case S::MlDsa87:
      return D::None;
    default:
      return std::unexpected("unsupported signing algorithm mapping: " + std::string(foundation::to_string(a)));
  }
}

std::string_view debug_name(TpmHashAlgorithm h) { return kTpmHashDebug.at(static_cast<std::size_t>(h)); }
void render(DiagWriter& w, TpmHashAlgorithm h) { w.raw(debug_name(h)); }
std::uint16_t tpm_alg_id(TpmHashAlgorithm h) { return kTpmHashIds.at(static_cast<std::size_t>(h)); }

std::optional<TpmHashAlgorithm> tpm_hash_from_alg_id(std::uint16_t id) {
  for (std::size_t i = 0; i < kTpmHashIds.size(); ++i) {
    if (kTpmHashIds[i] == id) return static_cast<TpmHashAlgorithm>(i);
  }
  return std::nullopt;
}

std::expected<TpmHashAlgorithm, std::string> to_tpm_hash_algorithm(DigestAlgorithm d) {
  using D = DigestAlgorithm;
  using H = TpmHashAlgorithm;
  switch (d) {
    case D::Sha1: return H::Sha1;
    case D::Sha256: return H::Sha256;
    case D::Sha384: return H::Sha384;
    case D::Sha512: return H::Sha512;
    case D::Sm3_256: return H::Sm3_256;
    case D::Sha3_256: return H::Sha3_256;
    case D::Sha3_384: return H::Sha3_384;
    case D::Sha3_512: return H::Sha3_512;
    default: return std::unexpected("Unsupported digest algorithm: " + std::string(foundation::debug_name(d)));
  }
}

std::optional<DigestAlgorithm> digest_from_tpm_alg_id(std::uint16_t id) {
  using D = DigestAlgorithm;
  switch (id) {
    case 0x0004: return D::Sha1;
    case 0x000B: return D::Sha256;
    case 0x000C: return D::Sha384;
    case 0x000D: return D::Sha512;
    case 0x0012: return D::Sm3_256;
    case 0x0027: return D::Sha3_256;
    case 0x0028: return D::Sha3_384;
    case 0x0029: return D::Sha3_512;
    default: return std::nullopt;
  }
}

std::optional<std::string_view> tpm_algorithm_name(std::uint16_t id) {
  for (const auto& [k, v] : kAlgNames) {
    if (k == id && !v.empty()) return v;
  }
  return std::nullopt;
}

}  // namespace qnl_tpm
