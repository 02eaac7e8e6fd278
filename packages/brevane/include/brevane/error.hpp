#pragma once
// The error kind of the ACME protocol client.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brevane/types.hpp"
#include "qnl_error/error.hpp"
#include "qnl_error/variant_error.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane {

struct AcmeErrorVariants {
  struct Api {
    Problem problem;
  };
  enum class Simple : std::uint8_t { Crypto, KeyRejected };
  // Http: building an HTTP message; Transport: the HTTP transport; InvalidUri: the URI parser;
  // Json: the JSON reader or writer. Each carries its facility's error, which is the cause.
  struct Facility {
    enum class Kind : std::uint8_t { Http, Transport, InvalidUri, Json };
    Kind kind;
    qnl_error::Error error;
  };
  struct Timeout {
    std::optional<qnl_wire::UtcTimestamp> deadline;
  };
  struct Unsupported {
    std::string what;
  };
  // Transparent.
  struct Other {
    qnl_error::Error error;
  };
  struct Str {
    std::string what;
  };
  // Declared order: Api, Crypto, KeyRejected, Http, Transport, InvalidUri, Json, Timeout,
  // Unsupported, Other, Str. The protocol descriptions name the same variants ApiProblem,
  // CryptoFailure, KeyBytesRejected, RequestBuildFailure (Http), TransportFailure, UriRejected,
  // JsonFailure, OrderUpdateTimeout, UnsupportedByServer, Wrapped (Other) and MissingData (Str).
  using Value = std::variant<Api, Simple, Facility, Timeout, Unsupported, Other, Str>;
};

class AcmeError : public AcmeErrorVariants, public qnl_error::VariantError<AcmeErrorVariants::Value> {
 public:
  using VariantError::VariantError;

  static AcmeError api(Problem p) { return Api{std::move(p)}; }
  static AcmeError request_build(qnl_error::Error e) { return Facility{Facility::Kind::Http, std::move(e)}; }
  static AcmeError transport(qnl_error::Error e) { return Facility{Facility::Kind::Transport, std::move(e)}; }
  static AcmeError json(qnl_error::Error e) { return Facility{Facility::Kind::Json, std::move(e)}; }
  template <qnl_error::Displayable E>
    requires(!std::same_as<std::remove_cvref_t<E>, qnl_error::Error>)
  static AcmeError json(E&& e) {
    return json(qnl_error::Error::from(std::forward<E>(e)));
  }
  static AcmeError wrapped(qnl_error::Error e) { return Other{std::move(e)}; }
  static AcmeError missing_data(std::string what) { return Str{std::move(what)}; }

  const qnl_error::Error* cause() const;
  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const AcmeError& e);

}  // namespace brevane
