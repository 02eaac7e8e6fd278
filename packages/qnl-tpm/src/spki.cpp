#include "qnl_tpm/spki.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/der.hpp"
#include "foundation/rdn.hpp"

namespace qnl_tpm {

namespace {

using foundation::ByteView;
using foundation::DerReader;
namespace tag = foundation::der_tag;

constexpr std::array<std::uint64_t, 7> kRsaEncryption{1, 2, 840, 113549, 1, 1, 1};
constexpr std::array<std::uint64_t, 6> kEcPublicKey{1, 2, 840, 10045, 2, 1};

struct Curve {
  TPM2_ECC_CURVE id;
  std::size_t coordinate;
  std::vector<std::uint64_t> oid;
};

const std::vector<Curve>& curves() {
  static const std::vector<Curve> table = {
      {TPM2_ECC_NIST_P256, 32, {1, 2, 840, 10045, 3, 1, 7}},
      {TPM2_ECC_NIST_P384, 48, {1, 3, 132, 0, 34}},
      {TPM2_ECC_NIST_P521, 66, {1, 3, 132, 0, 35}},
  };
  return table;
}

qnl_error::Error der_error(const foundation::DerError& e) { return qnl_error::Error(e.message); }

template <std::size_t N>
Bytes oid_bytes(const std::array<std::uint64_t, N>& arcs) {
  return *foundation::der_oid(arcs);
}

}  // namespace

qnl_error::Result<SubjectPublicKeyInfo> tpm_public_to_spki(const TPMT_PUBLIC& p) {
  Bytes algorithm;
  Bytes key;
  if (p.type == TPM2_ALG_RSA) {
    const auto& rsa = p.unique.rsa;
    const std::size_t n = std::min<std::size_t>(rsa.size, sizeof(rsa.buffer));
    std::uint32_t e = p.parameters.rsaDetail.exponent;
    if (e == 0) e = 65537;
    Bytes exponent;
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto b = static_cast<std::uint8_t>(e >> shift);
      if (!exponent.empty() || b != 0) exponent.push_back(b);
    }
    key = foundation::der_sequence({foundation::der_unsigned_integer(ByteView(rsa.buffer, n)),
                                    foundation::der_unsigned_integer(exponent)});
    Bytes oid = oid_bytes(kRsaEncryption);
    algorithm = foundation::der_sequence({oid, foundation::der_null()});
  } else if (p.type == TPM2_ALG_ECC) {
    const Curve* curve = nullptr;
    for (const auto& c : curves()) {
      if (c.id == p.parameters.eccDetail.curveID) curve = &c;
    }
    if (curve == nullptr) return std::unexpected(qnl_error::Error("Unsupported ECC curve for SPKI export"));
    const auto& x = p.unique.ecc.x;
    const auto& y = p.unique.ecc.y;
    key.push_back(0x04);
    key.insert(key.end(), x.buffer, x.buffer + std::min<std::size_t>(x.size, sizeof(x.buffer)));
    key.insert(key.end(), y.buffer, y.buffer + std::min<std::size_t>(y.size, sizeof(y.buffer)));
    Bytes oid = oid_bytes(kEcPublicKey);
    auto curve_oid = foundation::der_oid(curve->oid);
    if (!curve_oid) return std::unexpected(der_error(curve_oid.error()));
    algorithm = foundation::der_sequence({oid, *curve_oid});
  } else {
    return std::unexpected(qnl_error::Error("Unsupported TPM public algorithm for SPKI export"));
  }
  return SubjectPublicKeyInfo{foundation::der_sequence({algorithm, foundation::der_bit_string(key)})};
}

Bytes ecdsa_signature_to_der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
  return foundation::der_sequence({foundation::der_unsigned_integer(r), foundation::der_unsigned_integer(s)});
}

