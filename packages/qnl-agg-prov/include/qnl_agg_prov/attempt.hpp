#pragma once
// The attempts of the aggregate key provider: while it walks its ordered candidates it keeps one
// trace entry per candidate; when none succeeds, the entries become the `ProviderAttempt`s of
// `AllProvidersFailed`, and their short texts are joined into the caller's error message.
//
//   std::vector<ProviderTrace> trace = ...;          // one per candidate, tried or skipped
//   auto attempts = attempts_from(trace);             // "not attempted" / Internal / 0ns when skipped
//   std::string why = joined_short_texts(attempts);   // "tpm: resource busy: x; software: ..."

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/key_provider_error.hpp"
#include "qnl_agg_prov/error.hpp"

namespace qnl_agg_prov {

// The class of a provider's error: the four unsupported kinds are Unsupported, ResourceBusy is
// Busy, PolicyViolation and InvalidArgument are themselves, everything else is Internal.
ProviderErrorType classify(foundation::KeyProviderError::Variant v);
inline ProviderErrorType classify(const foundation::KeyProviderError& e) { return classify(e.variant()); }

// What is kept of one candidate while the candidates are walked; the fields left empty for a
// candidate that was skipped.
struct ProviderTrace {
  std::string provider_name;
  foundation::KeyLocation location = foundation::KeyLocation::Software;  // not carried into the attempt
  std::optional<std::string> error;
  std::optional<ProviderErrorType> error_type;
  std::optional<std::chrono::nanoseconds> elapsed;
  std::uint64_t order = 0;
};

// The attempt of one trace entry: an absent error reads "not attempted", an absent class
// Internal, an absent duration zero.
ProviderAttempt attempt_from(const ProviderTrace& t);
// One attempt per entry, in order.
std::vector<ProviderAttempt> attempts_from(const std::vector<ProviderTrace>& trace);

// "<provider_name>: <error>", the error as it is (unquoted).
std::string short_text(const ProviderAttempt& a);
// The short texts joined with "; ".
std::string joined_short_texts(const std::vector<ProviderAttempt>& attempts);

}  // namespace qnl_agg_prov
