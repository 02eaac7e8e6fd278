#include "qnl_scep/vocabulary.hpp"

#include <algorithm>

#include "qnl_aws_lc_prov/digest.hpp"

namespace qnl_scep {

foundation::Bytes oid_der(oid::Arcs arcs) { return *foundation::der_oid(arcs); }

bool oid_equals(std::span<const std::uint64_t> a, oid::Arcs b) { return std::ranges::equal(a, b); }

foundation::Bytes sha256(foundation::ByteView bytes) {
  // SHA-256 of a byte string in memory cannot fail.
  return qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256, bytes)->bytes;
}

std::string lower_hex(foundation::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string sha256_hex(foundation::ByteView bytes) { return lower_hex(sha256(bytes)); }

}  // namespace qnl_scep
