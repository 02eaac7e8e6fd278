#pragma once
// The error kind of the ACME enrollment with device attestation.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "brevane/error.hpp"
#include "qnl_error/error.hpp"

namespace qnl_acme {

class AcmeEnrollmentError {
 public:
  enum class Variant : std::uint8_t {
    KeyUnavailable,
    SigningFailed,
    UnsupportedAlgorithm,
    Protocol,
    ChallengeFailed,
    CsrGeneration,
    InvalidEabToken,
    BootstrapUnavailable,
    Other,
  };

  // Every variant but Protocol and Other.
  static AcmeEnrollmentError with_text(Variant v, std::string text) { return AcmeEnrollmentError(v, std::move(text)); }
  static AcmeEnrollmentError protocol(brevane::AcmeError e);
  // Transparent.
  static AcmeEnrollmentError other(qnl_error::Error e);

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  // The ACME client's error of Protocol, kept whole.
  const brevane::AcmeError* protocol_error() const { return protocol_ ? &*protocol_ : nullptr; }
  const qnl_error::Error* cause() const { return other_ ? &*other_ : nullptr; }
  std::string debug_string(bool pretty = false) const;

 private:
  AcmeEnrollmentError(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
  Variant variant_;
  std::string text_;
  std::optional<brevane::AcmeError> protocol_;
  std::optional<qnl_error::Error> other_;
};
std::string to_string(const AcmeEnrollmentError& e);
std::ostream& operator<<(std::ostream& os, const AcmeEnrollmentError& e);

}  // namespace qnl_acme
