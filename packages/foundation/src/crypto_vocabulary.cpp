#include "foundation/crypto_vocabulary.hpp"
#include "foundation/crypto_vocabulary_diag.hpp"

#include <array>
#include <cctype>

namespace foundation {

namespace {

struct Names {
  std::string_view text;
  std::string_view debug;
};

constexpr std::array<Names, kSigningAlgorithmCount> kSigning{{
    {"rsa256", "RsaWithSha256"},
    {"rsa224", "RsaWithSha224"},
    {"rsa384", "RsaWithSha384"},
    {"rsa512", "RsaWithSha512"},
    {"rsa-pss-sha224", "RsaPssWithSha224"},
    {"rsa-pss-sha256", "RsaPssWithSha256"},
    {"rsa-pss-sha384", "RsaPssWithSha384"},
    {"rsa-pss-sha512", "RsaPssWithSha512"},
    {"ecdsa-sha256", "EcdsaWithSha256"},
    {"ecdsa-sha384", "EcdsaWithSha384"},
    {"ecdsa-sha512", "EcdsaWithSha512"},
    {"ecdaa-sha256", "EcdaaWithSha256"},
    {"ecdaa-sha384", "EcdaaWithSha384"},
    {"ecdaa-sha512", "EcdaaWithSha512"},
    {"sm2-sm3", "Sm2WithSm3"},
    {"hmac-sha1", "HmacWithSha1"},
    {"hmac-sha256", "HmacWithSha256"},
    {"hmac-sha384", "HmacWithSha384"},
    {"hmac-sha512", "HmacWithSha512"},
    {"ml-dsa-44", "MlDsa44"},
    {"ml-dsa-65", "MlDsa65"},
    {"ml-dsa-87", "MlDsa87"},
}};

constexpr std::array<Names, kDigestAlgorithmCount> kDigest{{
    {"none", "None"},
    {"sha1", "Sha1"},
    {"sha224", "Sha224"},
    {"sha256", "Sha256"},
    {"sha384", "Sha384"},
    {"sha512", "Sha512"},
    {"streebog256", "Streebog256"},
    {"streebog512", "Streebog512"},
    {"md5", "Md5"},
    {"sm3_256", "Sm3_256"},
    {"sha3_224", "Sha3_224"},
    {"sha3_256", "Sha3_256"},
    {"sha3_384", "Sha3_384"},
    {"sha3_512", "Sha3_512"},
}};

constexpr std::array<std::size_t, kDigestAlgorithmCount> kDigestSize{0,  20, 28, 32, 48, 64, 32,
                                                                     64, 16, 32, 28, 32, 48, 64};

constexpr std::array<Names, 5> kKeyType{{
    {"rsa1024", "Rsa1024"},
    {"rsa2048", "Rsa2048"},
    {"rsa4096", "Rsa4096"},
    {"p256", "EccP256"},
    {"p384", "EccP384"},
}};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<Names, N>& table, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].text == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <std::size_t N>
std::string_view at(const std::array<std::string_view, N>& table, std::size_t i) {
  return i < N ? table[i] : std::string_view("?");
}

}  // namespace

bool operator==(const KeyUsagePolicy& a, const KeyUsagePolicy& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case KeyUsagePolicy::Kind::None: return true;
    case KeyUsagePolicy::Kind::Pin: return a.pin == b.pin;
    case KeyUsagePolicy::Kind::Bio: return a.bio == b.bio;
    case KeyUsagePolicy::Kind::PinBio: return a.pin == b.pin && a.bio == b.bio;
  }
  return false;
}

std::string_view to_string(SigningAlgorithm a) { return kSigning.at(static_cast<std::size_t>(a)).text; }
std::string_view debug_name(SigningAlgorithm a) { return kSigning.at(static_cast<std::size_t>(a)).debug; }
std::string_view to_string(DigestAlgorithm d) { return kDigest.at(static_cast<std::size_t>(d)).text; }
std::string_view debug_name(DigestAlgorithm d) { return kDigest.at(static_cast<std::size_t>(d)).debug; }
std::string_view to_string(KeyType t) { return kKeyType.at(static_cast<std::size_t>(t)).text; }
std::string_view debug_name(KeyType t) { return kKeyType.at(static_cast<std::size_t>(t)).debug; }

std::string_view to_string(FactorSource s) { return debug_name(s); }
std::string_view debug_name(FactorSource s) {
  return s == FactorSource::Internal ? "Internal" : "External";
}

std::string_view to_string(Exportability e) {
  return e == Exportability::Exportable ? "exportable" : "not_exportable";
}
std::string_view debug_name(Exportability e) {
  return e == Exportability::Exportable ? "Exportable" : "NotExportable";
}