qnl_error::Result<TpmPublic> spki_to_tpm_public(std::span<const std::uint8_t> der, TpmHashAlgorithm name_alg) {
  DerReader outer(der);
  auto spki = outer.read_sequence();
  if (!spki) return std::unexpected(der_error(spki.error()));
  if (!outer.empty()) return std::unexpected(qnl_error::Error("trailing data after SubjectPublicKeyInfo"));
  auto alg = spki->read_sequence();
  if (!alg) return std::unexpected(der_error(alg.error()));
  auto oid = alg->read_oid();
  if (!oid) return std::unexpected(der_error(oid.error()));
  // The parameters: absent, NULL, or (for EC keys) the curve's OID.
  std::optional<std::uint8_t> param_tag;
  ByteView params;
  if (!alg->empty()) {
    param_tag = alg->peek_tag();
    auto contents = alg->read(*param_tag);
    if (!contents) return std::unexpected(der_error(contents.error()));
    params = *contents;
  }
  if (!alg->empty()) return std::unexpected(qnl_error::Error("trailing data in AlgorithmIdentifier"));
  auto bits = spki->read(tag::kBitString);
  if (!bits) return std::unexpected(der_error(bits.error()));
  if (!spki->empty()) return std::unexpected(qnl_error::Error("trailing data in SubjectPublicKeyInfo"));
  if (bits->empty()) return std::unexpected(qnl_error::Error("empty BIT STRING"));
  const std::uint8_t unused = (*bits)[0];
  const ByteView key = bits->subspan(1);

  const bool is_ec = std::equal(oid->begin(), oid->end(), kEcPublicKey.begin(), kEcPublicKey.end());
  const bool is_rsa = std::equal(oid->begin(), oid->end(), kRsaEncryption.begin(), kRsaEncryption.end());
  if (!is_ec && !is_rsa) {
    return std::unexpected(qnl_error::Error("Unsupported SPKI algorithm OID: " + foundation::oid_to_string(*oid)));
  }

  TpmPublic out;
  TPMT_PUBLIC& p = out.value;
  p.nameAlg = tpm_alg_id(name_alg);
  p.objectAttributes = TPMA_OBJECT_SIGN_ENCRYPT;
  p.authPolicy.size = 0;
  if (is_ec) {
    if (!param_tag || *param_tag == tag::kNull) {
      return std::unexpected(qnl_error::Error("EC SPKI missing parameters (curve OID)"));
    }
    if (*param_tag != tag::kOid) {
      return std::unexpected(qnl_error::Error(fmt::format("expected OBJECT IDENTIFIER, found tag 0x{:02x}", *param_tag)));
    }
    Bytes element = foundation::der_element(tag::kOid, params);
    DerReader pr(element);
    auto curve_oid = pr.read_oid();
    if (!curve_oid) return std::unexpected(der_error(curve_oid.error()));
    const Curve* curve = nullptr;
    for (const auto& c : curves()) {
      if (c.oid == *curve_oid) curve = &c;
    }
    if (curve == nullptr) return std::unexpected(qnl_error::Error("Unsupported EC curve OID in SPKI"));
    if (unused != 0) return std::unexpected(qnl_error::Error("SPKI subjectPublicKey has non-zero unused bits"));
    if (key.empty() || key[0] != 0x04) {
      return std::unexpected(qnl_error::Error("Only uncompressed EC points are supported"));
    }
    const std::size_t n = curve->coordinate;
    if (key.size() - 1 != 2 * n) {
      return std::unexpected(
          qnl_error::Error(fmt::format("EC point length mismatch for curve: expected {} got {}", 2 * n, key.size() - 1)));
    }
    p.type = TPM2_ALG_ECC;
    auto& d = p.parameters.eccDetail;
    d.symmetric.algorithm = TPM2_ALG_NULL;
    d.scheme.scheme = TPM2_ALG_ECDSA;
    d.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    d.curveID = curve->id;
    d.kdf.scheme = TPM2_ALG_NULL;
    p.unique.ecc.x.size = static_cast<UINT16>(n);
    std::memcpy(p.unique.ecc.x.buffer, key.data() + 1, n);
    p.unique.ecc.y.size = static_cast<UINT16>(n);
    std::memcpy(p.unique.ecc.y.buffer, key.data() + 1 + n, n);
    return out;
  }
  if (unused != 0) return std::unexpected(qnl_error::Error("SPKI subjectPublicKey has non-zero unused bits"));
  // RSAPublicKey: SEQUENCE { modulus INTEGER, publicExponent INTEGER } and nothing after it.
  DerReader key_reader(key);
  auto rsa_key = key_reader.read_sequence();
  if (!rsa_key) return std::unexpected(der_error(rsa_key.error()));
  if (!key_reader.empty()) return std::unexpected(qnl_error::Error("trailing data after RSAPublicKey"));
  auto modulus_r = rsa_key->read_unsigned_integer();
  if (!modulus_r) return std::unexpected(der_error(modulus_r.error()));
  auto exponent_r = rsa_key->read_unsigned_integer();
  if (!exponent_r) return std::unexpected(der_error(exponent_r.error()));
  if (!rsa_key->empty()) return std::unexpected(qnl_error::Error("trailing data in RSAPublicKey"));
  const Bytes& modulus = *modulus_r;
  Bytes exponent = std::move(*exponent_r);
  while (exponent.size() > 1 && exponent.front() == 0) exponent.erase(exponent.begin());
  if (exponent.empty() || exponent.size() > 4) {
    return std::unexpected(
        qnl_error::Error(fmt::format("Unsupported RSA public exponent length: {} bytes", exponent.size())));
  }
  std::uint32_t e = 0;
  for (auto b : exponent) e = (e << 8) | b;
  if (e == 0) e = 65537;
  const std::size_t m = modulus.size();
  if (8 * m >= 65536) return std::unexpected(qnl_error::Error(fmt::format("Unsupported RSA size: {} bytes (too large)", m)));
  const std::size_t bits_n = 8 * m;
  if (bits_n != 1024 && bits_n != 2048 && bits_n != 3072 && bits_n != 4096) {
    return std::unexpected(qnl_error::Error(fmt::format("Unsupported RSA size: {} bits", bits_n)));
  }
  p.type = TPM2_ALG_RSA;
  auto& d = p.parameters.rsaDetail;
  d.symmetric.algorithm = TPM2_ALG_NULL;
  d.scheme.scheme = TPM2_ALG_NULL;
  d.keyBits = static_cast<TPMI_RSA_KEY_BITS>(bits_n);
  d.exponent = e;
  p.unique.rsa.size = static_cast<UINT16>(m);
  std::memcpy(p.unique.rsa.buffer, modulus.data(), m);
  return out;
}

