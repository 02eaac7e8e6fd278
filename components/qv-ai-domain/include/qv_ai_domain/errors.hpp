#pragma once
// Error kinds that several components share or whose owning library is kept elsewhere:
// the TPM digest error, the builder error of records assembled field by field, the event-stream
// probe's error and the scan-configuration fetch error. Each offers `to_string` (display text)
// and `debug_string` (diagnostic rendering).

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "qnl_error/error.hpp"

namespace qv_ai_domain {

// A digest computed by the TPM failed.
struct TpmDigestError {
  enum class Kind : std::uint8_t { UnsupportedDigest, ResourceBusy, Other };
  Kind kind = Kind::Other;
  qnl_error::Error source{""};

  // TpmDigestError { kind: ResourceBusy, source: busy }
  std::string debug_string(bool pretty = false) const;
};
std::string_view debug_name(TpmDigestError::Kind k);
// "TPM digest error (" + kind + "): " + source
std::string to_string(const TpmDigestError& e);

// A record builder found a required field unset, or a value it refuses.
struct BuilderError {
  enum class Variant : std::uint8_t { UninitializedField, ValidationError };
  Variant variant = Variant::UninitializedField;
  std::string text;  // the field name, or the validation message

  static BuilderError uninitialized_field(std::string field) { return {Variant::UninitializedField, std::move(field)}; }
  static BuilderError validation(std::string message) { return {Variant::ValidationError, std::move(message)}; }
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const BuilderError&, const BuilderError&) = default;
};
// "`<field>` must be initialized", or the validation message alone.
std::string to_string(const BuilderError& e);

// The event-stream probe of the diagnostic command; shown in its diagnostic rendering.
struct SseStreamError {
  enum class Variant : std::uint8_t { Stream, InvalidUtf8, InvalidJson };
  Variant variant = Variant::InvalidUtf8;
  std::optional<qnl_error::Error> error;  // the HTTP client's (Stream) or the JSON reader's (InvalidJson)

  std::string debug_string(bool pretty = false) const;
};
// The diagnostic rendering (the probe has no other form).
std::string to_string(const SseStreamError& e);

// Fetching the agent-scan configuration from the cloud proxy.
struct ScanConfigFetchError {
  enum class Variant : std::uint8_t { Unauthorized, Other };
  Variant variant = Variant::Other;
  std::optional<qnl_error::Error> error;  // Other

  static ScanConfigFetchError unauthorized() { return {Variant::Unauthorized, std::nullopt}; }
  static ScanConfigFetchError other(qnl_error::Error e) { return {Variant::Other, std::move(e)}; }
  const qnl_error::Error* cause() const { return error ? &*error : nullptr; }
  std::string debug_string(bool pretty = false) const;
};
// "unauthorized (401)"; Other shows the carried error's text alone.
std::string to_string(const ScanConfigFetchError& e);

std::ostream& operator<<(std::ostream& os, const TpmDigestError& e);
std::ostream& operator<<(std::ostream& os, const BuilderError& e);
std::ostream& operator<<(std::ostream& os, const ScanConfigFetchError& e);

}  // namespace qv_ai_domain
