#include "qnl_agg_prov/attempt.hpp"

namespace qnl_agg_prov {

ProviderErrorType classify(foundation::KeyProviderError::Variant v) {
  using V = foundation::KeyProviderError::Variant;
  switch (v) {
    case V::UnsupportedKeyType:
    case V::UnsupportedUsagePolicy:
    case V::UnsupportedProvider:
    case V::UnsupportedExtension: return ProviderErrorType::Unsupported;
    case V::PolicyViolation: return ProviderErrorType::PolicyViolation;
    case V::ResourceBusy: return ProviderErrorType::Busy;
    case V::InvalidArgument: return ProviderErrorType::InvalidArgument;
    case V::Internal:
    case V::KeyNotFound:
    case V::AttestationFailure:
    case V::ExtensionFailure:
    case V::SigningFailure: return ProviderErrorType::Internal;
  }
  return ProviderErrorType::Internal;
}

ProviderAttempt attempt_from(const ProviderTrace& t) {
  return ProviderAttempt{t.provider_name, t.order, t.error.value_or("not attempted"),
                         t.error_type.value_or(ProviderErrorType::Internal),
                         t.elapsed.value_or(std::chrono::nanoseconds{0})};
}

std::vector<ProviderAttempt> attempts_from(const std::vector<ProviderTrace>& trace) {
  std::vector<ProviderAttempt> out;
  out.reserve(trace.size());
  for (const auto& t : trace) out.push_back(attempt_from(t));
  return out;
}

std::string short_text(const ProviderAttempt& a) { return a.provider_name + ": " + a.error; }

std::string joined_short_texts(const std::vector<ProviderAttempt>& attempts) {
  std::string out;
  for (const auto& a : attempts) {
    if (!out.empty()) out += "; ";
    out += short_text(a);
  }
  return out;
}

}  // namespace qnl_agg_prov