qnl_error::Result<SubjectName> subject_name_from_dn(std::string_view dn) {
  auto parsed = foundation::parse_subject_dn(dn);
  if (!parsed) return std::unexpected(qnl_error::Error("foundation DN parse error: " + foundation::to_string(parsed.error())));
  static const std::vector<std::pair<std::vector<std::uint64_t>, SubjectAttribute>> kinds = {
      {{2, 5, 4, 3}, SubjectAttribute::CommonName},      {{2, 5, 4, 6}, SubjectAttribute::Country},
      {{2, 5, 4, 7}, SubjectAttribute::Locality},        {{2, 5, 4, 8}, SubjectAttribute::StateOrProvince},
      {{2, 5, 4, 10}, SubjectAttribute::Organization},   {{2, 5, 4, 11}, SubjectAttribute::OrganizationalUnit},
  };
  SubjectName out;
  for (const auto& rdn : *parsed) {
    for (const auto& attr : rdn) {
      auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == attr.type; });
      if (it == kinds.end()) {
        return std::unexpected(qnl_error::Error("Unsupported DN attribute OID " + foundation::oid_to_string(attr.type)));
      }
      // The parser gives every value as UTF-8 text.
      auto existing = std::find_if(out.entries.begin(), out.entries.end(),
                                   [&](const auto& e) { return e.first == it->second; });
      if (existing != out.entries.end()) {
        existing->second = attr.value;
      } else {
        out.entries.emplace_back(it->second, attr.value);
      }
    }
  }
  return out;
}

}  // namespace qnl_tpm
