// The selection run of key creation.

#include "qnl_agg_prov/selection.hpp"

#include <chrono>
#include <utility>

#include "proxy_utils/log.hpp"

namespace qnl_agg_prov {

using foundation::KeyLocation;
using foundation::KeyProviderError;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_agg_prov::selection";

std::string name_of(KeyLocation l) { return std::string(foundation::debug_name(l)); }

void add_candidate(std::vector<Candidate>& out, const ProviderSlot& slot, KeyLocation location,
                   std::string_view list_name, KeyLocation requested) {
  if (slot.provider) {
    out.push_back(Candidate{slot.provider.get(), location, list_name});
    return;
  }
  TLOG_DEBUG(kTarget, std::string(list_name) + " provider unavailable, not included in candidate list",
             log::field("location", name_of(location)), log::field("requested_location", name_of(requested)));
}

// "tpm", "ase" or "software" by the provider's identifier, else the location's text.
foundation::Task<std::string> provider_name(const Candidate& c) {
  auto asking = c.provider->info();
  auto info = co_await std::move(asking);
  if (info) {
    if (info->id.find("tpm") != std::string::npos) co_return std::string("tpm");
    if (info->id.find("ase") != std::string::npos) co_return std::string("ase");
    if (info->id.find("aws-lc") != std::string::npos) co_return std::string("software");
  }
  co_return std::string(foundation::to_string(c.location));
}

}  // namespace

std::vector<Candidate> order_candidates(const CreatingSlots& slots, KeyLocation requested) {
  std::vector<Candidate> out;
  if (requested == KeyLocation::Software) {
    add_candidate(out, slots.software, KeyLocation::Software, "software", requested);
    add_candidate(out, slots.ase, KeyLocation::Platform, "platform (ASE)", requested);
    add_candidate(out, slots.tpm, KeyLocation::Platform, "platform (TPM)", requested);
  } else {
    add_candidate(out, slots.ase, KeyLocation::Platform, "platform (ASE)", requested);
    add_candidate(out, slots.tpm, KeyLocation::Platform, "platform (TPM)", requested);
    add_candidate(out, slots.software, KeyLocation::Software, "software", requested);
  }
  return out;
}

bool is_strict_selection(const foundation::CreateKeyRequest& request) {
  return foundation::key_create_selection_is_strict(request.extensions);
}

std::optional<std::vector<foundation::KeyExtension>> extensions_for_candidates(
    const std::optional<std::vector<foundation::KeyExtension>>& extensions) {
  if (!extensions) return std::nullopt;
  std::vector<foundation::KeyExtension> kept;
  for (const auto& e : *extensions) {
    if (e.id != foundation::kKeyCreateSelectionExtension) kept.push_back(e);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

foundation::Task<foundation::KeyProviderResult<foundation::CreateKeyResult>> select_and_create(
    CreatingSlots slots, foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
    std::optional<foundation::AuthorizationPolicy> policy, std::optional<foundation::ProviderData> provider_data) {
  const ProviderSelectionMode mode = is_strict_selection(request) ? ProviderSelectionMode::Strict : ProviderSelectionMode::Auto;
  const std::string mode_name(to_string(mode));
  const auto extensions = extensions_for_candidates(request.extensions);
  const KeyLocation requested = request.location;

  const std::vector<Candidate> candidates = order_candidates(slots, requested);
  if (candidates.empty()) {
    const AggregateProviderError e(AggregateProviderError::Provider{KeyProviderError::unsupported_provider("no providers available")});
    co_return std::unexpected(to_key_provider_error(e));
  }
  TLOG_DEBUG(kTarget, "attempting key creation with ordered providers", log::field("location", name_of(requested)),
             log::field("sel_mode", mode_name), log::field("provider_count", candidates.size()));

  std::vector<ProviderTrace> trace;
  for (std::size_t order = 0; order < candidates.size(); ++order) {
    const Candidate& c = candidates[order];
    auto naming = provider_name(c);
    const std::string pname = co_await std::move(naming);
    const std::string component = "keyprov2-" + pname;
    ProviderTrace t;
    t.provider_name = component;
    t.location = c.location;
    t.order = order;
    if (mode == ProviderSelectionMode::Strict && c.location != requested) {
      TLOG_DEBUG(kTarget, "skipping provider in strict mode due to location mismatch",
                 log::field("provider_location", name_of(c.location)), log::field("requested_location", name_of(requested)));
      trace.push_back(std::move(t));
      continue;
    }

    foundation::CreateKeyRequest attempt_request = request;
    attempt_request.location = c.location;
    attempt_request.extensions = extensions;
    foundation::UsageSecrets attempt_secrets = secrets.clone();  // wiped when released
    std::optional<foundation::ProviderData> attempt_data;
    if (provider_data) attempt_data = provider_data->clone();
    const auto started = std::chrono::steady_clock::now();
    TLOG_DEBUG(kTarget, "attempting key creation with provider", log::field("provider", component),
               log::field("provider_location", name_of(c.location)), log::field("order", order),
               log::field("original_location", name_of(requested)));
    auto creating = c.provider->create_key(std::move(attempt_request), std::move(attempt_secrets), policy,
                                           std::move(attempt_data));
    auto created = co_await std::move(creating);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    if (created) {
      TLOG_DEBUG(kTarget, "provider successfully created key", log::field("provider", component),
                 log::field("provider_location", name_of(c.location)),
                 log::field("elapsed_ms", static_cast<std::uint64_t>(
                                              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())));
      co_return std::move(*created);
    }
    const ProviderErrorType type = classify(created.error());
    const std::string text = to_string(created.error());
    t.error = text;
    t.error_type = type;
    t.elapsed = elapsed;
    trace.push_back(std::move(t));
    TLOG_DEBUG(kTarget, "provider rejected key creation request", log::field("provider", component),
               log::field("provider_location", name_of(c.location)), log::field("error", text),
               log::field("error_type", debug_name(type)), log::field("sel_mode", mode_name));
    if (mode == ProviderSelectionMode::Strict || type != ProviderErrorType::Unsupported) {
      const AggregateProviderError e(AggregateProviderError::SelectionError{mode, requested, std::move(created.error())});
      co_return std::unexpected(to_key_provider_error(e));
    }
  }
  const AggregateProviderError e(AggregateProviderError::AllProvidersFailed{attempts_from(trace)});
  co_return std::unexpected(to_key_provider_error(e));
}

KeyProviderError to_key_provider_error(const AggregateProviderError& e) {
  if (const auto* p = e.get<AggregateProviderError::Provider>()) return p->error;
  if (const auto* s = e.get<AggregateProviderError::SelectionError>()) {
    if (s->source.variant() != KeyProviderError::Variant::Internal) return s->source;
    const std::string inner = s->source.cause() ? s->source.cause()->message() : s->source.text();
    qnl_error::Error cause("selection failed (mode: " + std::string(to_string(s->mode)) +
                           ", location: " + name_of(s->location) + "): " + inner);
    return KeyProviderError::internal(std::move(cause).context(inner));
  }
  if (const auto* a = e.get<AggregateProviderError::AllProvidersFailed>()) {
    bool all_unsupported = true;
    for (const auto& attempt : a->attempts) all_unsupported = all_unsupported && attempt.error_type == ProviderErrorType::Unsupported;
    const std::string joined = joined_short_texts(a->attempts);
    if (all_unsupported) return KeyProviderError::unsupported_provider("all providers rejected request: " + joined);
    return KeyProviderError::internal("provider selection failed: " + joined);
  }
  return KeyProviderError::internal(to_string(e));
}

}  // namespace qnl_agg_prov
