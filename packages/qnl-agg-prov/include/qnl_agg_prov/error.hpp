#pragma once
// The error kind of the aggregate key provider, which combines the TPM, hardware-key and
// software providers by policy.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_error/error.hpp"
#include "qnl_error/variant_error.hpp"
#include "foundation/key_provider_error.hpp"

namespace qnl_agg_prov {

// How the provider for a key location is chosen: "Auto" or "Strict" (display and diagnostic).
enum class ProviderSelectionMode : std::uint8_t { Auto, Strict };
std::string_view to_string(ProviderSelectionMode m);

// Why one provider's attempt failed.
enum class ProviderErrorType : std::uint8_t { Unsupported, Busy, Internal, PolicyViolation, InvalidArgument };
std::string_view debug_name(ProviderErrorType t);

// One attempt to use a provider.
struct ProviderAttempt {
  std::string provider_name;
  std::uint64_t order = 0;
  std::string error;
  ProviderErrorType error_type = ProviderErrorType::Internal;
  std::chrono::nanoseconds elapsed{0};

  std::string debug_string(bool pretty = false) const;
};

// The payload types of AggregateProviderError's variants.
struct AggregateProviderErrorVariants {
  struct NoProvidersAvailable {
    std::optional<std::string> tpm_error;
    std::optional<std::string> ase_error;
    std::optional<std::string> software_error;
  };
  struct AllProvidersFailed {
    std::vector<ProviderAttempt> attempts;
  };
  struct InitializationFailed {
    std::string provider;
    qnl_error::Error source;
  };
  struct SelectionError {
    ProviderSelectionMode mode;
    foundation::KeyLocation location;
    foundation::KeyProviderError source;
  };
  // Transparent: shows the provider's error alone.
  struct Provider {
    foundation::KeyProviderError error;
  };
  using Value = std::variant<NoProvidersAvailable, AllProvidersFailed, InitializationFailed, SelectionError, Provider>;
};

class AggregateProviderError : public AggregateProviderErrorVariants,
                               public qnl_error::VariantError<AggregateProviderErrorVariants::Value> {
 public:
  using VariantError::VariantError;

  // The general error of InitializationFailed; null otherwise (see key_provider_cause).
  const qnl_error::Error* cause() const;
  // The key provider's error of SelectionError and Provider.
  const foundation::KeyProviderError* key_provider_cause() const;

  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const AggregateProviderError& e);

}  // namespace qnl_agg_prov
