#include "qv_ai_domain/attestation_records.hpp"

#include "qnl_wire/json_writer.hpp"

namespace qv_ai_domain {

std::string tpm_name_alg_text(DigestAlgorithm name_alg) {
  switch (name_alg) {
    case DigestAlgorithm::Sha1:
    case DigestAlgorithm::Sha256:
    case DigestAlgorithm::Sha384:
    case DigestAlgorithm::Sha512: return std::string(foundation::to_string(name_alg));
    case DigestAlgorithm::None: return "unknown(Null)";
    default: return "unknown(" + std::string(foundation::debug_name(name_alg)) + ")";
  }
}

void serialize_base64_bytes(qnl_wire::JsonWriter& w, std::span<const std::uint8_t> bytes) {
  w.string(qnl_wire::base64url_encode(bytes));
}

void serialize_base64_bytes_list(qnl_wire::JsonWriter& w, const std::vector<Bytes>& list) {
  w.begin_array();
  for (const auto& b : list) serialize_base64_bytes(w, b);
  w.end_array();
}

}  // namespace qv_ai_domain
