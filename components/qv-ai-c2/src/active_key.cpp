#include "qv_ai_c2/active_key.hpp"

namespace qv_ai_c2 {

namespace cs = qv_ai_domain::credstore;

std::expected<std::string, qnl_error::Error> active_key_id(const cs::Credential& credential, const cs::KeyUsage& usage) {
  for (const auto& ref : credential.key_refs) {
    if (ref.state == cs::KeyState::Active && ref.usage == usage) return ref.key_id;
  }
  return std::unexpected(qnl_error::Error("credential " + cs::to_string(credential.identity) + " missing active " +
                                          cs::debug_string(usage) + " key"));
}

}  // namespace qv_ai_c2
