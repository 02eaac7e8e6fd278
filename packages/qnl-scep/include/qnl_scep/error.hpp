#pragma once
// The error kind of the SCEP client, with the status and failure information of SCEP replies and
// the capabilities a CA announces.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "qnl_error/error.hpp"
#include "qnl_error/variant_error.hpp"

namespace qnl_scep {

// "success", "pending", "failure", or the received text itself.
struct PkiStatus {
  enum class Kind : std::uint8_t { Success, Pending, Failure, Unknown };
  Kind kind = Kind::Failure;
  std::string text;  // Unknown
  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const PkiStatus& s);

// "bad_alg", "bad_message_check", "bad_request", "bad_time", "bad_cert_id", or the text itself.
struct FailInfo {
  enum class Kind : std::uint8_t { BadAlg, BadMessageCheck, BadRequest, BadTime, BadCertId, Unknown };
  Kind kind = Kind::BadRequest;
  std::string text;  // Unknown
  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const FailInfo& f);

// What a SCEP CA announces (GetCACaps).
struct CaCaps {
  bool post_pki_operation = false;
  bool sha256 = false;
  bool aes = false;
  bool des3 = false;
  bool sha512 = false;
  bool renewal = false;
  std::vector<std::string> raw;  // the capability lines as received
  std::string debug_string(bool pretty = false) const;
};

struct ScepErrorVariants {
  // Text variants.
  enum class TextKind : std::uint8_t { CsrGeneration, CmsBuild, CaCert, CapabilityMismatch, UnexpectedResponse };
  struct Text {
    TextKind kind;
    std::string text;
  };
  // The HTTP client's error (cause).
  struct Http {
    qnl_error::Error error;
  };
  struct HttpStatus {
    std::uint16_t status = 0;
    std::string body;
  };
  // The DER codec's error (cause).
  struct Der {
    qnl_error::Error error;
  };
  struct EnrollmentFailed {
    PkiStatus status;
    std::optional<FailInfo> fail_info;
  };
  struct Pending {
    std::string transaction_id;
  };
  struct Provider {
    foundation::CryptoError error;
  };
  // Transparent.
  struct Other {
    qnl_error::Error error;
  };
  // Declared order: Http, HttpStatus, Der, CsrGeneration, CmsBuild, EnrollmentFailed, Pending,
  // CaCert, Provider, CapabilityMismatch, UnexpectedResponse, Other.
  using Value = std::variant<Http, HttpStatus, Der, Text, EnrollmentFailed, Pending, Provider, Other>;
};

class ScepError : public ScepErrorVariants, public qnl_error::VariantError<ScepErrorVariants::Value> {
 public:
  using VariantError::VariantError;

  const qnl_error::Error* cause() const;
  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const ScepError& e);

}  // namespace qnl_scep
