#pragma once
// The credential key provider of the local service and the enrollment flow, wired at start-up:
// the TPM provider first (its own handle on the key store, a TPM context of TARNU_TPM_TCTI), the
// software provider second (its own handle on the same store), both in one aggregate. A missing
// TPM only costs a warning; the wiring fails only when neither provider could be built.
//
//   auto keys = co_await qnl_agg_prov::autowire_key_providers_v2(qnl_agg_prov::callers_aggregate_config(),
//                                                                std::nullopt);
//   if (!keys) fail("failed to init credential key provider: " + to_string(keys.error()));
//
// Events, target "qnl_agg_prov::keyprov2": INFO "enabled TPM KeyProvider2", WARN "TPM KeyProvider2
// unavailable; continuing" (with a DEBUG `error_chain` after it), INFO "enabled aws-lc
// KeyProvider2", ERROR "aws-lc KeyProvider2 initialization failed" (with its DEBUG `error_chain`).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_agg_prov/config.hpp"
#include "qnl_agg_prov/error.hpp"

namespace qnl_agg_prov {

// `config` absent: default_aggregate_config(). `storage_path` absent: the store's default file.
// `master_key_file` overrides where the software provider keeps its sealing key (tests, tools).
foundation::Task<std::expected<std::shared_ptr<const foundation::KeyProvider2>, AggregateProviderError>>
autowire_key_providers_v2(std::optional<AggregateConfig> config, std::optional<std::filesystem::path> storage_path,
                          std::optional<std::filesystem::path> master_key_file = std::nullopt);

}  // namespace qnl_agg_prov
