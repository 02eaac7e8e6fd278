#pragma once
// Choosing the provider that creates a key. The candidates are ordered by the requested location
// (Software: software, ase, tpm; Platform and Roaming: ase, tpm, software), tried one at a time;
// in Auto mode a provider that cannot make the key ("unsupported" errors) passes the request on,
// any other failure stops the run; in Strict mode (the extension "com.quennel.key.create.selection"
// with "mode": "strict") only candidates of the requested location are tried and the first
// failure stops the run. Each candidate receives the request with its own location and without
// the selection extension. Events: DEBUG, target "qnl_agg_prov::selection".

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/key_provider.hpp"
#include "qnl_agg_prov/attempt.hpp"
#include "qnl_agg_prov/error.hpp"

namespace qnl_agg_prov {

// One provider of the aggregate: the provider, or the error that kept it from being built.
struct ProviderSlot {
  std::shared_ptr<const foundation::KeyProvider2> provider;
  std::optional<qnl_error::Error> init_error;
};

struct Candidate {
  const foundation::KeyProvider2* provider = nullptr;
  foundation::KeyLocation location = foundation::KeyLocation::Software;
  std::string_view list_name;  // "platform (ASE)", "platform (TPM)", "software"
};

// The slots that create keys, in the aggregate's order.
struct CreatingSlots {
  const ProviderSlot& tpm;
  const ProviderSlot& ase;
  const ProviderSlot& software;
};

std::vector<Candidate> order_candidates(const CreatingSlots& slots, foundation::KeyLocation requested);
bool is_strict_selection(const foundation::CreateKeyRequest& request);
// The request's extensions less every selection entry (exact identifier); none when none remain.
std::optional<std::vector<foundation::KeyExtension>> extensions_for_candidates(
    const std::optional<std::vector<foundation::KeyExtension>>& extensions);

// The selection run; its failure as the key provider's error (see to_key_provider_error).
foundation::Task<foundation::KeyProviderResult<foundation::CreateKeyResult>> select_and_create(
    CreatingSlots slots, foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
    std::optional<foundation::AuthorizationPolicy> policy, std::optional<foundation::ProviderData> provider_data);

// A failed selection as the error create_key answers: Provider unchanged; SelectionError the
// source (an Internal source keeps its message with "selection failed (mode: .., location: ..): .."
// beneath); AllProvidersFailed "all providers rejected request: ..." (UnsupportedProvider) when
// every attempt was unsupported, else Internal "provider selection failed: ...".
foundation::KeyProviderError to_key_provider_error(const AggregateProviderError& e);

}  // namespace qnl_agg_prov
