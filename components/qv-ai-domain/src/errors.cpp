#include "qv_ai_domain/errors.hpp"

#include <array>
#include <ostream>

#include "qnl_error/diagnostic.hpp"

namespace qv_ai_domain {

using namespace qnl_error;

std::string_view debug_name(TpmDigestError::Kind k) {
  static constexpr std::array<std::string_view, 3> k_names{"UnsupportedDigest", "ResourceBusy", "Other"};
  return k_names.at(static_cast<std::size_t>(k));
}

std::string to_string(const TpmDigestError& e) {
  return "TPM digest error (" + std::string(debug_name(e.kind)) + "): " + e.source.message();
}

std::string TpmDigestError::debug_string(bool pretty) const {
  return diag_record(pretty, "TpmDigestError", {{"kind", std::string(debug_name(kind))}, {"source", diag_error(source)}});
}

std::string to_string(const BuilderError& e) {
  if (e.variant == BuilderError::Variant::UninitializedField) return "`" + e.text + "` must be initialized";
  return e.text;
}

std::string BuilderError::debug_string(bool pretty) const {
  return diag_tuple(pretty, variant == Variant::UninitializedField ? "UninitializedField" : "ValidationError",
                    {diag_quote(text)});
}

std::string SseStreamError::debug_string(bool pretty) const {
  const std::string inner = diag_quote(error ? error->message() : std::string());
  switch (variant) {
    case Variant::Stream: return diag_tuple(pretty, "Stream", {inner});
    case Variant::InvalidUtf8: return "InvalidUtf8";
    case Variant::InvalidJson: return diag_tuple(pretty, "InvalidJson", {inner});
  }
  return {};
}

std::string to_string(const SseStreamError& e) { return e.debug_string(); }

std::string to_string(const ScanConfigFetchError& e) {
  if (e.variant == ScanConfigFetchError::Variant::Unauthorized) return "unauthorized (401)";
  return e.error ? e.error->message() : std::string();
}

std::string ScanConfigFetchError::debug_string(bool pretty) const {
  if (variant == Variant::Unauthorized) return "Unauthorized";
  return diag_tuple(pretty, "Other", {error ? diag_error(*error) : std::string()});
}

std::ostream& operator<<(std::ostream& os, const TpmDigestError& e) { return os << to_string(e); }
std::ostream& operator<<(std::ostream& os, const BuilderError& e) { return os << to_string(e); }
std::ostream& operator<<(std::ostream& os, const ScanConfigFetchError& e) { return os << to_string(e); }

}  // namespace qv_ai_domain
