#pragma once
// The error kind of the ACME protocol client, with the problem documents an ACME server answers.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane {

// An ACME identifier; inside a subproblem it shows as its value alone.
struct Identifier {
  enum class Type : std::uint8_t { Dns, Ip, PermanentIdentifier, HardwareModule };
  Type type = Type::Dns;
  std::string value;  // the name, the address in its text form, or the text
  std::string debug_string(bool pretty = false) const;
};

struct Subproblem {
  std::optional<Identifier> identifier;
  std::optional<std::string> type;
  std::optional<std::string> detail;
  std::string debug_string(bool pretty = false) const;
};
// Each part only when present: "for \"<identifier>\"", ": <detail>", " (<type>)".
std::string to_string(const Subproblem& s);

struct Problem {
  std::optional<std::string> type;
  std::optional<std::string> detail;
  std::optional<std::uint16_t> status;
  std::vector<Subproblem> subproblems;
  std::string debug_string(bool pretty = false) const;
};
// The details after "API error": ": <detail>", " (<type>)", ": <n> subproblems: <s1>, <s2>";
// the status is not shown.
std::string problem_details(const Problem& p);

class AcmeError {
 public:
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
  // Unsupported, Other, Str.
  using Value = std::variant<Api, Simple, Facility, Timeout, Unsupported, Other, Str>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  AcmeError(V&& v) : value_(std::forward<V>(v)) {}

  const Value& value() const { return value_; }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }
  const qnl_error::Error* cause() const;
  std::string debug_string(bool pretty = false) const;

 private:
  Value value_;
};
std::string to_string(const AcmeError& e);
std::ostream& operator<<(std::ostream& os, const AcmeError& e);

}  // namespace brevane
