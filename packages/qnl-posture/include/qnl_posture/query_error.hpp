#pragma once
// The failure of a host query: no source for it, the source does not support it, every source
// failed, or an error of the collector, the cache, the configuration... Its message is what
// callers and logs show; a caller may test the kind.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_hostinfo/error.hpp"

namespace qnl_posture {

class HostQueryError {
 public:
  enum class Kind : std::uint8_t {
    NoSourceAvailable,  // query_type
    UnsupportedQuery,   // query_type
    AllSourcesFailed,   // failures
    HostInfo,           // the collector's error (the cause)
    Osquery,            // text
    Cache,              // text
    Configuration,      // text
    Internal,           // text
    Other,              // any error, shown as it is
  };

  // `query_type` is the query's diagnostic form (render()).
  static HostQueryError no_source_available(std::string query_type);
  static HostQueryError unsupported_query(std::string query_type);
  // Each failure as "<source>: <error text>".
  static HostQueryError all_sources_failed(std::vector<std::string> failures);
  static HostQueryError host_info(qnl_hostinfo::HostCollectorError error);
  // Osquery, Cache, Configuration or Internal with its text.
  static HostQueryError with_text(Kind kind, std::string text);
  static HostQueryError other(qnl_error::Error error);

  Kind kind() const { return kind_; }
  // The query_type of NoSourceAvailable and UnsupportedQuery, or the text of the text kinds.
  const std::string& text() const { return text_; }
  const std::vector<std::string>& failures() const { return failures_; }
  // The collector's error of HostInfo; null otherwise.
  const qnl_hostinfo::HostCollectorError* collector_error() const { return collector_ ? &*collector_ : nullptr; }
  // The wrapped error of Other; null otherwise.
  const qnl_error::Error* other_error() const { return other_ ? &*other_ : nullptr; }

  // "no data source available for query: Applications(...)", "all sources failed: a, b", ...
  std::string message() const;
  // NoSourceAvailable { query_type: "..." }, AllSourcesFailed { failures: [...] }, HostInfo(...).
  std::string debug_string(bool pretty = false) const;

 private:
  explicit HostQueryError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::vector<std::string> failures_;
  std::optional<qnl_hostinfo::HostCollectorError> collector_;
  std::optional<qnl_error::Error> other_;
};

inline std::string to_string(const HostQueryError& e) { return e.message(); }
inline std::ostream& operator<<(std::ostream& os, const HostQueryError& e) { return os << e.message(); }

}  // namespace qnl_posture
