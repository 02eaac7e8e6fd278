#pragma once
// The error kind of the ACME enrollment with device attestation.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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
  // The general error of Other, kept whole.
  const qnl_error::Error* cause() const { return other_ ? &*other_ : nullptr; }
  // The texts of the errors beneath this one, nearest first: for Protocol the ACME client's error
  // (and what lies beneath it), for Other the general error's own causes (Other is transparent),
  // nothing for the text variants.
  std::vector<std::string> causes() const;
  // The form with causes: Other gives its general error's message and causes joined by ": ";
  // every other variant the same text as `to_string`.
  std::string alternate() const;
  // As a general error with the whole chain: Other gives its general error unchanged, Protocol
  // its text over the ACME client's error (which `find` reaches), the text variants their text
  // (`find` reaches this value).
  qnl_error::Error into_error() const;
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
