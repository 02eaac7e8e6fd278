#include "qv_ai_domain/key_vocabulary.hpp"

#include <array>

namespace qv_ai_domain {

std::string_view to_string(SignatureFamily f) {
  static constexpr std::array<std::string_view, 9> k{"null", "rsa", "rsapss", "ecdsa", "ecdaa",
                                                     "ecschnorr", "sm2", "hmac", "mldsa"};
  return k.at(static_cast<std::size_t>(f));
}

std::string_view to_string(McpTransportType t) {
  static constexpr std::array<std::string_view, 3> k{"http", "sse", "stdio"};
  return k.at(static_cast<std::size_t>(t));
}

void write_key_usage_policy_field(qnl_wire::JsonWriter& w, const KeyUsagePolicy& p) {
  w.key("key_usage_policy");
  qnl_wire::write_json(w, p);
}
void write_key_type_field(qnl_wire::JsonWriter& w, KeyType t) {
  w.key("key_type");
  qnl_wire::write_json(w, t);
}
void write_signing_algorithm_field(qnl_wire::JsonWriter& w, SigningAlgorithm a) {
  w.key("signing_algorithm");
  qnl_wire::write_json(w, a);
}

}  // namespace qv_ai_domain
