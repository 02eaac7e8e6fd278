#pragma once
// The error kind of the SCEP client, with the status and failure information of SCEP replies and
// the capabilities a CA announces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // "0" Success, "3" Pending, "2" Failure; any other text (also "00", "1", "") is Unknown.
  static PkiStatus from_wire(std::string_view text);
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const PkiStatus&, const PkiStatus&) = default;
};
std::string to_string(const PkiStatus& s);

// "bad_alg", "bad_message_check", "bad_request", "bad_time", "bad_cert_id", or the text itself.
struct FailInfo {
  enum class Kind : std::uint8_t { BadAlg, BadMessageCheck, BadRequest, BadTime, BadCertId, Unknown };
  Kind kind = Kind::BadRequest;
  std::string text;  // Unknown
  // "0" to "4" in the order of the kinds; any other text is Unknown.
  static FailInfo from_wire(std::string_view text);
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const FailInfo&, const FailInfo&) = default;
};
std::string to_string(const FailInfo& f);

// What a SCEP CA announces (GetCACaps): every line trimmed, in order (empty ones too), and the
// flags of the keywords the client knows, each set by a line equal to it ("POSTPKIOperation",
// "SHA-256", "AES", "DES3", "SHA-512", "Renewal"; exact and case-sensitive).
struct ScepCaps {
  std::vector<std::string> lines;
  bool supports_post = false;
  bool supports_sha256 = false;
  bool supports_aes = false;
  bool supports_des3 = false;
  bool supports_sha512 = false;
  bool supports_renewal = false;
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const ScepCaps&, const ScepCaps&) = default;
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
