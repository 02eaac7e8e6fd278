// ML-DSA SubjectPublicKeyInfo: algorithm identifiers, a small DER reader for the SPKI frame and
// the writer.

#include <algorithm>
#include <array>
#include <string>

#include "qnl_aws_lc_prov/mldsa.hpp"

namespace qnl_aws_lc_prov::mldsa {
namespace {

// 2.16.840.1.101.3.4.3.{17,18,19}
constexpr std::array<std::uint8_t, 9> kOid44{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
constexpr std::array<std::uint8_t, 9> kOid65{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
constexpr std::array<std::uint8_t, 9> kOid87{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagBitString = 0x03;

std::string hex_byte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

struct Tlv {
  std::uint8_t tag;
  std::span<const std::uint8_t> value;
};

// Reads one DER element from the front of `in` and advances past it. Only the forms an SPKI needs:
// single-byte tags and definite lengths in their shortest encoding.
std::expected<Tlv, std::string> read_tlv(std::span<const std::uint8_t>& in) {
  if (in.size() < 2) return std::unexpected(std::string("unexpected end of input"));
  const std::uint8_t tag = in[0];
  if ((tag & 0x1f) == 0x1f) return std::unexpected("unsupported tag " + hex_byte(tag));
  std::size_t pos = 2;
  std::size_t len = in[1];
  if (len == 0x80) return std::unexpected(std::string("indefinite length"));
  if (len > 0x80) {
    const std::size_t n = len & 0x7f;
    if (n > 4) return std::unexpected(std::string("length too large"));
    if (in.size() < 2 + n) return std::unexpected(std::string("unexpected end of input"));
    if (in[2] == 0) return std::unexpected(std::string("non-minimal length encoding"));
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | in[2 + i];
    if (len < 0x80) return std::unexpected(std::string("non-minimal length encoding"));
    pos += n;
  }
  if (in.size() - pos < len) return std::unexpected(std::string("unexpected end of input"));
  Tlv tlv{tag, in.subspan(pos, len)};
  in = in.subspan(pos + len);
  return tlv;
}

std::expected<Tlv, std::string> expect_tlv(std::span<const std::uint8_t>& in, std::uint8_t tag,
                                           const char* what) {
  auto tlv = read_tlv(in);
  if (!tlv) return tlv;
  if (tlv->tag != tag) {
    return std::unexpected("unexpected tag " + hex_byte(tlv->tag) + ", expected " + what);
  }
  return tlv;
}

SpkiError asn1(std::string detail) { return SpkiError{SpkiErrorKind::Asn1, std::move(detail), 0}; }

void put_length(std::vector<std::uint8_t>& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::array<std::uint8_t, sizeof(std::size_t)> be{};
  std::size_t n = 0;
  for (std::size_t v = len; v != 0; v >>= 8) be[n++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n > 0) out.push_back(be[--n]);
}

void put_header(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t len) {
  out.push_back(tag);
  put_length(out, len);
}

std::size_t header_size(std::size_t len) {
  std::size_t n = 2;
  if (len >= 0x80) {
    for (std::size_t v = len; v != 0; v >>= 8) ++n;
  }
  return n;
}

}  // namespace

std::string_view oid_text(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return "2.16.840.1.101.3.4.3.17";
    case ParameterSet::MlDsa65: return "2.16.840.1.101.3.4.3.18";
    case ParameterSet::MlDsa87: break;
  }
  return "2.16.840.1.101.3.4.3.19";
}

std::span<const std::uint8_t> oid_der(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return kOid44;
    case ParameterSet::MlDsa65: return kOid65;
    case ParameterSet::MlDsa87: break;
  }
  return kOid87;
}

std::optional<ParameterSet> parameter_set_for_oid(std::span<const std::uint8_t> oid_content) {
  for (const auto set : {ParameterSet::MlDsa44, ParameterSet::MlDsa65, ParameterSet::MlDsa87}) {
    const auto oid = oid_der(set);
    if (std::ranges::equal(oid, oid_content)) return set;
  }
  return std::nullopt;
}

std::optional<ParameterSet> parameter_set_for_oid_arcs(std::span<const std::uint64_t> arcs) {
  constexpr std::array<std::uint64_t, 8> kPrefix{2, 16, 840, 1, 101, 3, 4, 3};
  if (arcs.size() != kPrefix.size() + 1 || !std::equal(kPrefix.begin(), kPrefix.end(), arcs.begin())) {
    return std::nullopt;
  }
  switch (arcs.back()) {
    case 17: return ParameterSet::MlDsa44;
    case 18: return ParameterSet::MlDsa65;
    case 19: return ParameterSet::MlDsa87;
    default: return std::nullopt;
  }
}

std::string SpkiError::message() const {
  switch (kind) {
    case SpkiErrorKind::Asn1: return "asn1  error: " + asn1_detail;
    case SpkiErrorKind::UnsupportedKeyType: return "unsupported key type";
    case SpkiErrorKind::BadKeySize: return "bad key size";
    case SpkiErrorKind::MalformedEncoding: break;
  }
  return "malformed key encoding";
}

std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_parts(
    std::span<const std::uint8_t> oid_content, bool has_parameters, std::uint8_t unused_bits,
    std::span<const std::uint8_t> key_bits) {
  std::optional<ParameterSet> set = parameter_set_for_oid(oid_content);
  if (set) {
    if (has_parameters) return std::unexpected(SpkiError{SpkiErrorKind::MalformedEncoding, {}, 0});
    if (key_bits.size() != public_key_size(*set)) {
      return std::unexpected(SpkiError{SpkiErrorKind::BadKeySize, {}, key_bits.size()});
    }
  } else {
    // An identifier we do not know (for example a pre-standard one): the key length decides.
    set = parameter_set_for_key_size(key_bits.size());
    if (!set) return std::unexpected(SpkiError{SpkiErrorKind::UnsupportedKeyType, {}, 0});
  }
  // A key is whole bytes; a BIT STRING that leaves bits unused does not hold one.
  if (unused_bits != 0) return std::unexpected(SpkiError{SpkiErrorKind::MalformedEncoding, {}, 0});
  return MlDsaPublicKey{*set, std::vector<std::uint8_t>(key_bits.begin(), key_bits.end())};
}

std::expected<MlDsaPublicKey, SpkiError> public_key_from_spki_der(std::span<const std::uint8_t> der) {
  std::span<const std::uint8_t> in = der;
  auto spki = expect_tlv(in, kTagSequence, "SEQUENCE");
  if (!spki) return std::unexpected(asn1(spki.error()));
  if (!in.empty()) return std::unexpected(asn1("trailing data after SubjectPublicKeyInfo"));

  std::span<const std::uint8_t> body = spki->value;
  auto alg = expect_tlv(body, kTagSequence, "SEQUENCE");
  if (!alg) return std::unexpected(asn1(alg.error()));
  auto bits = expect_tlv(body, kTagBitString, "BIT STRING");
  if (!bits) return std::unexpected(asn1(bits.error()));
  if (!body.empty()) return std::unexpected(asn1("trailing data in SubjectPublicKeyInfo"));

  std::span<const std::uint8_t> alg_body = alg->value;
  auto oid = expect_tlv(alg_body, kTagOid, "OBJECT IDENTIFIER");
  if (!oid) return std::unexpected(asn1(oid.error()));
  if (oid->value.empty()) return std::unexpected(asn1("empty OBJECT IDENTIFIER"));
  bool has_parameters = false;
  if (!alg_body.empty()) {
    auto parameters = read_tlv(alg_body);
    if (!parameters) return std::unexpected(asn1(parameters.error()));
    if (!alg_body.empty()) return std::unexpected(asn1("trailing data in AlgorithmIdentifier"));
    has_parameters = true;
  }

  if (bits->value.empty()) return std::unexpected(asn1("empty BIT STRING"));
  const std::uint8_t unused = bits->value[0];
  if (unused > 7 || (unused != 0 && bits->value.size() == 1)) {
    return std::unexpected(asn1("invalid BIT STRING unused-bit count"));
  }
  return public_key_from_spki_parts(oid->value, has_parameters, unused, bits->value.subspan(1));
}

std::vector<std::uint8_t> public_key_to_spki_der(ParameterSet set, std::span<const std::uint8_t> key) {
  const auto oid = oid_der(set);
  const std::size_t alg_len = header_size(oid.size()) + oid.size();
  const std::size_t bits_len = 1 + key.size();
  const std::size_t body_len = header_size(alg_len) + alg_len + header_size(bits_len) + bits_len;
  std::vector<std::uint8_t> out;
  out.reserve(header_size(body_len) + body_len);
  put_header(out, kTagSequence, body_len);
  put_header(out, kTagSequence, alg_len);
  put_header(out, kTagOid, oid.size());
  out.insert(out.end(), oid.begin(), oid.end());
  put_header(out, kTagBitString, bits_len);
  out.push_back(0);  // no unused bits
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

}  // namespace qnl_aws_lc_prov::mldsa
