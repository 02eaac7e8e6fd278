#include "qnl_acme/error.hpp"

#include <array>
#include <ostream>

#include "qnl_error/diagnostic.hpp"

namespace qnl_acme {

using namespace qnl_error;

namespace {
constexpr std::array<std::string_view, 9> kNames{"KeyUnavailable",  "SigningFailed", "UnsupportedAlgorithm",
                                                 "Protocol",        "ChallengeFailed", "CsrGeneration",
                                                 "InvalidEabToken", "BootstrapUnavailable", "Other"};
constexpr std::array<std::string_view, 9> kText{"ACME signing key unavailable: ",
                                                "JWS signing failed: ",
                                                "unsupported signing algorithm for ACME: ",
                                                "ACME protocol error: ",
                                                "ACME challenge failed: ",
                                                "CSR generation failed: ",
                                                "invalid EAB token: ",
                                                "MDM bootstrap token unavailable: ",
                                                ""};
}  // namespace

AcmeEnrollmentError AcmeEnrollmentError::protocol(brevane::AcmeError e) {
  AcmeEnrollmentError a(Variant::Protocol, {});
  a.protocol_ = std::move(e);
  return a;
}

AcmeEnrollmentError AcmeEnrollmentError::other(qnl_error::Error e) {
  AcmeEnrollmentError a(Variant::Other, {});
  a.other_ = std::move(e);
  return a;
}

std::string to_string(const AcmeEnrollmentError& e) {
  using V = AcmeEnrollmentError::Variant;
  switch (e.variant()) {
    case V::Protocol: return std::string(kText[3]) + (e.protocol_error() ? to_string(*e.protocol_error()) : "");
    case V::Other: return e.cause() ? e.cause()->message() : std::string();
    default: return std::string(kText.at(static_cast<std::size_t>(e.variant()))) + e.text();
  }
}

std::vector<std::string> AcmeEnrollmentError::causes() const {
  if (protocol_) {
    std::vector<std::string> out{to_string(*protocol_)};
    if (const auto* inner = protocol_->cause()) {
      auto chain = inner->chain();
      // A wrapped error is transparent: its own text is the client's text.
      auto from = protocol_->get<brevane::AcmeError::Other>() ? chain.begin() + 1 : chain.begin();
      out.insert(out.end(), from, chain.end());
    }
    return out;
  }
  if (other_) {
    auto chain = other_->chain();
    return {chain.begin() + 1, chain.end()};
  }
  return {};
}

std::string AcmeEnrollmentError::alternate() const {
  if (other_) return other_->alternate();
  return to_string(*this);
}

qnl_error::Error AcmeEnrollmentError::into_error() const {
  if (other_) return *other_;
  if (protocol_) return qnl_error::Error::from(*protocol_).context(to_string(*this));
  return qnl_error::Error::from(*this);
}

std::string AcmeEnrollmentError::debug_string(bool pretty) const {
  const auto name = kNames.at(static_cast<std::size_t>(variant_));
  switch (variant_) {
    case Variant::Protocol: return diag_tuple(pretty, name, {protocol_ ? protocol_->debug_string(pretty) : ""});
    case Variant::Other: return diag_tuple(pretty, name, {other_ ? diag_error(*other_) : ""});
    default: return diag_tuple(pretty, name, {diag_quote(text_)});
  }
}

std::ostream& operator<<(std::ostream& os, const AcmeEnrollmentError& e) { return os << to_string(e); }

}  // namespace qnl_acme
