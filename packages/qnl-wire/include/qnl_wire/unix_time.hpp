#pragma once
// UTC instants as whole seconds since 1970-01-01T00:00:00Z, the form cloud answers give expiry
// times in, and the range of instants the system accepts.
//
//   struct Challenge { std::string challenge; qnl_wire::UtcTimestamp expires_at; };
//   ... qnl_wire::field<&Challenge::expires_at>("expires_at").with<qnl_wire::UnixSecondsCodec>()
//
// The codec reads a JSON integer (negative counts too; "a unix timestamp in seconds" in
// invalid-type texts) and writes one; a count outside the range fails with "value is not a legal
// timestamp: <count>".

#include <cstdint>
#include <optional>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/de.hpp"

namespace qnl_wire {

// The supported instants: the years -262143 to 262142 (whole seconds, inclusive).
std::int64_t min_timestamp_seconds();
std::int64_t max_timestamp_seconds();
bool timestamp_in_range(const UtcTimestamp& t);

// `t` plus `seconds`, or nothing when the sum leaves the supported range.
std::optional<UtcTimestamp> add_seconds(const UtcTimestamp& t, std::int64_t seconds);

struct UnixSecondsCodec {
  static const TypeOps& ops();
};

}  // namespace qnl_wire
