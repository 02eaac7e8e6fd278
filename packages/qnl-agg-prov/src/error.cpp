#include "qnl_agg_prov/error.hpp"

#include <array>
#include <ostream>

#include "qnl_error/diagnostic.hpp"

namespace qnl_agg_prov {

using namespace qnl_error;

std::string_view to_string(ProviderSelectionMode m) { return m == ProviderSelectionMode::Auto ? "Auto" : "Strict"; }

std::string_view debug_name(ProviderErrorType t) {
  static constexpr std::array<std::string_view, 5> k{"Unsupported", "Busy", "Internal", "PolicyViolation",
                                                     "InvalidArgument"};
  return k.at(static_cast<std::size_t>(t));
}

std::string ProviderAttempt::debug_string(bool pretty) const {
  return diag_record(pretty, "ProviderAttempt",
                     {{"provider_name", diag_quote(provider_name)},
                      {"order", std::to_string(order)},
                      {"error", diag_quote(error)},
                      {"error_type", std::string(debug_name(error_type))},
                      {"elapsed", diag_duration(elapsed)}});
}

const qnl_error::Error* AggregateProviderError::cause() const {
  if (const auto* i = get<InitializationFailed>()) return &i->source;
  return nullptr;
}

const foundation::KeyProviderError* AggregateProviderError::key_provider_cause() const {
  if (const auto* s = get<SelectionError>()) return &s->source;
  if (const auto* p = get<Provider>()) return &p->error;
  return nullptr;
}

std::string to_string(const AggregateProviderError& e) {
  struct Visitor {
    std::string operator()(const AggregateProviderError::NoProvidersAvailable&) const {
      return "no key providers available";
    }
    std::string operator()(const AggregateProviderError::AllProvidersFailed&) const {
      return "all providers failed to create key";
    }
    std::string operator()(const AggregateProviderError::InitializationFailed& v) const {
      return "provider initialization failed: " + v.provider;
    }
    std::string operator()(const AggregateProviderError::SelectionError& v) const {
      return "provider selection failed in " + std::string(to_string(v.mode)) + " mode for location " +
             std::string(foundation::debug_name(v.location));
    }
    std::string operator()(const AggregateProviderError::Provider& v) const { return foundation::to_string(v.error); }
  };
  return std::visit(Visitor{}, e.value());
}

std::string AggregateProviderError::debug_string(bool pretty) const {
  struct Visitor {
    bool pretty;
    std::string operator()(const NoProvidersAvailable& v) const {
      return diag_record(pretty, "NoProvidersAvailable",
                         {{"tpm_error", diag_optional_text(pretty, v.tpm_error)},
                          {"ase_error", diag_optional_text(pretty, v.ase_error)},
                          {"software_error", diag_optional_text(pretty, v.software_error)}});
    }
    std::string operator()(const AllProvidersFailed& v) const {
      std::vector<std::string> attempts;
      for (const auto& a : v.attempts) attempts.push_back(a.debug_string(pretty));
      return diag_record(pretty, "AllProvidersFailed", {{"attempts", diag_list(pretty, attempts)}});
    }
    std::string operator()(const InitializationFailed& v) const {
      return diag_record(pretty, "InitializationFailed",
                         {{"provider", diag_quote(v.provider)}, {"source", diag_error(v.source)}});
    }
    std::string operator()(const SelectionError& v) const {
      return diag_record(pretty, "SelectionError",
                         {{"mode", std::string(to_string(v.mode))},
                          {"location", std::string(foundation::debug_name(v.location))},
                          {"source", v.source.debug_string()}});
    }
    std::string operator()(const Provider& v) const { return diag_tuple(pretty, "Provider", {v.error.debug_string()}); }
  };
  return std::visit(Visitor{pretty}, value());
}


}  // namespace qnl_agg_prov