std::string_view to_string(KeyLocation l) {
  return at(std::array<std::string_view, 3>{"platform", "roaming", "software"}, static_cast<std::size_t>(l));
}
std::string_view debug_name(KeyLocation l) {
  return at(std::array<std::string_view, 3>{"Platform", "Roaming", "Software"}, static_cast<std::size_t>(l));
}
std::string_view to_string(KeyStorage s) {
  return at(std::array<std::string_view, 3>{"pcsc", "ncrypt", "tpm"}, static_cast<std::size_t>(s));
}
std::string_view to_string(HardwareKind k) {
  return at(std::array<std::string_view, 3>{"tpm", "enclave", "piv"}, static_cast<std::size_t>(k));
}
std::string_view to_string(AttestationKind k) {
  return at(std::array<std::string_view, 3>{"tpm", "piv", "ase"}, static_cast<std::size_t>(k));
}
std::string_view debug_name(AttestationCapability c) {
  return c == AttestationCapability::Attested ? "Attested" : "Unattested";
}
std::string_view debug_name(CertificateFormat f) { return f == CertificateFormat::Pem ? "Pem" : "Der"; }

void render(qnl_error::DiagWriter& w, const KeyUsagePolicy& p) {
  switch (p.kind) {
    case KeyUsagePolicy::Kind::None: w.raw("None"); return;
    case KeyUsagePolicy::Kind::Pin: w.record("Pin").field("pin", p.pin).finish(); return;
    case KeyUsagePolicy::Kind::Bio: w.record("Bio").field("bio", p.bio).finish(); return;
    case KeyUsagePolicy::Kind::PinBio: w.record("PinBio").field("pin", p.pin).field("bio", p.bio).finish(); return;
  }
}

std::string debug_string(const KeyUsagePolicy& p) { return qnl_error::diagnostic(p); }

std::optional<SigningAlgorithm> signing_algorithm_from_text(std::string_view text) {
  return lookup<SigningAlgorithm>(kSigning, text);
}
std::optional<DigestAlgorithm> digest_algorithm_from_text(std::string_view text) {
  return lookup<DigestAlgorithm>(kDigest, text);
}
std::optional<KeyType> key_type_from_text(std::string_view text) { return lookup<KeyType>(kKeyType, text); }

std::expected<DigestAlgorithm, std::string> parse_digest_algorithm(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::unexpected(std::string("empty digest algorithm string"));

  std::string norm;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_') continue;
    norm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::pair<std::string_view, DigestAlgorithm> kForms[] = {
      {"none", DigestAlgorithm::None},           {"sha1", DigestAlgorithm::Sha1},
      {"sha224", DigestAlgorithm::Sha224},       {"sha256", DigestAlgorithm::Sha256},
      {"sha2256", DigestAlgorithm::Sha256},      {"sha384", DigestAlgorithm::Sha384},
      {"sha2384", DigestAlgorithm::Sha384},      {"sha512", DigestAlgorithm::Sha512},
      {"sha2512", DigestAlgorithm::Sha512},      {"streebog256", DigestAlgorithm::Streebog256},
      {"streebog512", DigestAlgorithm::Streebog512}, {"md5", DigestAlgorithm::Md5},
      {"sm3", DigestAlgorithm::Sm3_256},         {"sm3256", DigestAlgorithm::Sm3_256},
      {"sha3224", DigestAlgorithm::Sha3_224},    {"sha3256", DigestAlgorithm::Sha3_256},
      {"sha3384", DigestAlgorithm::Sha3_384},    {"sha3512", DigestAlgorithm::Sha3_512},
  };
  for (const auto& [form, value] : kForms) {
    if (form == norm) return value;
  }
  return std::unexpected("unrecognized digest algorithm '" + norm +
                         "'. accepted: none, sha1, sha224, sha256, sha384, sha512, streebog256, "
                         "streebog512, md5, sm3_256, sha3_224, sha3_256, sha3_384, sha3_512");
}

std::expected<SigningAlgorithm, std::string> default_signing_algorithm(KeyType t) {
  switch (t) {
    case KeyType::Rsa2048: return SigningAlgorithm::RsaWithSha256;
    case KeyType::Rsa4096: return SigningAlgorithm::RsaWithSha512;
    case KeyType::EccP256: return SigningAlgorithm::EcdsaWithSha256;
    case KeyType::EccP384: return SigningAlgorithm::EcdsaWithSha384;
    case KeyType::Rsa1024: break;
  }
  return std::unexpected("Unsupported key type for signing algorithm: " + std::string(to_string(t)));
}

std::size_t digest_output_size(DigestAlgorithm d) { return kDigestSize.at(static_cast<std::size_t>(d)); }

}  // namespace foundation
