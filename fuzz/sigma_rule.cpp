// Sigma rules from rule packs: one text read as a rule (YAML, the rule model, the condition's
// grammar), and the text itself as a condition over a few search names.
#include "qnl_pack_store/sigma.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qnl_pack_store::parse_sigma_rule(text);
  static const std::vector<std::string> searches{"sel", "sel_a", "filter", "keywords"};
  (void)qnl_pack_store::check_sigma_condition(text, searches);
  return 0;
}
